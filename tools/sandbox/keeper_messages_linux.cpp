#include "tools/sandbox/keeper_messages_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <string_view>

namespace tessor::sandbox {
namespace {

// The first byte of every message.
enum class Tag : char { kRequest = 'R', kRefusal = 'N', kBoxStarted = 'B', kAnswer = 'A' };

// A message's largest size: a request carries a whole environment, which a launcher whose
// environment is larger than this cannot send (it then runs the turn itself).
constexpr std::size_t kMostMessageBytes = 192 * 1024;
// How long a refusal waits for the launcher to read it and close its side (see sendRefusal).
constexpr long long kRefusalDrainMs = 1000;

class Writer {
 public:
  explicit Writer(Tag tag) { bytes_.push_back(static_cast<char>(tag)); }
  void number(std::int64_t value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(const std::string& value) {
    number(static_cast<std::int64_t>(value.size()));
    bytes_ += value;
  }
  void texts(const std::vector<std::string>& values) {
    number(static_cast<std::int64_t>(values.size()));
    for (const std::string& value : values) text(value);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what Writer wrote; any shortfall makes ok() false for good.
class Reader {
 public:
  // `bytes` outlives the reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == bytes_.size(); }
  std::int64_t number() {
    std::int64_t value = 0;
    if (!ok_ || bytes_.size() - at_ < sizeof value) {
      ok_ = false;
      return 0;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string text() {
    const std::int64_t size = number();
    if (!ok_ || size < 0 || static_cast<std::uint64_t>(size) > bytes_.size() - at_) {
      ok_ = false;
      return "";
    }
    std::string value(bytes_.substr(at_, static_cast<std::size_t>(size)));
    at_ += static_cast<std::size_t>(size);
    return value;
  }
  std::vector<std::string> texts() {
    const std::int64_t count = number();
    std::vector<std::string> values;
    for (std::int64_t i = 0; ok_ && i < count; ++i) values.push_back(text());
    return values;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 1;  // past the tag
  bool ok_ = true;
};

}  // namespace

// One whole message and the descriptor it carried (close-on-exec); empty on end or failure.
std::string receiveWithFd(int socket, UniqueFd& fd) {
  // The message's size first, without taking it: a buffer of the largest size, filled each time,
  // cost the keeper a tenth of a millisecond a message.
  char peeked = 0;
  ssize_t size = 0;
  while ((size = recv(socket, &peeked, 1, MSG_PEEK | MSG_TRUNC)) < 0 && errno == EINTR) {
  }
  if (size <= 0 || static_cast<std::size_t>(size) > kMostMessageBytes) size = 1;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  // A reset reported once still leaves what came before it to read.
  bool resetSeen = false;
  while ((got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 &&
         (errno == EINTR || (errno == ECONNRESET && !resetSeen))) {
    resetSeen = resetSeen || errno == ECONNRESET;
  }
  // Every descriptor that came is owned here, whatever the message turns out to be.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
      if (!fd.valid()) {
        fd.reset(received);
      } else {
        close(received);
      }
    }
  }
  if (got <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    fd.reset();
    return "";
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

bool sendWithFd(int socket, const std::string& bytes, int fd) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  ssize_t sent = 0;
  while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(bytes.size());
}

bool sendRequest(int socket, const KeeperRequest& request) {
  Writer writer(Tag::kRequest);
  writer.number(request.umask);
  writer.text(
      std::string(reinterpret_cast<const char*>(&request.processors), sizeof request.processors));
  writer.number(request.nice);
  writer.number(request.policy);
  writer.number(request.priority.sched_priority);
  writer.text(std::string(reinterpret_cast<const char*>(request.limits), sizeof request.limits));
  writer.texts(request.arguments);
  writer.texts(request.environment);
  return writer.bytes().size() <= kMostMessageBytes &&
         sendWithFd(socket, writer.bytes(), request.workingFolder.get());
}

std::optional<KeeperRequest> receiveRequest(int socket) {
  KeeperRequest request;
  const std::string bytes = receiveWithFd(socket, request.workingFolder);
  if (bytes.empty() || bytes[0] != static_cast<char>(Tag::kRequest)) return std::nullopt;
  Reader reader(bytes);
  request.umask = static_cast<mode_t>(reader.number() & 0777);
  const std::string processors = reader.text();
  if (processors.size() == sizeof request.processors) {
    std::memcpy(&request.processors, processors.data(), sizeof request.processors);
  } else {
    return std::nullopt;
  }
  request.nice = static_cast<int>(reader.number());
  request.policy = static_cast<int>(reader.number());
  request.priority.sched_priority = static_cast<int>(reader.number());
  const std::string limits = reader.text();
  if (limits.size() != sizeof request.limits) return std::nullopt;
  std::memcpy(request.limits, limits.data(), sizeof request.limits);
  request.arguments = reader.texts();
  request.environment = reader.texts();
  struct stat info {};
  // The working folder must come as an open folder: a path would be the launcher's to choose.
  if (!reader.ok() || !reader.atEnd() || !request.workingFolder.valid() ||
      fstat(request.workingFolder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return request;
}

bool sendBoxStarted(int socket, int boxPidfd) {
  return sendWithFd(socket, Writer(Tag::kBoxStarted).bytes(), boxPidfd);
}

bool sendRefusal(int socket) {
  const bool sent = sendWithFd(socket, Writer(Tag::kRefusal).bytes(), -1);
  // A Unix socket closed with messages unread resets its peer, whose next read then fails even
  // with the refusal waiting: what the launcher sent (its request, unread) is read to its end,
  // once the launcher has taken the refusal and closed its side, or for a second at most.
  shutdown(socket, SHUT_WR);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spentMs =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    pollfd peer{socket, POLLIN, 0};
    if (spentMs >= kRefusalDrainMs ||
        poll(&peer, 1, static_cast<int>(kRefusalDrainMs - spentMs)) <= 0) {
      break;
    }
    // Descriptors that came along are closed by the kernel: no room was given for them.
    char ignored[256];
    const ssize_t got = recv(socket, ignored, sizeof ignored, MSG_DONTWAIT | MSG_TRUNC);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  return sent;
}

bool sendAnswer(int socket, const KeeperAnswer& answer) {
  Writer writer(Tag::kAnswer);
  writer.text(answer.refusal);
  writer.number(answer.ran ? 1 : 0);
  writer.text(answer.error);
  writer.number(answer.run.wallMs);
  writer.number(answer.run.cpuMs);
  writer.number(answer.run.peakMemoryKib);
  writer.number(answer.run.killedBySignal ? 1 : 0);
  writer.number(answer.run.status);
  writer.number(static_cast<std::int64_t>(answer.run.limit));
  writer.number(answer.run.logFrom);
  writer.number(answer.run.logTo);
  writer.number(answer.run.logFull ? 1 : 0);
  writer.number(answer.stopSignal);
  return sendWithFd(socket, writer.bytes(), answer.metaFile.get());
}

KeeperReply receiveReply(int socket) {
  KeeperReply reply;
  UniqueFd fd;
  const std::string bytes = receiveWithFd(socket, fd);
  if (bytes.empty()) return reply;
  if (bytes[0] == static_cast<char>(Tag::kBoxStarted) && bytes.size() == 1 && fd.valid()) {
    reply.kind = KeeperReply::Kind::kBoxStarted;
    reply.boxPidfd = std::move(fd);
    return reply;
  }
  if (bytes[0] == static_cast<char>(Tag::kRefusal) && bytes.size() == 1 && !fd.valid()) {
    reply.kind = KeeperReply::Kind::kRefused;
    return reply;
  }
  if (bytes[0] != static_cast<char>(Tag::kAnswer)) return reply;
  Reader reader(bytes);
  KeeperAnswer& answer = reply.answer;
  answer.refusal = reader.text();
  answer.ran = reader.number() != 0;
  answer.error = reader.text();
  answer.run.wallMs = reader.number();
  answer.run.cpuMs = reader.number();
  answer.run.peakMemoryKib = reader.number();
  answer.run.killedBySignal = reader.number() != 0;
  answer.run.status = static_cast<int>(reader.number());
  const std::int64_t limit = reader.number();
  answer.run.logFrom = reader.number();
  answer.run.logTo = reader.number();
  answer.run.logFull = reader.number() != 0;
  answer.stopSignal = static_cast<int>(reader.number());
  if (!reader.ok() || !reader.atEnd() || limit < 0 ||
      limit > static_cast<std::int64_t>(SandboxLimit::kFileSize)) {
    return reply;
  }
  answer.run.limit = static_cast<SandboxLimit>(limit);
  answer.metaFile = std::move(fd);
  reply.kind = KeeperReply::Kind::kAnswer;
  return reply;
}

bool isKeeperName(const std::string& name) {
  const std::size_t dash = name.find('-');
  // At most 9 and 18 digits: each fits its number.
  if (dash == std::string::npos || dash == 0 || dash > 9 || dash + 1 == name.size() ||
      name.size() - dash - 1 > 18) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

}  // namespace tessor::sandbox
