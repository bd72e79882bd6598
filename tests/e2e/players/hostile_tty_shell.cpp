// A tiny job-control shell for the end-to-end tests, run on a pseudo-terminal: it starts one
// program as a job, in the foreground or in the background, and does what an interactive shell
// does when that job stops (takes the terminal back, and here, after a pause, "fg": gives the
// terminal back and continues the job). It logs what happened to EVENTS, one line each:
//   stopped N       the job stopped (N: the signal)
//   fg              the job was continued in the foreground
//   continued       someone else continued the job while the shell waited to do so
//   exit N          the job exited with status N
//   signal N        the job was ended by signal N
//   terminal-ours   at the end the terminal's foreground group is the shell's own
//   terminal-lost N at the end it is group N
//
//   test_player_hostile_tty_shell EVENTS fg|bg PAUSE_MS PROGRAM [ARGUMENTS...]
//
// A background job that stops is killed (a real shell would leave it stopped for ever). The
// job's environment gets HOSTILE_JUDGE_PID, its pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string eventsFile;

void logEvent(const std::string& event) {
  const int fd = open(eventsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = event + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

constexpr int kJobSignals[] = {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5) return 2;
  eventsFile = argv[1];
  const bool foreground = std::string(argv[2]) == "fg";
  const auto pause = std::chrono::milliseconds(std::atol(argv[3]));
  for (const int s : kJobSignals) signal(s, SIG_IGN);
  setpgid(0, 0);
  tcsetpgrp(STDIN_FILENO, getpgrp());

  const pid_t job = fork();
  if (job < 0) return 1;
  if (job == 0) {
    setpgid(0, 0);
    if (foreground) tcsetpgrp(STDIN_FILENO, getpid());
    for (const int s : kJobSignals) signal(s, SIG_DFL);
    setenv("HOSTILE_JUDGE_PID", std::to_string(getpid()).c_str(), 1);
    execv(argv[4], argv + 4);
    _exit(127);
  }
  setpgid(job, job);
  if (foreground) tcsetpgrp(STDIN_FILENO, job);

  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) continue;
    if (WIFSTOPPED(status)) {
      logEvent("stopped " + std::to_string(WSTOPSIG(status)));
      if (!foreground) {
        kill(-job, SIGKILL);
        continue;
      }
      tcsetpgrp(STDIN_FILENO, getpgrp());
      const auto fgAt = std::chrono::steady_clock::now() + pause;
      bool continued = false;
      bool ended = false;
      while (!continued && !ended && std::chrono::steady_clock::now() < fgAt) {
        int seen = 0;
        const pid_t changed = waitpid(job, &seen, WNOHANG | WCONTINUED);
        if (changed == job && WIFCONTINUED(seen)) continued = true;
        if (changed == job && !WIFCONTINUED(seen)) {
          // It ended during the pause: killed, or continued by someone else and then exited.
          status = seen;
          ended = true;
          if (WIFEXITED(seen)) logEvent("continued");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (ended) {
        if (WIFEXITED(status)) logEvent("exit " + std::to_string(WEXITSTATUS(status)));
        if (WIFSIGNALED(status)) logEvent("signal " + std::to_string(WTERMSIG(status)));
        break;
      }
      if (continued) {
        logEvent("continued");
        continue;
      }
      logEvent("fg");
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
      continue;
    }
    if (WIFEXITED(status)) logEvent("exit " + std::to_string(WEXITSTATUS(status)));
    if (WIFSIGNALED(status)) logEvent("signal " + std::to_string(WTERMSIG(status)));
    break;
  }
  const pid_t holder = tcgetpgrp(STDIN_FILENO);
  // As a shell does, take the terminal back; then say who had it when the job ended.
  tcsetpgrp(STDIN_FILENO, getpgrp());
  logEvent(holder == getpgrp() || (foreground && holder == job)
               ? std::string("terminal-ours")
               : "terminal-lost " + std::to_string(holder));
  return 0;
}
