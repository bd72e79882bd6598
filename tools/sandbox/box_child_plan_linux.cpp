#include "tools/sandbox/box_child_plan_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tools/sandbox/syscall_filter_linux.h"

namespace tessor::sandbox {
namespace {

int lastCapability() {
  int last = CAP_LAST_CAP;
  const int fd = open("/proc/sys/kernel/cap_last_cap", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[16] = {};
    if (read(fd, text, sizeof text - 1) > 0) last = std::atoi(text);
    close(fd);
  }
  return last;
}

std::vector<std::string> parentFolders(const std::string& path) {
  std::vector<std::string> folders;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.push_back(path.substr(0, slash));
  }
  return folders;
}

}  // namespace

ChildPlan makeChildPlan(const BoxSetup& setup, const Identity& identity) {
  ChildPlan plan;
  for (const MountStep& step : setup.mounts) {
    ChildPlan::Step child{step.kind, step.source, step.target, parentFolders(step.target)};
    if (step.kind != MountKind::kSymlink && !step.source.empty()) {
      child.source = kOldRoot + step.source;
    }
    plan.steps.push_back(child);
  }
  plan.tmpOptions = "mode=1777,size=" + std::to_string(setup.limits.memoryBytes);
  std::string privateTmp;
  for (const MountStep& step : setup.mounts) {
    if (step.kind == MountKind::kPrivateTmp) privateTmp = step.target + "/";
  }
  std::vector<std::string> takenUp;
  for (std::size_t i = 0; i < setup.mounts.size() && !privateTmp.empty(); ++i) {
    const MountStep& step = setup.mounts[i];
    const bool program =
        step.kind == MountKind::kProgramFolder || step.kind == MountKind::kProgramFile;
    if ((!program && step.kind != MountKind::kPassage) || !step.target.starts_with(privateTmp)) {
      continue;
    }
    const bool inside = std::any_of(takenUp.begin(), takenUp.end(), [&](const std::string& outer) {
      return step.target.starts_with(outer + "/");
    });
    if (inside) continue;
    if (program) takenUp.push_back(step.target);
    plan.inTmp.push_back(i);
  }
  // The player starts in the working folder as the box shows it, wherever it lies outside.
  plan.workingFolder = kBoxFolder;
  plan.argvStrings = setup.command;
  for (std::string& word : plan.argvStrings) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  plan.envStrings = setup.environment;
  for (std::string& variable : plan.envStrings) plan.env.push_back(variable.data());
  plan.env.push_back(nullptr);
  plan.identity = identity;
  plan.lastCap = lastCapability();
  plan.filter = playerSyscallFilter();
  plan.limits = setup.limits;
  plan.setsCpuLimit = setup.callerCpuLimit.has_value();
  if (setup.callerCpuLimit) plan.cpuLimit = *setup.callerCpuLimit;
  plan.callerPidfd = setup.callerPidfd;
  return plan;
}

}  // namespace tessor::sandbox
