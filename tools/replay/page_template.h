#pragma once

// The replay page's HTML, embedded into the program by the build.

#include <string_view>

namespace tessor {

// The replay page with the placeholder {{REPLAY_DATA}} where the match data goes. Its text is
// replay_page.html, embedded by the build.
std::string_view replayPageTemplate();

}  // namespace tessor
