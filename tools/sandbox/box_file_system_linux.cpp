#include "tools/sandbox/box_file_system_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tessor::sandbox {
namespace {

// The box's own tmpfs root holds only folders, links, device nodes and mount points.
constexpr char kRootOptions[] = "mode=0755,size=1m,nr_inodes=4096";
constexpr char kBuildRoot[] = "/tmp";
constexpr char kBuildOldRoot[] = "/tmp/.oldroot";
constexpr char kEmptyFile[] = "/.empty";

void makeFolders(const ChildState& state, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      failChild(state, "nelze vytvorit slozku", folder);
    }
  }
}

void setMountFlags(const ChildState& state, const std::string& target, std::uint64_t flags,
                   bool recursive) {
  mount_attr attr{};
  attr.attr_set = flags;
  if (mount_setattr(AT_FDCWD, target.c_str(), recursive ? AT_RECURSIVE : 0, &attr, sizeof attr) !=
      0) {
    failChild(state, "nelze nastavit pripojeni", target);
  }
}

// What a folder or a program file of the caller's is mounted on: the folders on the way, then an
// empty folder, or an empty file for a program file.
void makeMountPoint(const ChildState& state, const ChildPlan::Step& step) {
  makeFolders(state, step.folders);
  if (step.kind == MountKind::kProgramFile) {
    const int placeholder = open(step.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
    if (placeholder < 0) failChild(state, "nelze vytvorit", step.target);
    close(placeholder);
  } else {
    makeFolders(state, {step.target});
  }
}

// A folder of the caller's, mapped to the player's ids when the caller is root.
void bindFolder(const ChildState& state, const ChildPlan::Step& step, std::uint64_t flags) {
  makeMountPoint(state, step);
  if (state.idmapFd < 0) {
    // In a user namespace, mounts below the folder are locked to it: take them along.
    if (mount(step.source.c_str(), step.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      failChild(state, "nelze pripojit slozku", step.source.substr(sizeof kOldRoot - 1));
    }
    setMountFlags(state, step.target, flags, true);
    return;
  }
  const int tree = static_cast<int>(
      open_tree(AT_FDCWD, step.source.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
  if (tree < 0) failChild(state, "nelze pripojit slozku", step.source.substr(sizeof kOldRoot - 1));
  mount_attr attr{};
  attr.attr_set = flags | MOUNT_ATTR_IDMAP;
  attr.userns_fd = static_cast<std::uint64_t>(state.idmapFd);
  if (mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
    failChild(state, "souborovy system nedovoli mapovat vlastnika slozky",
              step.source.substr(sizeof kOldRoot - 1));
  }
  if (move_mount(tree, "", AT_FDCWD, step.target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    failChild(state, "nelze pripojit slozku", step.target);
  }
  close(tree);
}

void runStep(const ChildPlan& plan, const ChildState& state, const ChildPlan::Step& step) {
  constexpr std::uint64_t kReadOnly = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
  switch (step.kind) {
    case MountKind::kSystemFolder:
      makeFolders(state, {step.target});
      if (mount(step.source.c_str(), step.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
          0) {
        failChild(state, "nelze pripojit systemovou slozku", step.target);
      }
      setMountFlags(state, step.target, kReadOnly, true);
      break;
    case MountKind::kSymlink:
      makeFolders(state, step.folders);
      if (symlink(step.source.c_str(), step.target.c_str()) != 0) {
        failChild(state, "nelze vytvorit odkaz", step.target);
      }
      break;
    case MountKind::kPrivateTmp:
      makeFolders(state, {step.target});
      if (mount("tmpfs", step.target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                plan.tmpOptions.c_str()) != 0) {
        failChild(state, "nelze pripojit", step.target);
      }
      break;
    case MountKind::kProc:
      makeFolders(state, {step.target});
      if (mount("proc", step.target.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
          0) {
        failChild(state, "nelze pripojit vlastni", step.target);
      }
      break;
    case MountKind::kDevice: {
      makeFolders(state, step.folders);
      struct stat device {};
      if (stat(step.source.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        failChild(state, "nelze najit zarizeni", step.target);
      }
      // A root caller makes the node itself, cheaper than a mount; in a user namespace only a
      // bind of the caller's node can give one.
      if (plan.identity.asRoot) {
        if (mknod(step.target.c_str(), S_IFCHR | 0666, device.st_rdev) != 0) {
          failChild(state, "nelze vytvorit zarizeni", step.target);
        }
        break;
      }
      const int placeholder = open(step.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (placeholder < 0) failChild(state, "nelze vytvorit", step.target);
      close(placeholder);
      if (mount(step.source.c_str(), step.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failChild(state, "nelze pripojit zarizeni", step.target);
      }
      setMountFlags(state, step.target, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC, false);
      break;
    }
    case MountKind::kPassage:
      // Best effort: inside a folder mounted later it exists already, or is of no use.
      for (const std::string& folder : step.folders) mkdir(folder.c_str(), 0755);
      mkdir(step.target.c_str(), 0755);
      break;
    case MountKind::kProgramFolder:
    case MountKind::kProgramFile:
      bindFolder(state, step, kReadOnly);
      break;
    case MountKind::kWorkingFolder:
      bindFolder(state, step, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV);
      break;
    case MountKind::kHiddenFile: {
      // An empty read-only file of the box's own over it: the name stays, the bytes do not.
      const int empty = open(kEmptyFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
      if (empty < 0) failChild(state, "nelze vytvorit", kEmptyFile);
      close(empty);
      if (mount(kEmptyFile, step.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failChild(state, "nelze skryt soubor", step.target);
      }
      setMountFlags(state, step.target, kReadOnly | MOUNT_ATTR_NOEXEC, false);
      break;
    }
    case MountKind::kProtectedFile:
      // Bound over itself: the file stays the judge's own, which the player may read; as a mount
      // point it can be neither renamed, removed nor replaced, and the mount is read-only.
      if (mount(step.target.c_str(), step.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failChild(state, "nelze ochranit soubor", step.target);
      }
      setMountFlags(state, step.target, kReadOnly | MOUNT_ATTR_NOEXEC, false);
      break;
  }
}

}  // namespace

void buildFileSystem(const ChildPlan& plan, ChildState& state, bool forKeeping,
                     ChildStep beforePlayersFolders) {
  // Nothing mounted here may reach the caller's namespace, nor the other way round.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failChild(state, "nelze oddelit pripojeni", "/");
  }
  // The new root goes over /tmp only for the moment of pivot_root, which then uncovers the
  // caller's /tmp again below kOldRoot. It holds the device nodes, so it cannot be nodev; it is
  // read-only before the player starts, and the player could make no node anyway.
  if (mount("tmpfs", kBuildRoot, "tmpfs", MS_NOSUID, kRootOptions) != 0) {
    failChild(state, "nelze pripojit koren prostoru", kBuildRoot);
  }
  if (mkdir(kBuildOldRoot, 0700) != 0) failChild(state, "nelze vytvorit", kBuildOldRoot);
  if (syscall(SYS_pivot_root, kBuildRoot, kBuildOldRoot) != 0) {
    failChild(state, "pivot_root selhal", kBuildRoot);
  }
  if (chdir("/") != 0) failChild(state, "nelze prejit do", "/");
  bool waited = beforePlayersFolders == nullptr;
  for (const ChildPlan::Step& step : plan.steps) {
    if (forKeeping && (step.kind == MountKind::kPrivateTmp || step.kind == MountKind::kProc)) {
      makeFolders(state, {step.target});
      continue;
    }
    // The system part of the box is built while the launcher makes the cgroups and the idmap
    // namespace; the player's folders need the latter.
    if (!waited &&
        (step.kind == MountKind::kPassage || step.kind == MountKind::kProgramFolder ||
         step.kind == MountKind::kProgramFile || step.kind == MountKind::kWorkingFolder)) {
      beforePlayersFolders(plan, state);
      waited = true;
    }
    runStep(plan, state, step);
  }
  if (!waited) beforePlayersFolders(plan, state);
  if (umount2(kOldRoot, MNT_DETACH) != 0) failChild(state, "nelze odpojit", kOldRoot);
  rmdir(kOldRoot);
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
  if (mount_setattr(AT_FDCWD, "/", 0, &attr, sizeof attr) != 0) {
    failChild(state, "nelze nastavit koren jen ke cteni", "/");
  }
  if (!forKeeping && chdir(plan.workingFolder.c_str()) != 0) {
    failChild(state, "nelze prejit do pracovni slozky", plan.workingFolder);
  }
}

// The match's file system, kept from its first turn: the box works in a copy of its mount
// namespace, so that nothing it mounts reaches the kept one, and adds its own /tmp and /proc.
//
// What the kept tree shows below /tmp (the folders of a program kept in a temporary folder, the
// empty passages to them) lay on the private /tmp in a box built afresh: it is taken up before the
// new /tmp covers it and put back on top, as a fresh box would have it.
void enterKeptFileSystem(const ChildPlan& plan, ChildState& state) {
  if (setns(plan.keptMountFd, CLONE_NEWNS) != 0 || unshare(CLONE_NEWNS) != 0) {
    failChild(state, "nelze vstoupit do souboroveho systemu zapasu", "");
  }
  close(plan.keptMountFd);
  for (std::size_t i = 0; i < plan.inTmp.size(); ++i) {
    const ChildPlan::Step& step = plan.steps[plan.inTmp[i]];
    if (step.kind == MountKind::kPassage) continue;
    state.inTmpTrees[i] = static_cast<int>(open_tree(
        AT_FDCWD, step.target.c_str(), OPEN_TREE_CLONE | AT_RECURSIVE | OPEN_TREE_CLOEXEC));
    if (state.inTmpTrees[i] < 0) failChild(state, "nelze pripojit slozku", step.target);
  }
  for (const ChildPlan::Step& step : plan.steps) {
    if (step.kind == MountKind::kPrivateTmp || step.kind == MountKind::kProc)
      runStep(plan, state, step);
  }
  for (std::size_t i = 0; i < plan.inTmp.size(); ++i) {
    const ChildPlan::Step& step = plan.steps[plan.inTmp[i]];
    if (step.kind == MountKind::kPassage) {
      runStep(plan, state, step);
      continue;
    }
    makeMountPoint(state, step);
    if (move_mount(state.inTmpTrees[i], "", AT_FDCWD, step.target.c_str(),
                   MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      failChild(state, "nelze pripojit slozku", step.target);
    }
    close(state.inTmpTrees[i]);
  }
  if (chdir(plan.workingFolder.c_str()) != 0) {
    failChild(state, "nelze prejit do pracovni slozky", plan.workingFolder);
  }
}

}  // namespace tessor::sandbox
