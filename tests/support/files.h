#pragma once

// Reading and writing whole files byte for byte, and the text helpers that tests of line-based
// files share.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes exactly these bytes, replacing the file; throws when that fails.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Writes an executable file (a script with its "#!" line, or any program text).
void writeExecutable(const std::filesystem::path& path, std::string_view text);

// Writes an executable /bin/sh script: "#!/bin/sh" and then the body.
void writeScript(const std::filesystem::path& path, std::string_view body);

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string> linesOf(const std::string& text);

// A fixture file of tests/fixtures/, read whole.
std::string readFixture(std::string_view name);

}  // namespace testing_support
