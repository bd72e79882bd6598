#pragma once

// The absolute path a file or folder really has, every link on the way resolved.

#include <filesystem>
#include <system_error>

namespace tessor {

// As std::filesystem::canonical, which asks the kernel about every part of the path in turn; on
// Linux the kernel resolves the whole path once and names what it found. The error says why the
// path leads nowhere.
std::filesystem::path realPath(const std::filesystem::path& path, std::error_code& error);

}  // namespace tessor
