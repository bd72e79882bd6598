#pragma once

// A fresh folder for one test under the system's temporary folder, removed with everything in it
// when the test is done. Its path is canonical (no link on the way), as the working folder that
// /proc shows of a process in it.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  // The folder's name starts with prefix, so that one left behind by a killed test says whose it
  // was.
  explicit TempDir(std::string_view prefix = "tessor-test");
  // The same under base instead of the system's temporary folder.
  TempDir(std::string_view prefix, const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
