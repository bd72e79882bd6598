/*
 * Works out from /proc which process started the launcher as judge, and with which board file. The
 * parent's command line is split into words and tested for a judge's shape; only when that fails
 * and the parent is a shell does the same test go one process higher. No step throws for a process
 * that has gone: its unreadable file gives empty text, then no words or parent -1, and so an empty
 * board path.
 */
#include "tools/sandbox/judge_process_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "tools/common/real_path.h"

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

pid_t parentOf(pid_t pid) {
  const std::string stat = readProcFile(pid, "stat");
  // "PID (NAME) STATE PPID ...": the name may hold anything, so read from after its last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // In "7 (sh) S 5" the ')' is at 5, so the search starts at the state, finds the space at 8 and
  // reads 5.
  const std::size_t start = stat.find(' ', close + 2);
  if (start == std::string::npos) return -1;
  return static_cast<pid_t>(std::atol(stat.c_str() + start + 1));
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

bool isShell(const std::vector<std::string>& words) {
  return words.size() >= 2 && words[1] == "-c" &&
         fs::path(words[0]).filename().string().ends_with("sh");
}

}  // namespace

JudgeSight lookForJudge() {
  JudgeSight sight;
  const pid_t parent = getppid();
  sight.watched.push_back(parent);
  const std::vector<std::string> parentWords = commandLineOf(parent);
  sight.boardFile = boardFileOf(parent, parentWords);
  if (!sight.boardFile.empty() || !isShell(parentWords)) return sight;
  const pid_t grandparent = parentOf(parent);
  // Covers a failed lookup (-1) and init, which is not watched.
  if (grandparent <= 1) return sight;
  sight.watched.push_back(grandparent);
  sight.boardFile = boardFileOf(grandparent, commandLineOf(grandparent));
  return sight;
}

}  // namespace tessor::sandbox
