#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "judge/command_cgroup.h"

namespace tessor {
namespace {

constexpr char kGroupPrefix[] = "tessor-judge-";

std::string readDescriptor(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

std::string readSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text = readDescriptor(fd);
  close(fd);
  return text;
}

bool writeDescriptor(int fd, std::string_view text) {
  return fd >= 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return words;
}

// The judge's line of the v2 hierarchy in /proc/self/cgroup ("0::/a/b"), or empty.
std::string ownV2Line(const std::string& groups) {
  for (std::string_view line : linesOf(groups)) {
    if (line.starts_with("0::/")) return std::string(line);
  }
  return "";
}

// The folder of the group at `path` (as /proc/self/cgroup names it) on a mounted cgroup v2
// hierarchy that shows it, from /proc/self/mountinfo: "ID PARENT DEV ROOT MOUNTPOINT ... - TYPE
// SOURCE OPTIONS". Empty where none does. Mount points with escaped characters are not looked
// at.
std::string folderOf(const std::string& path) {
  const std::string mounts = readSmallFile("/proc/self/mountinfo");
  for (std::string_view line : linesOf(mounts)) {
    const std::vector<std::string_view> words = wordsOf(line);
    const auto separator = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || separator == words.end() || separator + 1 == words.end() ||
        separator[1] != "cgroup2" || line.find('\\') != std::string_view::npos) {
      continue;
    }
    const std::string_view root = words[3];
    const std::string_view mountPoint = words[4];
    if (root == "/") return std::string(mountPoint) + (path == "/" ? "" : path);
    if (path == root || path.starts_with(std::string(root) + "/")) {
      return std::string(mountPoint) + path.substr(root.size());
    }
  }
  return "";
}

// The judge's pid namespace, so that a group's name says which judge made it even beside the
// groups of judges in other containers.
std::string pidNamespace() {
  char target[64] = {};
  const ssize_t got = readlink("/proc/self/ns/pid", target, sizeof target - 1);
  std::string_view text(target, got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "0";
  return std::string(text.substr(open + 1, close - open - 1));
}

// A group and, first, every group below it; each only if it holds no process (the kernel
// refuses otherwise). A judge run as a player's command makes its own group below this one, and
// leaves it there if it is killed.
void removeEmptyTree(const std::string& folder) {
  if (rmdir(folder.c_str()) == 0 || errno == ENOENT) return;
  if (DIR* dir = opendir(folder.c_str())) {
    std::vector<std::string> below;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_type == DT_DIR && entry->d_name[0] != '.') below.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : below) removeEmptyTree(folder + "/" + name);
  }
  rmdir(folder.c_str());
}

// The groups that judges of this pid namespace left when they were killed (SIGKILL leaves no
// chance to remove one): those of a pid that no longer runs.
void removeGroupsOfEndedJudges(const std::string& parent, const std::string& namespacePrefix) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (entry->d_type != DT_DIR || !name.starts_with(namespacePrefix)) continue;
    const std::string pidText(name.substr(namespacePrefix.size()));
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    if (pid > 0 && *end == '\0' && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.emplace_back(name);
    }
  }
  closedir(dir);
  for (const std::string& name : stale) removeEmptyTree(parent + "/" + name);
}

int openIn(const std::string& folder, const char* file, int flags) {
  return open((folder + "/" + file).c_str(), flags | O_CLOEXEC);
}

// The group and the process it is for: a forked copy of the judge, which has its parent's memory,
// must neither use nor remove the parent's group.
struct Owned {
  pid_t owner = 0;
  std::unique_ptr<CommandCgroup> group;
  bool triedAndFailed = false;

  ~Owned() { forgetUnlessOwn(); }
  void forgetUnlessOwn();
};

Owned& owned() {
  static Owned value;
  return value;
}

}  // namespace

CommandCgroup* CommandCgroup::make() {
  const std::string groups = readSmallFile("/proc/self/cgroup");
  const std::string line = ownV2Line(groups);
  if (line.empty()) return nullptr;
  const std::string own = folderOf(line.substr(3));
  if (own.empty()) return nullptr;
  // Only a group without processes may hand controllers down, but for the root of the hierarchy:
  // there, a group of the judge's would cost the command the controllers it gets now.
  const std::string handedDown = readSmallFile(own + "/cgroup.subtree_control");
  if (handedDown.find_first_not_of(" \n") != std::string::npos) return nullptr;

  const std::string namespacePrefix = std::string(kGroupPrefix) + pidNamespace() + "-";
  removeGroupsOfEndedJudges(own, namespacePrefix);
  const std::string folder = own + "/" + namespacePrefix + std::to_string(getpid());
  // A group of this name that is still there was left by an earlier process of the same pid.
  if (mkdir(folder.c_str(), 0755) != 0) {
    if (errno != EEXIST) return nullptr;
    removeEmptyTree(folder);
    if (mkdir(folder.c_str(), 0755) != 0) return nullptr;
  }
  auto group = std::unique_ptr<CommandCgroup>(new CommandCgroup());
  group->folder_ = folder;
  group->judgeGroupLine_ = line;
  group->procs_ = openIn(folder, "cgroup.procs", O_WRONLY);
  group->procsList_ = openIn(folder, "cgroup.procs", O_RDONLY);
  group->freeze_ = openIn(folder, "cgroup.freeze", O_WRONLY);
  group->events_ = openIn(folder, "cgroup.events", O_RDONLY);
  group->kill_ = openIn(folder, "cgroup.kill", O_WRONLY);
  group->judgeGroups_ = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
  if (group->procs_ < 0 || group->procsList_ < 0 || group->freeze_ < 0 || group->events_ < 0 ||
      group->judgeGroups_ < 0) {
    return nullptr;  // the destructor removes the folder
  }
  return group.release();
}

void Owned::forgetUnlessOwn() {
  if (owner == getpid()) return;
  // Left as it is, descriptors and all (they close on exec): its destructor would remove it.
  static_cast<void>(group.release());
  owner = getpid();
  triedAndFailed = false;
}

CommandCgroup* CommandCgroup::ofThisProcess() {
  Owned& state = owned();
  state.forgetUnlessOwn();
  if (!state.group && !state.triedAndFailed) {
    state.group.reset(make());
    state.triedAndFailed = !state.group;
  }
  return state.group.get();
}

void CommandCgroup::removeOfThisProcess() {
  Owned& state = owned();
  if (state.owner == getpid()) state.group.reset();
}

void CommandCgroup::giveUp() {
  removeOfThisProcess();
  owned().triedAndFailed = true;
}

CommandCgroup::~CommandCgroup() {
  for (const int fd : {procs_, procsList_, freeze_, events_, kill_, judgeGroups_}) {
    if (fd >= 0) close(fd);
  }
  if (!folder_.empty()) removeEmptyTree(folder_);
}

std::string CommandCgroup::eventsText() const { return readDescriptor(events_); }

bool CommandCgroup::holdsProcesses() const {
  return eventsText().find("populated 1") != std::string::npos;
}

bool CommandCgroup::readyForTurn() {
  const std::string events = eventsText();
  if (events.find("frozen 1") != std::string::npos) thaw();
  return events.find("populated 0") != std::string::npos;
}

bool CommandCgroup::freeze(Clock::time_point deadline) {
  if (!judgeOutside() || !writeDescriptor(freeze_, "1")) return false;
  for (;;) {
    // Read before each wait: the kernel wakes a poll for a change after the last read.
    if (eventsText().find("frozen 1") != std::string::npos) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      thaw();
      return false;
    }
    pollfd events{events_, POLLPRI, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    poll(&events, 1, static_cast<int>(ms));
  }
}

void CommandCgroup::thaw() { writeDescriptor(freeze_, "0"); }

std::vector<pid_t> CommandCgroup::processes() const {
  std::vector<pid_t> pids;
  const std::string text = readDescriptor(procsList_);
  for (std::string_view line : linesOf(text)) {
    const long pid = std::strtol(std::string(line).c_str(), nullptr, 10);
    if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

bool CommandCgroup::judgeOutside() const {
  return ownV2Line(readDescriptor(judgeGroups_)) == judgeGroupLine_;
}

void CommandCgroup::killEveryProcess() {
  if (!judgeOutside()) return;
  if (writeDescriptor(kill_, "1")) return;
  for (const pid_t pid : processes()) {
    if (pid != getpid()) kill(pid, SIGKILL);
  }
}

}  // namespace tessor
