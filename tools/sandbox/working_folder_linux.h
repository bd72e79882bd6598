#pragma once

#include <sys/types.h>

#include <string>

namespace tessor::sandbox {

// The working folder is the player's own in the box: a root caller's player owns it through the
// idmapped mount, and any player may change its modes and its ACL (chmod 0777 .). Whoever can reach
// it outside could then read and write in it during the turn (an accomplice writing the answer)
// and after it (swapping the kept record for a FIFO). It is out of everyone else's reach only
// inside a folder that nobody but the caller may pass through, which the player cannot change:
// one of root's or the caller's, with no x for its group and others (0700, or 0750 with an ACL
// whose mask has no x). The player sees no folder above the working one, and a folder it is shown
// besides (its program's) is read-only.
//
// Why a root caller's working folder can be reached by other users, or empty when one of the
// folders above it is closed so. A caller that is not root runs its player under its own ids, in a
// folder of its own: whom it lets in is its own choice.
std::string refuseReachableWorkingFolder(const std::string& folder);

// The modes and the ACL of the working folder itself, taken before a run and put back after it, so
// that a folder the tournament keeps is as open after the match as it was before the first turn.
class WorkingFolderModes {
 public:
  // Those of the current folder, the judge's and the launcher's.
  WorkingFolderModes();
  // Puts them back on the current folder where the run changed them.
  void restore() const;

 private:
  bool known_ = false;
  mode_t mode_ = 0;
  std::string accessAcl_;   // empty: none
  std::string defaultAcl_;  // empty: none
};

}  // namespace tessor::sandbox
