#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessor::tournament {

// The judge or the board generator, as an absolute path: the one given by an option, else the
// one installed beside this program (the same bin folder), else the one of the same build tree.
std::filesystem::path findProgram(const std::string& name, const std::string& givenPath,
                                  const std::filesystem::path& buildTreeFolder);

// The cores this process may run on (its CPU affinity, which a container or taskset narrows).
int availableCores();

// Half the cores, at least one: see the README for why the other half is left free.
int defaultJobs(int cores);

// Runs tessor_board --seed N --require-move into a file of workDir and returns the board's bytes.
std::string generateBoardBytes(const std::filesystem::path& boardTool, std::uint64_t seed,
                               const std::filesystem::path& workDir);

}  // namespace tessor::tournament
