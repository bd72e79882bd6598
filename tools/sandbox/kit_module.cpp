#include "tools/sandbox/kit_module.h"

#include <algorithm>
#include <filesystem>

#include "tools/common/real_path.h"

namespace tessor::sandbox {
namespace {

namespace fs = std::filesystem;

// What pybind11 names the module: tessor.cpython-311-x86_64-linux-gnu.so, or tessor.so.
bool isModuleFile(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code error;
  return name.starts_with("tessor.") && name.ends_with(".so") && entry.is_regular_file(error);
}

void addModulesIn(const fs::path& folder, std::vector<std::string>& files) {
  std::error_code error;
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (!isModuleFile(*it)) continue;
    std::error_code realError;
    const fs::path real = tessor::realPath(it->path(), realError);
    if (!realError) found.push_back(real.string());
  }
  // The folder's order is the file system's: sorted, the box is the same on every machine.
  std::sort(found.begin(), found.end());
  for (const std::string& file : found) {
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
}

}  // namespace

std::vector<std::string> kitModuleFiles(const std::string& programFolder) {
  std::vector<std::string> files;
  if (programFolder.empty()) return files;
  const fs::path folder(programFolder);
  addModulesIn((folder / "../../python").lexically_normal(), files);
  // Only the entries of PREFIX/lib that name an interpreter's folder are looked into: /usr/lib
  // holds hundreds of others, and this runs at every turn.
  const fs::path lib = (folder / "../lib").lexically_normal();
  std::error_code error;
  std::vector<fs::path> interpreters;
  for (fs::directory_iterator it(lib, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().starts_with("python3")) interpreters.push_back(it->path());
  }
  std::sort(interpreters.begin(), interpreters.end());
  for (const fs::path& interpreter : interpreters) {
    addModulesIn(interpreter / "site-packages", files);
    addModulesIn(interpreter / "dist-packages", files);
  }
  return files;
}

std::string kitPythonPath(const std::vector<std::string>& moduleFiles) {
  std::vector<std::string> folders;
  for (const std::string& file : moduleFiles) {
    const std::string folder = fs::path(file).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  std::string path;
  for (const std::string& folder : folders) path += (path.empty() ? "" : ":") + folder;
  return path;
}

}  // namespace tessor::sandbox
