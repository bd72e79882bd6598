// The players' system call filter, run by a small classic-BPF interpreter on the data the kernel
// hands it (seccomp_data): the answer for each call that matters, and the shape every filter the
// kernel accepts must have.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/falloc.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/sandbox/syscall_filter_linux.h"

namespace {

using tessor::sandbox::playerSyscallFilter;

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#endif

// Runs the filter as the kernel would: loads of the data's 32-bit words, jumps, returns.
std::uint32_t run(const std::vector<sock_filter>& filter, int call,
                  const std::array<std::uint64_t, 6>& args = {}, std::uint32_t arch = kNativeArch) {
  seccomp_data data{};
  data.nr = call;
  data.arch = arch;
  for (std::size_t i = 0; i < args.size(); ++i) data.args[i] = args[i];
  std::uint32_t accumulator = 0;
  for (std::size_t at = 0; at < filter.size();) {
    const sock_filter& step = filter[at];
    switch (BPF_CLASS(step.code)) {
      case BPF_LD: {
        EXPECT_EQ(step.code, BPF_LD | BPF_W | BPF_ABS);
        EXPECT_LE(step.k + sizeof accumulator, sizeof data);
        // k is a byte offset into seccomp_data: 0 is the call number, 4 the architecture and 16
        // the first argument. An argument has 64 bits, so one load sees half of it; on a
        // little-endian machine the low half comes first.
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&data) + step.k,
                    sizeof accumulator);
        ++at;
        break;
      }
      case BPF_RET:
        return step.k;
      case BPF_JMP: {
        bool taken = false;
        switch (BPF_OP(step.code)) {
          case BPF_JEQ:
            taken = accumulator == step.k;
            break;
          case BPF_JGT:
            taken = accumulator > step.k;
            break;
          case BPF_JGE:
            taken = accumulator >= step.k;
            break;
          case BPF_JSET:
            taken = (accumulator & step.k) != 0;
            break;
          default:
            ADD_FAILURE() << "jump " << step.code;
            return 0;
        }
        // Distances count from the next instruction: at 10, a jt of 2 leads to 13 and a jf of 0 to
        // 11. They are unsigned, so a jump only goes forward and the loop has to end.
        at += 1 + (taken ? step.jt : step.jf);
        break;
      }
      default:
        ADD_FAILURE() << "instruction " << step.code;
        return 0;
    }
  }
  ADD_FAILURE() << "ran off the end";
  return 0;
}

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kNotPermitted = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | ENOSYS;
constexpr std::uint32_t kNoAccess = SECCOMP_RET_ERRNO | EACCES;
constexpr std::uint32_t kNotSupported = SECCOMP_RET_ERRNO | EOPNOTSUPP;

TEST(SyscallFilter, EveryPathEndsInAnAnswerWithinTheProgram) {
  const std::vector<sock_filter> filter = playerSyscallFilter();
  ASSERT_FALSE(filter.empty());
  ASSERT_LE(filter.size(), 4096u) << "the kernel's bound";
  for (std::size_t at = 0; at < filter.size(); ++at) {
    if (BPF_CLASS(filter[at].code) != BPF_JMP) continue;
    // The last valid index is size - 1. In a program of 100 instructions, a jump at 97 may skip 1
    // and land on 99, but not 2.
    EXPECT_LT(at + 1 + filter[at].jt, filter.size()) << at;
    EXPECT_LT(at + 1 + filter[at].jf, filter.size()) << at;
  }
  EXPECT_EQ(BPF_CLASS(filter.back().code), BPF_RET);
}

TEST(SyscallFilter, AnswersEachCallItLooksAt) {
  const std::vector<sock_filter> filter = playerSyscallFilter();
  constexpr std::uint64_t kSetuid = S_ISUID | 0755;
  constexpr std::uint64_t kSetgid = S_ISGID | 0775;
  struct Case {
    const char* what;
    int call;
    std::array<std::uint64_t, 6> args;
    std::uint32_t answer;
  };
  const std::vector<Case> cases = {
    {"read", SYS_read, {}, kAllow},
    {"write", SYS_write, {}, kAllow},
    {"execve", SYS_execve, {}, kAllow},
    {"exit_group", SYS_exit_group, {}, kAllow},
    {"fchmod plain", SYS_fchmod, {3, 0644}, kAllow},
    {"fchmod setuid", SYS_fchmod, {3, kSetuid}, kNotPermitted},
    {"fchmodat setgid", SYS_fchmodat, {0, 0, kSetgid}, kNotPermitted},
    {"fchmodat plain", SYS_fchmodat, {0, 0, 0755}, kAllow},
    {"fchmodat2 setuid", 452, {0, 0, kSetuid}, kNotPermitted},
    {"mkdirat setgid", SYS_mkdirat, {0, 0, kSetgid}, kNotPermitted},
    {"mknodat setuid", SYS_mknodat, {0, 0, kSetuid}, kNotPermitted},
    // openat reads a mode only when it makes a file: without O_CREAT or O_TMPFILE the
    // register holds whatever it held.
    {"openat read, stray mode bits", SYS_openat, {0, 0, O_RDONLY, kSetuid}, kAllow},
    {"openat directory, stray mode bits", SYS_openat, {0, 0, O_DIRECTORY, kSetuid}, kAllow},
    {"openat create plain", SYS_openat, {0, 0, O_CREAT | O_WRONLY, 0644}, kAllow},
    {"openat create setuid", SYS_openat, {0, 0, O_CREAT | O_WRONLY, kSetuid}, kNotPermitted},
    {"openat tmpfile setgid", SYS_openat, {0, 0, O_TMPFILE | O_WRONLY, kSetgid}, kNotPermitted},
#if defined(__x86_64__)
    {"chmod setuid", SYS_chmod, {0, kSetuid}, kNotPermitted},
    {"chmod plain", SYS_chmod, {0, 0644}, kAllow},
    {"open create setuid", SYS_open, {0, O_CREAT, kSetuid}, kNotPermitted},
    {"open read, stray mode bits", SYS_open, {0, O_RDONLY, kSetuid}, kAllow},
    {"creat setgid", SYS_creat, {0, kSetgid}, kNotPermitted},
    {"mkdir setgid", SYS_mkdir, {0, kSetgid}, kNotPermitted},
    {"mknod setuid", SYS_mknod, {0, kSetuid}, kNotPermitted},
#endif
    {"clone plain", SYS_clone, {CLONE_VM | SIGCHLD}, kAllow},
    {"clone new user namespace", SYS_clone, {CLONE_NEWUSER | SIGCHLD}, kNotPermitted},
    {"unshare new user namespace", SYS_unshare, {CLONE_NEWUSER | CLONE_NEWNS}, kNotPermitted},
    {"unshare files", SYS_unshare, {CLONE_FILES}, kAllow},
    {"clone3", SYS_clone3, {}, kNoSuchCall},
    {"openat2", SYS_openat2, {}, kNoSuchCall},
    {"io_uring_setup", SYS_io_uring_setup, {}, kNoSuchCall},
    {"add_key", SYS_add_key, {}, kNoSuchCall},
    {"keyctl", SYS_keyctl, {}, kNoSuchCall},
    {"shmget", SYS_shmget, {}, kNoSuchCall},
    {"shmat", SYS_shmat, {}, kNoSuchCall},
    {"semget", SYS_semget, {}, kNoSuchCall},
    {"semtimedop", SYS_semtimedop, {}, kNoSuchCall},
    {"msgget", SYS_msgget, {}, kNoSuchCall},
    {"msgrcv", SYS_msgrcv, {}, kNoSuchCall},
    {"mq_open", SYS_mq_open, {}, kNoSuchCall},
    {"mq_getsetattr", SYS_mq_getsetattr, {}, kNoSuchCall},
    {"socket", SYS_socket, {}, kNoAccess},
    {"socketpair", SYS_socketpair, {}, kNoAccess},
    {"fallocate keeping the size",
     SYS_fallocate,
     {3, FALLOC_FL_KEEP_SIZE, 0, 1u << 30},
     kNotSupported},
    {"fallocate plain", SYS_fallocate, {3, 0, 0, 1u << 20}, kNotSupported},
    {"ioctl FS_IOC_RESVSP", SYS_ioctl, {3, 0x40305828}, kNotSupported},
    {"ioctl FS_IOC_RESVSP64", SYS_ioctl, {3, 0x4030582a}, kNotSupported},
    {"ioctl FS_IOC_ZERO_RANGE", SYS_ioctl, {3, 0x40305839}, kNotSupported},
    {"ioctl FS_IOC_RESVSP64, high half set", SYS_ioctl, {3, 0xffffffff4030582aull}, kNotSupported},
    {"ioctl TCGETS", SYS_ioctl, {1, 0x5401}, kAllow},
    {"ioctl FIONREAD", SYS_ioctl, {0, 0x541b}, kAllow},
  };
  for (const Case& c : cases) EXPECT_EQ(run(filter, c.call, c.args), c.answer) << c.what;
}

// Around each call the filter looks at, the numbers next to it are allowed: the search must not
// stretch a rule over its neighbours.
TEST(SyscallFilter, TheNeighboursOfEachRuleAreAllowed) {
  const std::vector<sock_filter> filter = playerSyscallFilter();
  std::vector<int> looked;
  for (int call = 0; call < 600; ++call) {
    // Every argument holds what each rule refuses.
    constexpr std::uint64_t kRefused = O_CREAT | S_ISUID | CLONE_NEWUSER;
    // All six registers hold the same bits, so a rule finds its flag in whichever one it reads.
    // openat needs two of them together to be refused: O_CREAT in the flags and the set-user-ID
    // bit in the mode.
    const std::array<std::uint64_t, 6> args = {kRefused, kRefused, kRefused,
                                               kRefused, kRefused, kRefused};
    if (run(filter, call, args) != kAllow) looked.push_back(call);
  }
  for (const int call : looked) {
    for (const int neighbour : {call - 1, call + 1}) {
      // A neighbour that was refused in the first pass has a rule of its own and is skipped; the
      // others run again with zero arguments. Call 0 has no lower neighbour, so -1 is left out.
      const bool alsoLooked = std::find(looked.begin(), looked.end(), neighbour) != looked.end();
      if (!alsoLooked && neighbour >= 0) {
        EXPECT_EQ(run(filter, neighbour), kAllow) << neighbour;
      }
    }
  }
  // With an empty list the loop above would pass without checking anything; this lower bound rules
  // that out.
  EXPECT_GE(looked.size(), 30u);
}

TEST(SyscallFilter, OtherArchitecturesAndX32CallsAreRefused) {
  const std::vector<sock_filter> filter = playerSyscallFilter();
  // The same number means different calls on different architectures (0 is read on x86-64 but not
  // on i386), so a foreign architecture has to be refused whatever the number is.
  EXPECT_EQ(run(filter, SYS_read, {}, AUDIT_ARCH_I386), SECCOMP_RET_KILL_PROCESS);
#if defined(__x86_64__)
  // x32 calls arrive with the x86-64 architecture value and this bit set in the number, so a check
  // of the architecture alone would let them through.
  constexpr int kX32 = 0x40000000;
  EXPECT_EQ(run(filter, kX32 + SYS_read), kNoSuchCall);
  EXPECT_EQ(run(filter, kX32 + SYS_socket), kNoSuchCall);
#endif
}

}  // namespace
