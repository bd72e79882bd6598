#pragma once

// The judge's children and their children, as the kernel lists them: what the sweep of a
// command's leftover processes walks.

#include <sys/types.h>

#include <vector>

namespace tessor {

// True while the process has any child, dead or alive. One call, so a turn that leaves nothing
// behind costs nothing more.
bool haveChildren();
void reapDeadChildren();

// The kernel's list of the calling thread's children, kept open from the judge's start so that a
// helper that lowers the judge's limit of open files cannot blind the sweep. A forked copy of the
// process, or another thread, opens its own. -1 when it cannot be opened.
int childrenListDescriptor();

// The children of the calling thread, which, with one thread, are all the process has: an orphan
// goes to the first live thread of its subreaper. A process that died a moment ago may still be
// among them; signalling its zombie does no harm.
std::vector<pid_t> listChildren();

// The children of any process, from each of its threads' lists. Sets complete to false when they
// could not be read for want of a descriptor (a helper can lower the judge's limit of open files);
// a process that has gone has none.
std::vector<pid_t> childrenOf(pid_t pid, bool& complete);

// Whether the child `pid` has ended (or is no child of this process's), without reaping it.
bool childExited(pid_t pid);

}  // namespace tessor
