// Reading a file whole and writing one so that a reader never sees half of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessor {

enum class FileKind {
  kAnyButFolder,    // a players file may come from a pipe (-p <(...))
  kRegularNotLink,  // a file in a folder that a player may write: no link, and no FIFO that would
                    // hold the tool up
};

// The whole file; none when it cannot be opened or read, or is not of the kind.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         FileKind kind = FileKind::kAnyButFolder);

// readWholeFile, or RuntimeException "Nelze precist soubor 'PATH'!".
std::string readFileBytes(const std::filesystem::path& path);

// A file in a folder that someone else may have written (a match's report or record): read only
// when what was opened is a regular file, never through a link, and never waiting on a FIFO.
// RuntimeException "Soubor 'PATH' neni obycejny soubor ..." when it is something else, else
// readFileBytes's.
std::string readRegularFileBytes(const std::filesystem::path& path);

// Writes PATH.part beside the target, never through a link left in its place, and renames it over
// the target, so that a reader sees the old file or the whole new one. False, with no PATH.part
// left, when any step fails.
bool tryWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// tryWriteFileAtomically, or RuntimeException "Nelze zapsat soubor 'PATH'!".
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessor
