/*
 * Starts each job with fork and execv and collects the ends with waitpid, keeping a map from
 * process to job index so that statuses land in job order whichever child ends first. A failure in
 * the child before its program runs shows up as an exit code, not as -1.
 */
#include "tools/tournament/child_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace tessor::tournament {
namespace {

int openOutput(const std::filesystem::path& file) {
  if (file.empty()) return open("/dev/null", O_WRONLY);
  return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

pid_t startChild(const ChildJob& job) {
  // These pointers lead into the job's own strings, and execv needs the null at the end.
  std::vector<char*> args;
  for (const std::string& arg : job.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Changing folder comes first, so relative output paths and a relative argv[0] are resolved
  // inside workDir. _exit leaves the buffers copied from the parent unflushed.
  if (!job.workDir.empty() && chdir(job.workDir.c_str()) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  const int out = openOutput(job.stdoutFile);
  const int err = openOutput(job.stderrFile);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  for (const int fd : {in, out, err}) {
    // A descriptor of 0 to 2 is itself a standard stream here and must stay open.
    if (fd > STDERR_FILENO) close(fd);
  }
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

// parallel must be at least 1: with 0 nothing would start and the loop would not end.
std::vector<int> runChildJobs(const std::vector<ChildJob>& jobs, int parallel) {
  std::vector<int> statuses(jobs.size(), -1);
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < static_cast<std::size_t>(parallel)) {
      const pid_t pid = startChild(jobs[next]);
      // A failed fork is not retried: the job keeps its -1 and the next one gets its turn.
      if (pid > 0) running[pid] = next;
      ++next;
    }
    if (running.empty()) continue;
    int status = 0;
    // The tool has no other children while this runs, so any child that ends is one of these.
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    statuses[found->second] = status;
    running.erase(found);
  }
  return statuses;
}

}  // namespace tessor::tournament
