#include "tools/sandbox/judge_process_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tools/common/real_path.h"
#include "tools/sandbox/keeper_messages_linux.h"

namespace tessor::sandbox {
namespace {

namespace fs = std::filesystem;

std::string readProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

std::vector<std::string> commandLineOf(pid_t pid) {
  std::vector<std::string> words;
  const std::string text = readProcFile(pid, "cmdline");
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    words.push_back(text.substr(start, end - start));
    // Without a closing NUL this was the last word; npos + 1 would wrap to 0 and start over for
    // ever.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return words;
}

bool isWholeNumber(const std::string& text) {
  std::size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Refuses empty text as well as a lone sign.
  if (first == text.size()) return false;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The board file of a judge's command line, seen from that process's working folder.
std::string boardFileOf(pid_t pid, const std::vector<std::string>& words) {
  if (words.size() < 4 || !isWholeNumber(words[2]) || words[1].empty()) return "";
  // A relative name goes through the judge's own cwd link, since the launcher's folder may be
  // another.
  const fs::path board = words[1].front() == '/'
                             ? fs::path(words[1])
                             : fs::path("/proc/" + std::to_string(pid) + "/cwd") / words[1];
  std::error_code error;
  const fs::path real = tessor::realPath(board, error);
  if (error || !fs::is_regular_file(real, error)) return "";
  return real.string();
}

// A pidfd is close-on-exec from the start.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool stillRunning(int pidfd) {
  pollfd process{pidfd, POLLIN, 0};
  return poll(&process, 1, 0) == 0;
}

// The board files of every process above `judge` that looks like a judge too, up to the walk's
// end. A wrapper's command line can look like one ("timeout --foreground 30 ...", a script's
// "run.sh 5 alice"), and its "board" is then a file in the judge's working folder, which the
// player may make ("--foreground"): the nearest such process is taken for the judge, so the real
// judge's board, further up, must be hidden too. Nothing is held here: a file hidden by a process
// that has ended meanwhile is only one file more out of sight.
void addBoardsFurtherUp(pid_t judge, int looked, std::vector<std::string>& boards) {
  for (pid_t pid = parentProcess(judge); pid > 1 && looked < kMostWrappers;
       pid = parentProcess(pid)) {
    ++looked;
    const std::string board = boardFileOf(pid, commandLineOf(pid));
    if (!board.empty() && std::find(boards.begin(), boards.end(), board) == boards.end()) {
      boards.push_back(board);
    }
  }
}

}  // namespace

JudgeSight lookForJudge(pid_t launcher, int launcherPidfd, BoardsAbove* above) {
  JudgeSight sight;
  const auto endedNow = [&sight](int fd) {
    if (fd >= 0) close(fd);
    sight.ended = true;
    return sight;
  };
  // A keeper's launcher is another process, held by its pidfd while its parent is read.
  const auto launcherParent = [&]() {
    if (launcher == 0) return getppid();
    const pid_t parent = parentProcess(launcher);
    return stillRunning(launcherPidfd) ? parent : -1;
  };
  pid_t pid = launcherParent();
  int fd = pid > 0 ? openPidfd(pid) : -1;
  // While it is the parent still, the pidfd holds the process that started the launcher.
  if (fd < 0 || launcherParent() != pid) return endedNow(fd);
  sight.watched.push_back(fd);
  sight.judge = pid;
  for (int looked = 1; looked <= kMostWrappers; ++looked) {
    const std::string board = boardFileOf(pid, commandLineOf(pid));
    // What /proc told of the pid is of the process the pidfd holds as long as that one runs: a
    // pid is given again only once its process has ended.
    if (!stillRunning(fd)) return endedNow(-1);
    if (!board.empty()) {
      sight.judge = pid;
      sight.boardFiles.push_back(board);
      const std::int64_t start = above != nullptr ? processStartTime(pid) : -1;
      if (above != nullptr && above->judge == pid && above->judgeStart == start && start >= 0) {
        for (const std::string& file : above->boardFiles) {
          if (file != board) sight.boardFiles.push_back(file);
        }
        return sight;
      }
      addBoardsFurtherUp(pid, looked, sight.boardFiles);
      if (above != nullptr) {
        *above = {pid, start, {sight.boardFiles.begin() + 1, sight.boardFiles.end()}};
      }
      return sight;
    }
    const pid_t above = parentProcess(pid);
    if (above <= 1 || looked == kMostWrappers) break;
    const int aboveFd = openPidfd(above);
    // Still the parent, so the pidfd holds it: an ended parent's children go to a reaper.
    if (aboveFd < 0 || parentProcess(pid) != above || !stillRunning(fd)) return endedNow(aboveFd);
    sight.watched.push_back(aboveFd);
    pid = above;
    fd = aboveFd;
  }
  // No judge above: the turn is the parent's.
  for (std::size_t i = 1; i < sight.watched.size(); ++i) close(sight.watched[i]);
  sight.watched.resize(1);
  return sight;
}

}  // namespace tessor::sandbox
