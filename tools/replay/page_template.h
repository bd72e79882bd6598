#pragma once

#include <string_view>

namespace tessor {

// The replay page with the placeholder {{REPLAY_DATA}} where the match data goes. Its text is
// replay_page.html, embedded by the build.
std::string_view replayPageTemplate();

}  // namespace tessor
