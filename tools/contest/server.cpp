#include "tools/contest/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "common/posix_signals.h"
#include "common/runtime_exception.h"
#include "tools/common/whole_file.h"
#include "tools/contest/accounts.h"
#include "tools/contest/config.h"
#include "tools/contest/connection_queue.h"
#include "tools/contest/html.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/json_api.h"
#include "tools/contest/leaderboard_cache.h"
#include "tools/contest/login_throttle.h"
#include "tools/contest/pages.h"
#include "tools/contest/player_kit.h"
#include "tools/contest/routes.h"
#include "tools/contest/schema.h"
#include "tools/contest/standings_view.h"
#include "tools/contest/worker.h"
#include "tools/tournament/names.h"
#include "tools/tournament/programs.h"
#include "tools/tournament/shell_words.h"

extern char** environ;

namespace tessor::contest {
namespace fs = std::filesystem;

namespace {

constexpr auto kWorkerRestartDelay = std::chrono::seconds(2);
constexpr auto kWorkerStopTimeout = std::chrono::seconds(30);
// The threads that serve requests. A request holds one only once its head has come whole
// (ConnectionQueue), and only for as long as its body and its answer take at the time-outs below.
constexpr std::size_t kRequestThreads = 8;
// The time a client has to send its request's head; then it is cut off.
constexpr auto kRequestHeadTimeout = std::chrono::seconds(10);
// The longest wait for one read of a request's body or one write of the answer.
constexpr auto kSocketTimeout = std::chrono::seconds(5);
constexpr int kMallocArenas = 2;

}  // namespace

namespace {

// The server's lock: one server per contest folder, or two would both start workers and both
// take back each other's jobs. Held until the process ends.
void lockContestFolder(const fs::path& folder) {
  const fs::path file = folder / "server.lock";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw RuntimeException("Nelze otevrit soubor '" + file.string() + "'!");
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    throw RuntimeException("Soutez ve slozce '" + folder.string() + "' uz obsluhuje jiny server!");
  }
}

// A worker: this program again as `work DIR`, with no signal blocked, none of the server's
// descriptors (its listening socket) and its output in logs/worker-N.txt.
pid_t startWorker(const ServeOptions& options, int number) {
  const fs::path logs = options.folder / "logs";
  std::error_code error;
  fs::create_directories(logs, error);
  const std::string log = (logs / ("worker-" + std::to_string(number) + ".txt")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const std::string program = options.program.string();
  const std::string folder = options.folder.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("work"),
                  const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

struct WorkerSlot {
  int number = 0;
  pid_t pid = -1;
  std::optional<std::chrono::steady_clock::time_point> restartAt;
};

void reapWorkers(std::vector<WorkerSlot>& workers) {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (WorkerSlot& slot : workers) {
      if (slot.pid != pid) continue;
      std::cerr << "Hodnotitel " << slot.number << " skoncil; spoustim ho znovu." << std::endl;
      slot.pid = -1;
      slot.restartAt = std::chrono::steady_clock::now() + kWorkerRestartDelay;
    }
  }
}

void stopWorkers(std::vector<WorkerSlot>& workers) {
  for (const WorkerSlot& slot : workers) {
    if (slot.pid > 0) kill(slot.pid, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + kWorkerStopTimeout;
  for (WorkerSlot& slot : workers) {
    while (slot.pid > 0) {
      int status = 0;
      if (waitpid(slot.pid, &status, WNOHANG) == slot.pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(slot.pid, SIGKILL);
        waitpid(slot.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    slot.pid = -1;
  }
}

std::vector<std::string> boardNames(const std::vector<tournament::Board>& boards) {
  std::vector<std::string> names;
  for (const tournament::Board& board : boards) names.push_back(board.name);
  return names;
}

// Every build and every turn runs in tessor_sandbox: a server whose sandbox cannot work here
// would fail every submission, so it does not start, with the sandbox's own reasons on screen.
void checkSandbox(const ContestConfig& config) {
  std::filesystem::path sandbox;
  try {
    sandbox = tournament::findProgram("tessor_sandbox", config.sandbox, "../sandbox");
  } catch (const RuntimeException&) {
    throw RuntimeException("Nelze najit program tessor_sandbox vedle tessor_contest!");
  }
  const std::string check = tournament::shellQuoted(sandbox.string()) + " --check";
  if (std::system((check + " >/dev/null 2>&1").c_str()) != 0) {
    std::system((check + " >&2").c_str());
    throw RuntimeException("Sandbox na tomto pocitaci nejde, soutez nelze spustit; viz vyse!");
  }
}

}  // namespace

int serveContest(const ServeOptions& options) {
  // glibc gives each thread that allocates at once an arena of its own, up to eight per core,
  // and each keeps the freed memory of the largest leaderboard it ranked and rendered: the
  // server's threads settled at 200 MiB in bench/contest_load.py (300 contestants, 50 boards).
  mallopt(M_ARENA_MAX, kMallocArenas);
  lockContestFolder(options.folder);
  Contest contest;
  contest.folder = options.folder;
  contest.secureCookies = options.secureCookies;
  contest.config = loadContestConfig(options.folder);
  checkSandbox(contest.config);
  contest.publicBoardNames = boardNames(publicBoards(contest.config, options.folder));
  contest.secretBoardNames = boardNames(secretBoards(contest.config, options.folder));
  // The workers of a server stopped a moment ago stop within seconds; until they have gone one
  // of them could still claim a job that nobody would then judge.
  std::error_code error;
  if (!fs::exists(options.folder / kKitFolder / kKitArchive, error)) packKit(options.folder);
  const int previousWorkers = lockWorkers(options.folder, true);
  close(previousWorkers);
  const int takenBack = requeueAbandoned(contest.db());
  if (takenBack > 0) {
    std::cout << "Znovu ve fronte " << takenBack << " uloh rozehranych pri minulem zastaveni."
              << std::endl;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // main thread's wait below sees these signals.
  sigset_t watched;
  sigemptyset(&watched);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&watched, signal);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<WorkerSlot> workers;
  for (int i = 1; i <= options.workers; ++i) {
    workers.push_back({i, startWorker(options, i), std::nullopt});
  }

  httplib::Server server;
  server.set_payload_max_length(kLargestRequest);
  server.set_post_routing_handler([](const auto&, auto& res) { secureHeaders(res); });
  // Every body comes whole and as it is: the limit above counts the bytes of the wire, so a
  // compressed body would be unpacked to any size first, and a chunked one read to its end.
  // Browsers and curl send neither. The body left unread closes the connection.
  server.set_pre_routing_handler([](const auto& req, auto& res) {
    const bool compressed = req.has_header("Content-Encoding");
    if (!compressed && !req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = compressed ? 415 : 411;
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const auto&, auto& res) {
    if (res.body.empty()) {
      res.set_content(
          messagePage(PageFrame{"Chyba " + std::to_string(res.status), std::nullopt, 0, ""},
                      "Pozadavek nelze vyridit."),
          "text/html; charset=utf-8");
    }
    secureHeaders(res);
  });
  server.set_exception_handler([](const auto&, auto& res, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& what) {
      std::cerr << "Chyba pozadavku: " << what.what() << std::endl;
    } catch (...) {
    }
    res.status = 500;
    res.set_content("Chyba serveru.", "text/plain; charset=utf-8");
    secureHeaders(res);
  });
  const std::shared_ptr<ContestRoutes> routes = installRoutes(server, contest);
  // Port 0: any free one, named in the line below (the tests start servers so).
  const int port = options.port == 0
                       ? server.bind_to_any_port(options.host)
                       : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) {
    stopWorkers(workers);
    throw RuntimeException("Nelze poslouchat na " + options.host + ":" +
                           std::to_string(options.port) + "!");
  }
  std::cout << "Soutez '" << contest.config.name << "' na http://" << options.host << ":" << port
            << "/ (hodnotitelu: " << options.workers << ")." << std::endl;
  server.new_task_queue = [port] {
    return new ConnectionQueue(port, kRequestThreads, kRequestHeadTimeout);
  };
  server.set_read_timeout(kSocketTimeout);
  server.set_write_timeout(kSocketTimeout);
  // A kept connection would wait for its next request's head in a pool thread: one request each
  // (with kept connections, 300 browsers polling held every thread, and the status polls waited
  // 11 s at the median in bench/contest_load.py); a proxy in front keeps the browsers'
  // connections itself.
  server.set_keep_alive_max_count(1);
  std::thread listener([&server] { server.listen_after_bind(); });

  int stopSignal = 0;
  while (stopSignal == 0) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (const WorkerSlot& slot : workers) {
      if (slot.restartAt && (!deadline || *slot.restartAt < *deadline)) deadline = slot.restartAt;
    }
    const int signal = posix::waitForSignal(watched, deadline);
    if (signal == SIGCHLD) reapWorkers(workers);
    if (signal > 0 && signal != SIGCHLD) stopSignal = signal;
    for (WorkerSlot& slot : workers) {
      if (slot.restartAt && *slot.restartAt <= std::chrono::steady_clock::now()) {
        slot.restartAt.reset();
        slot.pid = startWorker(options, slot.number);
      }
    }
  }
  std::cout << "Zastavuji server a hodnotitele..." << std::endl;
  server.stop();
  listener.join();
  stopWorkers(workers);
  return 0;
}

}  // namespace tessor::contest
