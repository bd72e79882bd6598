#pragma once

// The contest's pages are built of these: one escaping function for every text that goes into
// a page, and the frame every page shares (its style, its menu, the log-out form).

#include <optional>
#include <string>
#include <string_view>

#include "tools/contest/accounts.h"

namespace tessor::contest {

// Text for an element or a quoted attribute: &, <, >, " and ' as entities. Every value that did
// not come from this program's own literals goes through it.
std::string escapeHtml(std::string_view text);

// The hidden field of a form with the session's CSRF token.
std::string csrfField(std::string_view token);

struct PageFrame {
  std::string title;
  std::optional<Session> session;  // none: not logged in
  int refreshSeconds = 0;          // a status page that reloads itself while jobs wait
  // Where it reloads: empty for its own address. A form's answer reloads its page's address, not
  // the form's, which takes no GET.
  std::string refreshTo;
};

// The whole page: the leaderboard's look, the menu for the account, then the body.
std::string framedPage(const PageFrame& frame, const std::string& body);

}  // namespace tessor::contest
