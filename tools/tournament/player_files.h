#pragma once

// What a finished match keeps of its folder: the tournament's own files, and of the player's
// files nothing, or one archive.

#include <string>
#include <vector>

namespace tessor::tournament {

// The shell step of a job line that, run in the match folder once the judge has ended, leaves
// there only the regular files named in kept (the record, the report, the standard error, the
// sandbox's figures) and, with pack, an archive of everything else. Whatever a player left is
// otherwise gone: a .git folder whose core.fsmonitor names a command would run it in the
// organiser's git status, a link would lead the organiser's tools elsewhere. Nothing is followed:
// find and rm never follow a link, tar stores one as a link and a FIFO or a device as such,
// without opening it; the folders' modes are restored first, so that a folder the player closed
// can be packed and removed.
std::string tidyStep(const std::vector<std::string>& kept, bool pack);

}  // namespace tessor::tournament
