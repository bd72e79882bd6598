#pragma once

// The contest server's queue of connections for cpp-httplib: a connection reaches one of the
// pool's threads only once the head of its request has arrived whole, or its time for that is
// up. A client that sends its request byte by byte (or nothing at all) waits in one watching
// thread, not in the pool, so it holds no thread that another visitor needs; after the head's
// time-out it is cut off.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tessor::contest {

class ConnectionQueue : public httplib::TaskQueue {
 public:
  // `port` is the server's own: the connection just accepted is the socket on it that no task
  // holds yet.
  ConnectionQueue(int port, std::size_t threads, std::chrono::milliseconds headTimeout);
  ~ConnectionQueue() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  struct Waiting {
    int fd = -1;
    std::function<void()> task;
    std::chrono::steady_clock::time_point deadline;
    int bytesSeen = -1;  // what the last look found, so that a look is only repeated on more
  };

  void watch();
  void work();
  void dispatch(std::function<void()> task);
  // The socket of the connection just accepted and its inode, or -1.
  int newestConnection(unsigned long& inode);

  int port_;
  std::chrono::milliseconds headTimeout_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> runnable_;
  std::vector<Waiting> waiting_;
  std::set<unsigned long> held_;  // the sockets' inodes of every connection not yet done
  bool stopping_ = false;
  int wakeFd_ = -1;
  std::thread watcher_;
  std::vector<std::thread> pool_;
};

}  // namespace tessor::contest
