/*
 * Reads and writes whole files in binary mode, so that line ends pass unchanged, and splits text
 * into lines. writeScript puts the shell line in front and goes through writeExecutable, which
 * writes with writeFile and then sets the mode.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream's buffer throws when a read fails, whatever the stream's exception mask says: a
  // /proc file of a process that ends while it is read fails with ESRCH.
  try {
    // A file that did not open is at its end from the start, so it gives "" without an exception.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return "";
  }
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeExecutable(const std::filesystem::path& path, std::string_view text) {
  writeFile(path, text);
  // This replaces the mode instead of adding to it, so the result is 0750 whatever the umask was.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

void writeScript(const std::filesystem::path& path, std::string_view body) {
  writeExecutable(path, std::string("#!/bin/sh\n") + std::string(body));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b".
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string readFixture(std::string_view name) {
  const std::filesystem::path path = std::filesystem::path(TESSOR_FIXTURES_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  // Unlike readFile, this throws, so a test cannot go on with empty text.
  if (!in) throw std::runtime_error("no fixture " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
