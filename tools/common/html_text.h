#pragma once

// Text put into an HTML page: the one escaping every page of the tools uses (the replay page, the
// leaderboards, the contest server's pages).

#include <string>
#include <string_view>

namespace tessor {

// Text for an element or a quoted attribute: &, <, >, " and ' as entities. Every value that did
// not come from the program's own literals goes through it.
std::string escapeHtml(std::string_view text);

}  // namespace tessor
