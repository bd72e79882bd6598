#include "tools/sandbox/syscall_filter_linux.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace tessor::sandbox {
namespace {

// The kernel's struct space_resv, whose size is part of the preallocation ioctls' numbers.
struct SpaceReservation {
  std::int16_t type;
  std::int16_t whence;
  std::int64_t start;
  std::int64_t length;
  std::int32_t sysid;
  std::uint32_t pid;
  std::int32_t pad[4];
};
static_assert(sizeof(SpaceReservation) == 48);

// FS_IOC_RESVSP, FS_IOC_RESVSP64 and FS_IOC_ZERO_RANGE: fallocate by another door (the kernel's
// own headers have them, not the C library's).
constexpr std::uint32_t kPreallocationRequests[] = {
    static_cast<std::uint32_t>(_IOW('X', 40, SpaceReservation)),
    static_cast<std::uint32_t>(_IOW('X', 42, SpaceReservation)),
    static_cast<std::uint32_t>(_IOW('X', 57, SpaceReservation)),
};

}  // namespace

std::vector<sock_filter> playerSyscallFilter() {
  std::vector<sock_filter> filter;
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  constexpr std::uint32_t kSetIdBits = S_ISUID | S_ISGID;
  constexpr std::uint32_t kFchmodat2 = 452;  // not in every libc's headers yet
  const auto load = [&](std::uint32_t offset) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
  };
  const auto ret = [&](std::uint32_t action) {
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  };
  load(offsetof(seccomp_data, arch));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  ret(SECCOMP_RET_KILL_PROCESS);
  load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // The x32 calls are the same calls under other numbers.
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));
  ret(SECCOMP_RET_ERRNO | ENOSYS);
#endif
  // The calls this filter looks at, each with what happens to it; every other call is allowed.
  // They are found by a binary search on the call's number, so that a call costs a handful of
  // comparisons, and the kernel's check of which calls the filter always allows, made for every
  // call number when the filter is set, stays short.
  enum class Rule { kMode, kNoNewUser, kNoSuchCall, kNoAccess, kNotSupported, kNoPreallocation };
  struct Call {
    std::uint32_t number;
    Rule rule;
    std::uint32_t mode = 0;   // kMode: the argument that holds the mode
    std::uint32_t flags = 0;  // kMode: the one that holds open's flags, or kNoFlags
  };
  // open and openat read a mode only with O_CREAT or O_TMPFILE; otherwise whatever the register
  // holds is no mode, and must not be taken for one (the sanitizers' runtime passes none).
  constexpr std::uint32_t kNoFlags = 99;
  std::vector<Call> calls = {
#if defined(__x86_64__)
    {SYS_chmod, Rule::kMode, 1, kNoFlags},
    {SYS_open, Rule::kMode, 2, 1},
    {SYS_creat, Rule::kMode, 1, kNoFlags},
    {SYS_mknod, Rule::kMode, 1, kNoFlags},
    {SYS_mkdir, Rule::kMode, 1, kNoFlags},
#endif
    {SYS_fchmod, Rule::kMode, 1, kNoFlags},
    {SYS_fchmodat, Rule::kMode, 2, kNoFlags},
    {kFchmodat2, Rule::kMode, 2, kNoFlags},
    {SYS_openat, Rule::kMode, 3, 2},
    {SYS_mknodat, Rule::kMode, 2, kNoFlags},
    {SYS_mkdirat, Rule::kMode, 2, kNoFlags},
    // A user namespace of its own would give the player every capability there, and with them
    // the kernel's whole surface of mounts and network devices: clone and unshare may not make
    // one, and clone3, whose flags this filter cannot see, is refused (the C library then uses
    // clone).
    {SYS_clone, Rule::kNoNewUser},
    {SYS_unshare, Rule::kNoNewUser},
    {SYS_clone3, Rule::kNoSuchCall},
    // The calls whose mode this filter cannot see.
    {SYS_openat2, Rule::kNoSuchCall},
    {SYS_io_uring_setup, Rule::kNoSuchCall},
    // The kernel's keyrings, which belong to the user and so outlive the box and are shared by
    // every box of the same user, a channel between matches.
    {SYS_add_key, Rule::kNoSuchCall},
    {SYS_request_key, Rule::kNoSuchCall},
    {SYS_keyctl, Rule::kNoSuchCall},
    // System V IPC and POSIX message queues: their segments, semaphores and queues live in the
    // IPC namespace, which a match keeps from turn to turn (see MatchState), and outside any
    // run's memory group once that is gone.
    {SYS_shmget, Rule::kNoSuchCall},
    {SYS_shmat, Rule::kNoSuchCall},
    {SYS_shmctl, Rule::kNoSuchCall},
    {SYS_shmdt, Rule::kNoSuchCall},
    {SYS_semget, Rule::kNoSuchCall},
    {SYS_semop, Rule::kNoSuchCall},
    {SYS_semctl, Rule::kNoSuchCall},
    {SYS_semtimedop, Rule::kNoSuchCall},
    {SYS_msgget, Rule::kNoSuchCall},
    {SYS_msgsnd, Rule::kNoSuchCall},
    {SYS_msgrcv, Rule::kNoSuchCall},
    {SYS_msgctl, Rule::kNoSuchCall},
    {SYS_mq_open, Rule::kNoSuchCall},
    {SYS_mq_unlink, Rule::kNoSuchCall},
    {SYS_mq_timedsend, Rule::kNoSuchCall},
    {SYS_mq_timedreceive, Rule::kNoSuchCall},
    {SYS_mq_notify, Rule::kNoSuchCall},
    {SYS_mq_getsetattr, Rule::kNoSuchCall},
    // No sockets of any family: a player of this game needs none (its network is only a
    // loopback anyway), and socket buffers are the kernel's memory, which a player can fill
    // until the memory limit is hit, leaving processes that the kernel then takes tens of
    // seconds to clean up after the kill. EACCES, as for a family the system's policy forbids.
    {SYS_socket, Rule::kNoAccess},
    {SYS_socketpair, Rule::kNoAccess},
    // Room on the disk taken without writing it: fallocate with FALLOC_FL_KEEP_SIZE takes blocks
    // past the end of a file, beyond the file size limit, a gigabyte in a millisecond, faster than
    // any look at the working folder could stop it; and the preallocation ioctls, which any file
    // system takes, do the same. EOPNOTSUPP, as for a file system that cannot: the C library's
    // posix_fallocate then writes the zeros itself, within the limits.
    {SYS_fallocate, Rule::kNotSupported},
    {SYS_ioctl, Rule::kNoPreallocation},
  };
  std::sort(calls.begin(), calls.end(),
            [](const Call& a, const Call& b) { return a.number < b.number; });

  // Jumps go forward only, to places known once they are written: each waits for its place here.
  // A target is the index of a call's block, or the search's own answer for every other call.
  constexpr int kToAllow = -1;
  struct Jump {
    std::size_t at;
    bool whenTrue;
    int target;
  };
  std::vector<Jump> jumps;
  const auto jumpTo = [&](std::uint16_t test, std::uint32_t value, int whenTrue, int whenFalse) {
    jumps.push_back({filter.size(), true, whenTrue});
    jumps.push_back({filter.size(), false, whenFalse});
    filter.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
  };
  // The search: below the middle call on the false side, from it on the true side.
  const std::function<void(std::size_t, std::size_t)> search = [&](std::size_t first,
                                                                   std::size_t last) {
    if (last - first == 1) {
      jumpTo(BPF_JEQ, calls[first].number, static_cast<int>(first), kToAllow);
      return;
    }
    const std::size_t middle = first + (last - first) / 2;
    const std::size_t test = filter.size();
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, calls[middle].number, 0, 0));
    search(first, middle);
    filter[test].jt = static_cast<std::uint8_t>(filter.size() - test - 1);
    search(middle, last);
  };
  search(0, calls.size());
  const std::size_t allow = filter.size();
  ret(SECCOMP_RET_ALLOW);
  // The arguments are 32 bits wide here: each one's low half, first on a little-endian machine.
  const auto argument = [](std::uint32_t index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + index * sizeof(std::uint64_t));
  };
  // O_TMPFILE holds O_DIRECTORY as well, which opens no new file: only its own bit counts, the
  // kernel's __O_TMPFILE (the C library's macro of that name holds O_DIRECTORY too).
  constexpr std::uint32_t kTmpfileBit = 020000000;
  constexpr std::uint32_t kCreating = O_CREAT | kTmpfileBit;
  // A call's block, shared by every call with the same rule on the same arguments.
  std::vector<std::size_t> blocks(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    const auto same = [&call](const Call& other) {
      return other.rule == call.rule && other.mode == call.mode && other.flags == call.flags;
    };
    const auto before = calls.begin() + static_cast<std::ptrdiff_t>(i);
    const auto earlier = std::find_if(calls.begin(), before, same);
    if (earlier != before) {
      blocks[i] = blocks[static_cast<std::size_t>(earlier - calls.begin())];
      continue;
    }
    blocks[i] = filter.size();
    // A block allows at its own end: jumps go forward only.
    switch (call.rule) {
      case Rule::kMode:
        if (call.flags != kNoFlags) {
          load(argument(call.flags));
          filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kCreating, 0, 3));
        }
        load(argument(call.mode));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kSetIdBits, 0, 1));
        ret(SECCOMP_RET_ERRNO | EPERM);
        ret(SECCOMP_RET_ALLOW);
        break;
      case Rule::kNoNewUser:
        load(argument(0));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1));
        ret(SECCOMP_RET_ERRNO | EPERM);
        ret(SECCOMP_RET_ALLOW);
        break;
      case Rule::kNoSuchCall:
        ret(SECCOMP_RET_ERRNO | ENOSYS);
        break;
      case Rule::kNoAccess:
        ret(SECCOMP_RET_ERRNO | EACCES);
        break;
      case Rule::kNotSupported:
        ret(SECCOMP_RET_ERRNO | EOPNOTSUPP);
        break;
      case Rule::kNoPreallocation:
        // The request is an unsigned int: its low half is all the kernel reads.
        load(argument(1));
        for (std::size_t i = 0; i < std::size(kPreallocationRequests); ++i) {
          const auto toRefusal = static_cast<std::uint8_t>(std::size(kPreallocationRequests) - i);
          filter.push_back(
              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPreallocationRequests[i], toRefusal, 0));
        }
        ret(SECCOMP_RET_ALLOW);
        ret(SECCOMP_RET_ERRNO | EOPNOTSUPP);
        break;
    }
  }
  for (const Jump& jump : jumps) {
    const std::size_t to =
        jump.target == kToAllow ? allow : blocks[static_cast<std::size_t>(jump.target)];
    // A conditional jump reaches at most 255 instructions on: a longer one is a fault here.
    if (to - jump.at - 1 > 255) throw std::logic_error("seccomp filter jump too long");
    (jump.whenTrue ? filter[jump.at].jt : filter[jump.at].jf) =
        static_cast<std::uint8_t>(to - jump.at - 1);
  }
#endif
  return filter;
}

}  // namespace tessor::sandbox
