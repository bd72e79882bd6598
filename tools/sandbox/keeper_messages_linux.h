#pragma once

// What a launcher and its match slot's keeper say to each other, and where the keeper is found.
//
// How the keeper is found. The tournament's runner (as root, with every player's command going
// through tessor_sandbox) starts one keeper per match slot, `tessor_sandbox --keeper`, which
// listens on a Unix socket of its own in kKeeperFolder, root's alone (mode 0700: nobody else may
// even look at the names), named KEEPERPID-STARTTIME. The runner puts that name, and nothing
// else, into the environment of the slot's job line as kKeeperVariable; the judge passes it on to
// its command, the launcher. A launcher that finds the variable, a folder of root's with no
// access for anyone else and a listening socket there whose peer (SO_PEERCRED) is root's and a
// child of one of the launcher's own ancestors (the runner) hands its turn over to it; anything
// else, and the launcher runs the turn itself as always. The box never sees the folder (it has a
// mount namespace of its own on a tmpfs root), cannot make a socket of any kind (its system call
// filter), and the player's environment is the box's own: no player ever chooses, reaches or
// forges a keeper.
//
// What a request looks like. One SOCK_SEQPACKET message from the launcher carries a Request
// (its umask, processors, nice, scheduling policy and resource limits, its arguments as it got
// them, its whole environment) with the launcher's working folder as a descriptor; the keeper
// answers with a BoxStarted (the box's first process as a pidfd, so that a launcher whose keeper
// dies ends the box, waits for it to go and removes the answer) once the box runs, and with one
// Answer (the run's figures or why it did not run, with the --meta file open), or with a Refusal
// before anything runs (the launcher then runs the turn itself). While the turn runs the launcher
// passes on the judge's signals to stop it, each as a signalfd_siginfo of its own; its end stops
// the turn too.
//
// What the keeper checks (keeper_linux.cpp): the peer is root's, descends from the job line's
// shell that the runner said its slot runs now (its pid and start time), sees the keeper's mount
// namespace and root, and sends its request within 5 s; a peer of another job, an earlier match or
// any other process is refused unread. While a turn runs until its answer, every other launcher
// is refused at once. A launcher under a tracer does not ask (keeper_client_linux.cpp).

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "files/sandbox_run_file.h"
#include "tools/sandbox/proc_stat_linux.h"

namespace tessor::sandbox {

inline constexpr char kKeeperFolder[] = "/run/tessor-sandbox-keepers";
inline constexpr char kKeeperVariable[] = "TESSOR_SANDBOX_KEEPER";

struct KeeperRequest {
  mode_t umask = 022;
  cpu_set_t processors{};  // the launcher's, the player's to run on
  // Its scheduling and limits, which the box gets from the keeper as it would from the launcher.
  int nice = 0;
  int policy = 0;  // with SCHED_RESET_ON_FORK when set
  sched_param priority{};
  rlimit limits[RLIM_NLIMITS]{};
  std::vector<std::string> arguments;    // the launcher's, after its name
  std::vector<std::string> environment;  // NAME=VALUE, the launcher's whole environment
  UniqueFd workingFolder;                // the launcher's current folder, open
};

// How the turn went, as the launcher reports it.
struct KeeperAnswer {
  // The turn was refused before any box was made (a folder others may reach, a missing program
  // folder): `refusal` says why, as the launcher would have said it.
  std::string refusal;
  bool ran = false;
  std::string error;  // why the box was not built or the command not started
  SandboxRun run;
  int stopSignal = 0;
  UniqueFd metaFile;  // --meta, open for appending, or none
};

// One message of `bytes` with the descriptor `fd` (none when negative); false unless all went.
bool sendWithFd(int socket, const std::string& bytes, int fd);
// One whole message and the descriptor it carried (close-on-exec); empty on end or failure.
std::string receiveWithFd(int socket, UniqueFd& fd);

// The messages, each one sendmsg or recvmsg. False when the peer has gone or sent something else.
bool sendRequest(int socket, const KeeperRequest& request);
std::optional<KeeperRequest> receiveRequest(int socket);
bool sendBoxStarted(int socket, int boxPidfd);
// The keeper serves another match (or no launcher of its slot's): the launcher runs the turn
// itself. Reads what the launcher sent to its end (a second at most) before the caller closes the
// socket, which would otherwise reset the launcher before it has read the refusal.
bool sendRefusal(int socket);
bool sendAnswer(int socket, const KeeperAnswer& answer);

// What the launcher gets back: the box's pidfd first, then the answer.
struct KeeperReply {
  enum class Kind { kGone, kRefused, kBoxStarted, kAnswer } kind = Kind::kGone;
  UniqueFd boxPidfd;
  KeeperAnswer answer;
};
KeeperReply receiveReply(int socket);

// A keeper's socket name, KEEPERPID-STARTTIME: digits and one dash, nothing that leads elsewhere.
bool isKeeperName(const std::string& name);

}  // namespace tessor::sandbox
