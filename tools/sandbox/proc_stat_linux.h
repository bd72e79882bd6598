#pragma once

// What /proc/PID/stat says of a process: its parent and its start time. The command's name in
// the line may hold anything (spaces, parentheses), so the fields are read after its last ')'.

#include <sys/types.h>

#include <cstdint>

namespace tessor::sandbox {

// The start time of a process (field 22 of /proc/PID/stat, in clock ticks since boot), or -1:
// with the pid it names one process for as long as the machine runs.
std::int64_t processStartTime(pid_t pid);
// The parent of a process, or -1.
pid_t parentProcess(pid_t pid);

}  // namespace tessor::sandbox
