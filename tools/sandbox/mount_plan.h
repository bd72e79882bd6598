#pragma once

// The box's file system as an ordered list of mount steps, planned from the request before any
// process starts.

#include <string>
#include <vector>

namespace tessor::sandbox {

// One step of building the box's file system, done in this order inside the box's own mount
// namespace. Every target is an absolute path in the box; a source is an absolute path of the
// caller's file system.
enum class MountKind {
  kSystemFolder,   // a system folder, read-only, with whatever is mounted below it
  kSymlink,        // a symbolic link to `source` (merged /usr: /bin -> usr/bin)
  kPrivateTmp,     // an empty file system of the box's own, writable
  kProc,           // the box's own /proc: its processes and no others
  kDevice,         // one device node of the caller's /dev
  kProgramFolder,  // a folder of the player's program, read-only
  kProgramFile,    // one file of the player's program, read-only, in a folder shown no further
  kPassage,        // an empty folder that a path of the command passes through ("a/../b")
  kWorkingFolder,  // the match's folder, writable
  kHiddenFile,     // a file in sight that the player must not read (the judge's board file)
  kProtectedFile,  // a file of the working folder, read-only, and neither replaceable nor removable
};

struct MountStep {
  MountKind kind;
  std::string source;
  std::string target;
  bool operator==(const MountStep&) const = default;
};

// What the caller has at the top of its file system, as lstat sees it.
struct SystemEntry {
  std::string name;        // "usr", "lib64"
  bool isSymlink = false;  // else a folder
  std::string linkTarget;  // for a symlink: what it points to
};

struct MountPlanInput {
  std::vector<SystemEntry> systemEntries;
  std::vector<std::string> programFolders;  // absolute, without symlinks
  std::vector<std::string> programFiles;    // the same, for a program given file by file
  std::string workingFolder;                // absolute, without symlinks
  std::vector<std::string> protectedNames;  // files of the working folder that exist now
  std::vector<std::string> passages;        // see passageFolders
  std::vector<std::string> hiddenFiles;     // absolute, without symlinks
};

// Where the box shows the working folder, and the player starts: a name that says nothing of
// the match, its board or its tournament, whatever the folder is called outside.
inline constexpr char kBoxFolder[] = "/box";

// A path of the caller's as the box shows it: inside the working folder, under kBoxFolder; any
// other path where it is.
std::string pathInBox(const std::string& path, const std::string& workingFolder);

// The top-level folders that the box shows read-only: what programs and interpreters need to
// start and run, and nothing that holds users' or other players' files.
const std::vector<std::string>& systemFolderNames();

// The steps that build the box, in order. Folders nested in one another are mounted outer first,
// so that the inner one's rule wins: a program folder inside the working folder stays read-only.
// A program folder that is the working folder, or lies in a system folder, adds nothing.
std::vector<MountStep> buildMountPlan(const MountPlanInput& input);

// Why the working folder or a program folder cannot be given to a box ("/" would show
// everything), or empty when it can.
std::string refuseFolder(const std::string& folder, bool writable);

// The folder of the program that a command's first word starts: its own folder when the word is
// a path (relative ones from workingFolder), else the folder where searchPath finds it. Empty when
// it is found nowhere, or in a system folder (which the box shows anyway), or when a system
// folder on searchPath has a program of that name too (the box then runs that one).
std::string defaultProgramFolder(const std::string& firstWord, const std::string& searchPath,
                                 const std::string& workingFolder);

// The files of the player's program that a command names: the first word's program (found as
// defaultProgramFolder finds it) and every later word that is a path to an existing file, the
// script an interpreter runs ("python3 /contest/alice/player.py"); absolute, without symlinks,
// and none of the system's.
std::vector<std::string> programFiles(const std::vector<std::string>& command,
                                      const std::string& searchPath,
                                      const std::string& workingFolder);

// The folders a box shows read-only when none are given: those of programFiles.
std::vector<std::string> defaultProgramFolders(const std::vector<std::string>& command,
                                               const std::string& searchPath,
                                               const std::string& workingFolder);

// The folders that the command's paths pass through before a "..": the box must have them, even
// empty, for "{here}/../python_player/player.py" to lead where it leads outside.
std::vector<std::string> passageFolders(const std::vector<std::string>& command,
                                        const std::string& workingFolder);

}  // namespace tessor::sandbox
