#pragma once

// Reading and writing the files of the cgroup file systems, v2 and v1 alike.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessor::sandbox {

inline constexpr char kCgroupRoot[] = "/sys/fs/cgroup";

// A control file's whole text; empty when it cannot be read.
std::string readSmallFile(const std::string& path);
// One write of the whole text, as a control file takes it. False when the kernel refuses it.
bool writeSmallFile(const std::string& path, const std::string& text);
// The number after "KEY " in a file of "key value" lines (memory.events, pids.events), or -1.
std::int64_t keyedValue(const std::string& text, std::string_view key);
// The number a file starts with, or -1.
std::int64_t numberIn(const std::string& text);
// The launcher's own group in a hierarchy, from the text of /proc/self/cgroup: "4:memory:/a/b"
// for the v1 memory controller, "0::/a/b" for v2.
std::string ownGroup(const std::string& text, const std::string& controllers);
bool isCgroup2(const std::string& path);
// Makes the group `name` in `parent`, or takes it up when `existing` allows and it is there;
// empty when the kernel refuses. `made` says which.
std::string makeGroup(const std::string& parent, const std::string& name, bool existing,
                      bool* made = nullptr);
bool holdsProcesses(const std::string& folder);

}  // namespace tessor::sandbox
