#pragma once

// The contestants' kit inside the contest folder (kit/): the headers of the project's rules and
// file formats, the static library tessor_core and the Python module tessor, copied there by
// `tessor_contest init`, so that a build in the sandbox sees this folder and the player's own
// source, and nothing else of the machine's projects or of the contest.

#include <filesystem>
#include <string>
#include <vector>

namespace tessor::contest {

inline constexpr char kKitFolder[] = "kit";

// Copies the kit from the installed prefix beside this program (include/tessor, lib with its
// CMake package and pkg-config file, the Python module, the contestant's guide), or else from
// the build tree this program was built in, then packs the download. Throws when neither has it.
void installKit(const std::filesystem::path& contestFolder,
                const std::filesystem::path& programFolder);

// What a logged-in contestant downloads: the kit as an installed prefix (include/tessor, lib
// with libtessor_core.a, lib/cmake/tessor and lib/pkgconfig, python with the module tessor) and
// the guide, in one folder tessor-kit/ of a tar.gz; and the guide alone.
inline constexpr char kKitArchive[] = "tessor-kit.tar.gz";
inline constexpr char kGuideFile[] = "writing-a-player.md";

// Packs kit/ into kit/tessor-kit.tar.gz (written whole, then renamed into place); a contest
// folder made before the kit had its archive gets it at its next serve. Throws when tar fails.
void packKit(const std::filesystem::path& contestFolder);

// The command that builds (C++) or checks (Python) the source into buildDir, for the sandbox.
std::vector<std::string> buildCommand(const std::filesystem::path& contestFolder,
                                      const std::string& language,
                                      const std::filesystem::path& source,
                                      const std::filesystem::path& buildDir);

// The folders a build must see besides the system's: the kit and the source's folder.
std::vector<std::string> buildShownPaths(const std::filesystem::path& contestFolder,
                                         const std::filesystem::path& source);

struct PlayerProgram {
  std::string command;                  // for the judge, before the sandbox wraps it
  std::vector<std::string> shownPaths;  // what the sandbox shows of it, read-only
};

// How the judge runs a built player: the binary of the build folder, or python3 on the source
// with the kit's module on its path.
PlayerProgram playerProgram(const std::filesystem::path& contestFolder, const std::string& language,
                            const std::filesystem::path& source,
                            const std::filesystem::path& buildDir);

// The program's absolute path by the PATH, or the name itself when it is not found.
std::string programOnPath(const std::string& name);

}  // namespace tessor::contest
