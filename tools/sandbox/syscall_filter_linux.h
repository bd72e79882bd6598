#pragma once

// The system call filter every player runs under: which calls it may not make, and with which
// arguments.

#include <linux/filter.h>

#include <vector>

namespace tessor::sandbox {

// The player may not make a setuid or setgid file: through the idmapped working folder it would
// belong to the caller on disk, a set-user-ID program of the organiser's for anyone who reaches
// the folder. Every call that sets a file's mode is refused when the mode has either bit; the
// calls whose mode this filter cannot see (openat2, io_uring) are refused outright, and programs
// fall back to the plain calls.
//
// Also refused: a user namespace of its own, the kernel's keyrings, System V IPC and message
// queues, sockets, and room on the disk taken without writing it (fallocate and the
// preallocation ioctls; see the list in the source for why). On other architectures than x86-64
// and arm64 the filter is empty: the box then sets none.
std::vector<sock_filter> playerSyscallFilter();

}  // namespace tessor::sandbox
