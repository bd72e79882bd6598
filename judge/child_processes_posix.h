#pragma once

// The judge's children as the kernel lists them: whether any is left, reaping the dead ones, and
// the children of the judge or of any process, which the sweep of a turn's leftovers walks.

#include <sys/types.h>

#include <vector>

namespace tessor {

// True while the process has any child, dead or alive. One call, so a turn that leaves nothing
// behind costs nothing more.
bool haveChildren();

void reapDeadChildren();

// Opens the kernel's list of the calling thread's children now, at the judge's start, before
// any file of the match, so that the sweep has its descriptor whatever the limit of open files.
void openChildrenList();

// The children of the calling thread, which, with one thread, are all the process has: an orphan
// goes to the first live thread of its subreaper. A process that died a moment ago may still be
// among them; signalling its zombie does no harm.
std::vector<pid_t> listChildren();

// The children of any process, from each of its threads' lists. Sets complete to false when they
// could not be read for want of a descriptor (a helper can lower the judge's limit of open files);
// a process that has gone has none.
std::vector<pid_t> childrenOf(pid_t pid, bool& complete);

// Whether the child has exited (or is not a child): it is left unreaped.
bool childExited(pid_t pid);

}  // namespace tessor
