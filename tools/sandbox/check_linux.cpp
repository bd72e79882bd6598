#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/sandbox/box_linux.h"
#include "tools/sandbox/cgroup_linux.h"

namespace tessor::sandbox {
namespace {

namespace fs = std::filesystem;

// One real run in a fresh folder: the box is built, the command writes its answer there.
BoxOutcome trialRun(const fs::path& folder, const UserIdRange& userIds) {
  BoxSetup setup;
  setup.userIds = userIds;
  MountPlanInput input;
  input.workingFolder = folder.string();
  for (const std::string& name : systemFolderNames()) {
    const fs::path path = fs::path("/") / name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_symlink(status)) {
      input.systemEntries.push_back({name, true, fs::read_symlink(path, error).string()});
    } else if (fs::is_directory(status)) {
      input.systemEntries.push_back({name, false, ""});
    }
  }
  setup.mounts = buildMountPlan(input);
  setup.workingFolder = folder.string();
  setup.command = {"/bin/sh", "-c", "echo 1 1 1 2 > vystup.txt"};
  setup.environment = {"PATH=/usr/bin:/bin"};
  return runBox(setup);
}

}  // namespace

CheckReport checkMachine(const UserIdRange& userIds) {
  CheckReport report;
  const bool root = geteuid() == 0;
  report.lines.push_back(
      root ? "volajici: root; hrac pobezi bez opravneni pod cislem uzivatele z " +
                 std::to_string(userIds.first) + "-" + std::to_string(userIds.last) +
                 ", kazdy prostor pod svym, slozky hrace se mu mapuji (idmap)"
           : "volajici: uid " + std::to_string(geteuid()) +
                 "; hrac pobezi v uzivatelskem jmennem prostoru");
  {
    const RunCgroups cgroups(std::int64_t{1} << 30, 64, 1);
    report.lines.push_back("pamet: " + cgroups.memoryDescription());
    report.lines.push_back("procesy: " + cgroups.processDescription());
    report.lines.push_back("cas procesoru: " + cgroups.cpuDescription());
  }
  report.lines.push_back(
      "velikost souboru, otevrene soubory, core: limity procesu (RLIMIT_FSIZE, RLIMIT_NOFILE, "
      "RLIMIT_CORE=0)");

  std::string pattern = (fs::temp_directory_path() / "tessor-sandbox-check-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    report.lines.push_back("zkusebni prostor: nelze vytvorit docasnou slozku");
    return report;
  }
  const fs::path folder = pattern;
  const BoxOutcome outcome = trialRun(folder, userIds);
  std::error_code error;
  const bool answered = fs::is_regular_file(folder / "vystup.txt", error);
  fs::remove_all(folder, error);
  if (!outcome.ran) {
    report.lines.push_back("jmenne prostory PID, pripojeni, site, IPC, UTS, cgroup" +
                           std::string(root ? "" : ", uzivatele") + ": ne, " + outcome.error);
  } else {
    report.lines.push_back("jmenne prostory PID, pripojeni, site, IPC, UTS, cgroup" +
                           std::string(root ? "" : ", uzivatele") + ": ano");
    report.lines.push_back("zkusebni beh: " + std::to_string(outcome.run.wallMs) + " ms, " +
                           (answered ? "odpoved v pracovni slozce zapsana"
                                     : "odpoved do pracovni slozky zapsat nesel"));
  }
  report.usable = outcome.ran && answered && outcome.run.status == 0;
  report.lines.push_back(report.usable ? "prostor: lze pouzit" : "prostor: NELZE pouzit");
  return report;
}

}  // namespace tessor::sandbox
