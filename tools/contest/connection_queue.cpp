#include "tools/contest/connection_queue.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessor::contest {
namespace {

// The longest head of a request taken: far more than a browser sends (cookies, a form's
// headers). cpp-httplib bounds each header line but not their number, so a longer head is cut
// off here, before the library reads it into memory.
constexpr int kLargestHead = 32 * 1024;
// How often a connection whose head is still incomplete is looked at again.
constexpr int kLookAgainMs = 100;

int localPort(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return -1;
}

enum class Head { kIncomplete, kReady, kTooLong };

// Looks at what has arrived without taking it: the head is whole at its blank line; an end or an
// error also go on, for the server to close.
Head lookAtHead(int fd, int& bytesSeen) {
  int available = 0;
  if (ioctl(fd, FIONREAD, &available) == 0 && available == bytesSeen) return Head::kIncomplete;
  static thread_local char buffer[kLargestHead];
  const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return Head::kIncomplete;
  }
  if (got <= 0) return Head::kReady;
  if (std::string_view(buffer, static_cast<std::size_t>(got)).find("\r\n\r\n") !=
      std::string_view::npos) {
    return Head::kReady;
  }
  if (got == static_cast<ssize_t>(sizeof buffer)) return Head::kTooLong;
  bytesSeen = static_cast<int>(got);
  return Head::kIncomplete;
}

// Ends a connection for its task to close at once: the close resets it, so that a client still
// sending learns at once, and the server keeps nothing of it waiting for the client's end.
void cutOff(int fd) {
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

ConnectionQueue::ConnectionQueue(int port, std::size_t threads,
                                 std::chrono::milliseconds headTimeout)
    : port_(port), headTimeout_(headTimeout) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watcher_ = std::thread([this] { watch(); });
  for (std::size_t i = 0; i < threads; ++i) pool_.emplace_back([this] { work(); });
}

ConnectionQueue::~ConnectionQueue() {
  shutdown();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// cpp-httplib calls this on its listening thread right after accept, with a task that serves the
// new socket; the task does not say which socket, so it is found: on our port, not listening, and
// not one a task already holds (a socket's inode is never reused while it is open).
int ConnectionQueue::newestConnection(unsigned long& inode) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    struct stat status {};
    if (fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        listening != 0 || localPort(static_cast<int>(fd)) != port_) {
      continue;
    }
    if (held_.count(status.st_ino) != 0) continue;
    found = static_cast<int>(fd);
    inode = status.st_ino;
    break;
  }
  closedir(folder);
  return found;
}

void ConnectionQueue::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned long inode = 0;
  const int fd = newestConnection(inode);
  if (fd < 0) {
    runnable_.push_back(std::move(fn));
    ready_.notify_one();
    return;
  }
  held_.insert(inode);
  auto task = [this, inode, fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> done(mutex_);
    held_.erase(inode);
  };
  waiting_.push_back({fd, std::move(task), std::chrono::steady_clock::now() + headTimeout_, -1});
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = write(wakeFd_, &one, sizeof one);
}

void ConnectionQueue::dispatch(std::function<void()> task) {
  runnable_.push_back(std::move(task));
  ready_.notify_one();
}

void ConnectionQueue::watch() {
  for (;;) {
    std::vector<pollfd> watched{{wakeFd_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        // Their tasks end at once on a socket that is shut.
        for (Waiting& waiting : waiting_) {
          cutOff(waiting.fd);
          dispatch(std::move(waiting.task));
        }
        waiting_.clear();
        return;
      }
      for (const Waiting& waiting : waiting_) {
        // Incomplete data keeps a socket readable: such a one is looked at on the timer only.
        watched.push_back(
            {waiting.fd, static_cast<short>(waiting.bytesSeen < 0 ? POLLIN : POLLRDHUP), 0});
      }
    }
    poll(watched.data(), watched.size(), kLookAgainMs);
    std::uint64_t drained = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &drained, sizeof drained);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Sockets are only added at the end meanwhile: the first ones are those polled, in order.
    std::vector<bool> hungUp(waiting_.size(), false);
    for (std::size_t i = 1; i < watched.size() && i - 1 < hungUp.size(); ++i) {
      hungUp[i - 1] = (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    std::size_t looked = 0;
    for (std::size_t i = 0; i < waiting_.size(); ++looked) {
      Waiting& waiting = waiting_[i];
      const Head head = hungUp[looked] ? Head::kReady : lookAtHead(waiting.fd, waiting.bytesSeen);
      const bool cut = now >= waiting.deadline || head == Head::kTooLong;
      if (cut) cutOff(waiting.fd);
      if (cut || head == Head::kReady) {
        dispatch(std::move(waiting.task));
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

void ConnectionQueue::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !runnable_.empty(); });
      if (runnable_.empty()) return;
      task = std::move(runnable_.front());
      runnable_.pop_front();
    }
    task();
  }
}

void ConnectionQueue::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !watcher_.joinable()) return;
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = write(wakeFd_, &one, sizeof one);
  if (watcher_.joinable()) watcher_.join();
  ready_.notify_all();
  for (std::thread& thread : pool_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace tessor::contest
