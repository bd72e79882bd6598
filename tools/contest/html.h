#pragma once

// The contest's pages are built of these: one escaping function for every text that goes into
// a page, and the frame every page shares (its style, its menu, the log-out form).

#include <optional>
#include <string>
#include <string_view>

#include "tools/common/html_text.h"
#include "tools/contest/accounts.h"

namespace tessor::contest {

using tessor::escapeHtml;  // every text that goes into a page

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
