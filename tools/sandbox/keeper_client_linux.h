#pragma once

// The launcher's side of a keeper (keeper_linux.h): finding its match slot's keeper, and handing
// a turn over to it while passing on the judge's signals to stop it.

#include "common/unique_fd.h"
#include "tools/sandbox/keeper_messages_linux.h"

namespace tessor::sandbox {

// The keeper that kKeeperVariable names, connected, when it is one: a socket in kKeeperFolder
// (root's, open to nobody else) whose listener is root's, is the process the name says (its pid
// and start time) and a child of one of this launcher's ancestors. None otherwise, and for a
// launcher that is not root: the launcher then runs the turn itself.
UniqueFd connectToKeeper();

struct KeeperTurn {
  // kRefused: the keeper did not take the turn (another match's, or it could not be asked), and
  // the launcher runs it itself; nothing of the turn has run. kGone: the keeper ended during the
  // turn; its box has been ended too, and the working folder's answer removed.
  enum class Kind { kRefused, kGone, kAnswered } kind = Kind::kRefused;
  KeeperAnswer answer;
};

// Sends the request, passes on SIGTERM, SIGINT and SIGHUP while the turn runs, and returns how
// it went. Those signals stay blocked once the keeper has taken the turn, as a launcher's own turn
// leaves them (its exit status tells the signal).
KeeperTurn playTurnInKeeper(int keeper, const KeeperRequest& request);

}  // namespace tessor::sandbox
