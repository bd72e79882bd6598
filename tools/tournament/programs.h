#pragma once

// Finding the judge and the other programs the tournament runs, and the cores it may use.

#include <filesystem>
#include <string>

namespace tessor::tournament {

// The judge, tessor_replay or tessor_sandbox, as an absolute path: the one given by an option, else
// the one installed beside this program (the same bin folder), else the one of the same build tree.
std::filesystem::path findProgram(const std::string& name, const std::string& givenPath,
                                  const std::filesystem::path& buildTreeFolder);

// The cores this process may run on (its CPU affinity, which a container or taskset narrows).
int availableCores();

// Half the cores, at least one: see docs/organiser-guide.md for why the other half is left free.
int defaultJobs(int cores);

}  // namespace tessor::tournament
