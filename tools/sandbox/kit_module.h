#pragma once

// The contestants' kit in the box: the Python module tessor of the build or installation that
// this tessor_sandbox belongs to, shown read-only file by file, and the PYTHONPATH that finds it.

#include <string>
#include <vector>

namespace tessor::sandbox {

// The module's files (tessor.*.so, one per Python version built) that belong with the
// tessor_sandbox in `programFolder`: in a build tree beside it (FOLDER/../../python), installed
// under its prefix (FOLDER/../lib/python3*/site-packages or dist-packages, where
// `cmake --install` puts them). Absolute, without symlinks; none when the module is not built.
std::vector<std::string> kitModuleFiles(const std::string& programFolder);

// The PYTHONPATH that finds those files: their folders, in order, without repeats; empty for none.
std::string kitPythonPath(const std::vector<std::string>& moduleFiles);

}  // namespace tessor::sandbox
