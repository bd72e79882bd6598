/*
 * Turns a player's command and the caller's folders into an ordered list of mount steps; it mounts
 * nothing itself. The command side looks on disk: programFiles, defaultProgramFolders and
 * passageFolders work out which files and folders a command needs, in the form MountPlanInput
 * takes. The plan side works on text alone: refuseFolder vets a folder, and buildMountPlan
 * arranges the steps, translating paths through pathInBox. Since paths are compared as strings,
 * folders must come in absolute, with symlinks resolved and no trailing slash.
 */
#include "tools/sandbox/mount_plan.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tools/common/real_path.h"

namespace tessor::sandbox {
namespace {

namespace fs = std::filesystem;

// A program reads these; the rest of the caller's /dev (disks, terminals, the console) stays out.
constexpr const char* kDevices[] = {"null", "zero", "full", "random", "urandom"};

// The character after the prefix must be a slash, so "/usr/lib" is inside "/usr" but "/usrlocal"
// is not. A `folder` that ends in a slash would match only itself, hence the special case for "/".
bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

bool isInSystemFolder(const std::string& path) {
  for (const std::string& name : systemFolderNames()) {
    if (isInside(path, "/" + name)) return true;
  }
  return false;
}

}  // namespace

// With the working folder "/m/g", "/m/g/a.txt" becomes "/box/a.txt", "/m/g" itself becomes "/box",
// and "/m/other" stays as it is.
std::string pathInBox(const std::string& path, const std::string& workingFolder) {
  if (!isInside(path, workingFolder)) return path;
  return kBoxFolder + path.substr(workingFolder.size());
}

const std::vector<std::string>& systemFolderNames() {
  static const std::vector<std::string> names = {"usr",   "bin",   "sbin",   "lib",
                                                 "lib32", "lib64", "libx32", "etc"};
  return names;
}

std::string refuseFolder(const std::string& folder, bool writable) {
  const std::string what = writable ? "Pracovni slozka" : "Slozka programu";
  if (folder.empty() || folder.front() != '/') {
    return what + " '" + folder + "' neni absolutni cesta!";
  }
  if (folder == "/") return what + " '/' by ukazala cely system souboru!";
  // Both directions matter: a folder that is or holds a system folder is refused for either use,
  // but one that lies below a system folder is refused only when writable. "/usr/lib/bot" thus
  // passes as a program folder, and buildMountPlan then leaves it out because "/usr" already shows
  // it.
  for (const std::string& name : systemFolderNames()) {
    if (isInside("/" + name, folder)) {
      return what + " '" + folder + "' obsahuje systemovou slozku /" + name + "!";
    }
    if (writable && isInside(folder, "/" + name)) {
      return what + " '" + folder + "' lezi v systemove slozce /" + name + "!";
    }
  }
  for (const char* reserved : {"/proc", "/dev"}) {
    if (isInside(folder, reserved)) {
      return what + " '" + folder + "' lezi v " + reserved + ", ktery ma prostor vlastni!";
    }
  }
  // Only "/tmp" itself is refused. A folder such as "/tmp/bot" works, because the plan mounts it
  // after the private /tmp, which would otherwise cover it.
  if (folder == "/tmp") return what + " '/tmp' je cely docasny adresar pocitace!";
  return "";
}

std::vector<MountStep> buildMountPlan(const MountPlanInput& input) {
  std::vector<MountStep> plan;
  for (const SystemEntry& entry : input.systemEntries) {
    const std::string path = "/" + entry.name;
    if (entry.isSymlink) {
      plan.push_back({MountKind::kSymlink, entry.linkTarget, path});
    } else {
      plan.push_back({MountKind::kSystemFolder, path, path});
    }
  }
  plan.push_back({MountKind::kPrivateTmp, "", "/tmp"});
  plan.push_back({MountKind::kProc, "", "/proc"});
  for (const char* device : kDevices) {
    const std::string path = std::string("/dev/") + device;
    plan.push_back({MountKind::kDevice, path, path});
  }

  // Empty folders first: a mount that follows may cover one, never the other way round.
  for (const std::string& passage : input.passages) {
    plan.push_back({MountKind::kPassage, "", pathInBox(passage, input.workingFolder)});
  }

  // Working and program mounts are gathered apart from the plan so that they alone are sorted by
  // target. For example "/box" (4 characters) comes before "/box/lib" (8), so the read-only mount
  // lands on top of the writable one.
  std::vector<MountStep> folders;
  folders.push_back({MountKind::kWorkingFolder, input.workingFolder, kBoxFolder});
  for (const std::string& folder : input.programFolders) {
    // A program folder equal to the working folder would also get the target "/box" and, sorted
    // after it, cover the writable mount with a read-only one.
    if (folder == input.workingFolder || isInSystemFolder(folder)) continue;
    const MountStep step{MountKind::kProgramFolder, folder, pathInBox(folder, input.workingFolder)};
    if (std::find(folders.begin(), folders.end(), step) == folders.end()) folders.push_back(step);
  }
  for (const std::string& file : input.programFiles) {
    // A file in the working folder is already visible under "/box", so the files left here keep
    // their outside path as target.
    if (isInside(file, input.workingFolder) || isInSystemFolder(file)) continue;
    const MountStep step{MountKind::kProgramFile, file, file};
    if (std::find(folders.begin(), folders.end(), step) == folders.end()) folders.push_back(step);
  }
  // A shorter path is never inside a longer one, so this puts every outer folder first.
  std::stable_sort(folders.begin(), folders.end(), [](const MountStep& a, const MountStep& b) {
    return a.target.size() < b.target.size();
  });
  plan.insert(plan.end(), folders.begin(), folders.end());

  // Last, over whatever folder shows them.
  for (const std::string& file : input.hiddenFiles) {
    plan.push_back({MountKind::kHiddenFile, "", pathInBox(file, input.workingFolder)});
  }
  // The source is the path outside and the target the same file under "/box", so this step has to
  // follow the working folder's mount, which would otherwise cover it.
  for (const std::string& name : input.protectedNames) {
    plan.push_back({MountKind::kProtectedFile, input.workingFolder + "/" + name,
                    std::string(kBoxFolder) + "/" + name});
  }
  return plan;
}

namespace {

// The program a command's first word starts, as the box would find it; empty when the system's
// own would run (see defaultProgramFolder) or there is none.
fs::path programOfFirstWord(const std::string& firstWord, const std::string& searchPath,
                            const std::string& workingFolder) {
  std::error_code error;
  // A word with a slash is never looked up on the search path. Joining with an absolute word drops
  // workingFolder, so both forms end as an absolute path.
  if (firstWord.find('/') != std::string::npos) {
    return (fs::path(workingFolder) / firstWord).lexically_normal();
  }
  fs::path program;
  std::size_t start = 0;
  // `<=` lets a trailing empty entry count: for "/a:" the second round has start == end == 3 and
  // means the working folder. An empty searchPath gives one such round too.
  while (start <= searchPath.size()) {
    const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
    // An empty entry of PATH is the current folder, as the shell takes it.
    const fs::path folder =
        end == start ? fs::path(workingFolder) : fs::path(searchPath.substr(start, end - start));
    start = end + 1;
    const fs::path candidate = folder / firstWord;
    if (access(candidate.c_str(), X_OK) != 0 || !fs::is_regular_file(candidate, error)) continue;
    // A name the system provides runs the system's program in the box, even where a version
    // manager's shim comes first on the caller's PATH: the shim's own tree stays outside.
    if (isInSystemFolder(tessor::realPath(candidate, error).parent_path().string())) return {};
    // The first match is remembered but the search goes on, since a system folder later on the
    // path still overrides it with an empty result.
    if (program.empty()) program = candidate;
  }
  return program;
}

}  // namespace

std::string defaultProgramFolder(const std::string& firstWord, const std::string& searchPath,
                                 const std::string& workingFolder) {
  const fs::path program = programOfFirstWord(firstWord, searchPath, workingFolder);
  if (program.empty()) return "";
  std::error_code error;
  // The folder wanted is that of the file a symlink leads to, not of the link; a path that cannot
  // be resolved counts as no program.
  const fs::path real = tessor::realPath(program, error);
  if (error) return "";
  const std::string folder = real.parent_path().string();
  return isInSystemFolder(folder) ? "" : folder;
}

std::vector<std::string> passageFolders(const std::vector<std::string>& command,
                                        const std::string& workingFolder) {
  std::vector<std::string> passages;
  for (const std::string& word : command) {
    if (word.find('/') == std::string::npos) continue;
    const fs::path path = fs::path(workingFolder) / word;
    fs::path prefix;
    for (const fs::path& part : path) {
      // The kernel walks a path one component at a time, so what precedes each ".." must exist. In
      // "/m", the word "a/b/../../c" yields "/m/a/b" and then "/m/a". The test on `prefix` skips a
      // ".." directly under the root, which passes through no folder.
      if (part == ".." && prefix.has_relative_path()) {
        std::string folder = prefix.lexically_normal().string();
        // Normalizing "/m/a/b/.." gives "/m/a/" with a trailing slash, which would defeat both the
        // duplicate check and isInside.
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (std::find(passages.begin(), passages.end(), folder) == passages.end()) {
          passages.push_back(folder);
        }
      }
      prefix /= part;
    }
  }
  return passages;
}

std::vector<std::string> programFiles(const std::vector<std::string>& command,
                                      const std::string& searchPath,
                                      const std::string& workingFolder) {
  std::vector<std::string> files;
  // Resolves symlinks before the system check and the duplicate check, so two names of one file
  // give a single entry and a link into a system folder gives none.
  const auto add = [&files](const fs::path& file) {
    std::error_code error;
    const fs::path real = tessor::realPath(file, error);
    if (error || isInSystemFolder(real.parent_path().string())) return;
    if (std::find(files.begin(), files.end(), real.string()) == files.end()) {
      files.push_back(real.string());
    }
  };
  if (command.empty()) return files;
  const fs::path first = programOfFirstWord(command.front(), searchPath, workingFolder);
  std::error_code error;
  if (!first.empty() && fs::is_regular_file(first, error)) add(first);
  for (std::size_t i = 1; i < command.size(); ++i) {
    std::error_code error;
    const fs::path word = (fs::path(workingFolder) / command[i]).lexically_normal();
    // A bare word such as "player.py" is skipped even if the file exists, as it could only name
    // something in the working folder, which the box shows anyway.
    if (command[i].find('/') != std::string::npos && fs::is_regular_file(word, error)) add(word);
  }
  return files;
}

std::vector<std::string> defaultProgramFolders(const std::vector<std::string>& command,
                                               const std::string& searchPath,
                                               const std::string& workingFolder) {
  std::vector<std::string> folders;
  // Files sharing a folder add it once, in the order the command names them. Showing the whole
  // folder lets a script reach the modules beside it.
  for (const std::string& file : programFiles(command, searchPath, workingFolder)) {
    const std::string folder = fs::path(file).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

}  // namespace tessor::sandbox
