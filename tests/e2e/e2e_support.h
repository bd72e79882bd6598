#pragma once

// Small helpers for end-to-end tests: a fresh working directory per test and a way to run a real
// program in it and capture what it prints.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

#ifdef TESSOR_TEST_PLAYER_DIR
// The compiled test player that always answers the first valid move it finds.
inline const std::string kFirstMovePlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_first_move";
#endif

// A board with plenty of valid moves: the first-move player plays it for thousands of moves,
// winning 6 and then 3 points in its first two.
inline const std::string kOpenBoard =
    "62163315\r\n31366253\r\n41655654\r\n54543263\r\n52155122\r\n24351353\r\n53424616\r\n"
    "31653556\r\n6515346221526243332244415233666515162465141456\r\n"
    "3344541141666111525535356346252153211634633\r\n"
    "615444333462655213615256643615142462462123362646434\r\n"
    "66244451543221441161244653225131446662564152426236\r\n"
    "1552245152421562656565124415614151641\r\n"
    "2113436425256356454526464243323532651633233334\r\n"
    "54122322155525462525446216126116444625\r\n"
    "2655124232664362236234531532641355153435113226114\r\n";

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessor-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes an executable shell script.
inline void writeScript(const std::filesystem::path& path, std::string_view body) {
  writeFile(path, std::string("#!/bin/sh\n") + std::string(body));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

struct RunResult {
  int exitStatus = -1;  // the exit status, or -1 when the program did not exit normally
  int termSignal = 0;   // the signal that ended it, or 0
  std::string out;      // everything it wrote to standard output
  std::string err;      // everything it wrote to standard error
  std::chrono::milliseconds wallTime{0};
};

// Runs argv[0] (a path) with the given arguments in workDir, with standard input closed, and waits
// for it. A program still running after timeout is killed, so a hanging judge fails the test
// instead of hanging it. onStarted, when given, is called with the child's pid once it runs.
template <typename OnStarted>
RunResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                     std::chrono::seconds timeout, OnStarted onStarted) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  onStarted(pid);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left = timeout - (std::chrono::steady_clock::now() - start);
    const int waitMs = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    if (waitMs == 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Processes the program left behind may hold the pipes open for ever: once it has been
    // killed, give them a moment and then stop listening.
    if (killed && left < -std::chrono::seconds(2)) break;
    if (poll(fds, 2, killed ? 500 : waitMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.wallTime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  if (killed) throw std::runtime_error("program timed out: " + argv[0]);
  return result;
}

inline RunResult runProgram(const std::vector<std::string>& argv,
                            const std::filesystem::path& workDir,
                            std::chrono::seconds timeout = std::chrono::seconds(60)) {
  return runProgram(argv, workDir, timeout, [](pid_t) {});
}

// Runs the judge: tessor_judge BOARD MOVES COMMAND...
inline RunResult runJudge(const std::filesystem::path& workDir,
                          const std::vector<std::string>& args,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> argv{TESSOR_JUDGE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, workDir, timeout);
}

// The lines of a text, without their line ends ("\n" or "\r\n").
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// One word for a command line that /bin/sh splits again, whatever it holds.
inline std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

// The interpreter behind "python3" on the PATH. A version manager's shim (pyenv) can cost more per
// start than a player's whole turn; the interpreter it resolves to plays exactly the same.
inline const std::string& pythonInterpreter() {
  static const std::string interpreter = [] {
    TempDir dir;
    const auto run = runProgram(
        {"/bin/sh", "-c", "exec python3 -c 'import sys; print(sys.executable)'"}, dir.path());
    const std::vector<std::string> lines = linesOf(run.out);
    return run.exitStatus == 0 && lines.size() == 1 ? lines[0] : std::string("python3");
  }();
  return interpreter;
}

// The three lines of the judge's report.
inline std::string report(std::string_view endMessage, int moves, int points) {
  std::ostringstream text;
  text << endMessage << "\nPocet uspesne odehranych tahu: " << moves
       << "\nPocet ziskanych bodu: " << points << "\n";
  return text.str();
}

}  // namespace e2e
