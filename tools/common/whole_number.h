// Whole numbers given on a tool's command line or in its own files.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tessor {

// A number of decimal digits only, from `least` to `most`; none for anything else. A sign, spaces
// or a base prefix are more likely a slip than intent, and std::stoull would quietly wrap "-1" to
// the largest number.
std::optional<std::uint64_t> parseWholeNumber(
    std::string_view text, std::uint64_t least = 0,
    std::uint64_t most = std::numeric_limits<std::uint64_t>::max());

// "WHAT 'TEXT' (volba OPTION) neni cele cislo LEAST az MOST!", for an option's number that
// parseWholeNumber refused.
std::string wholeNumberMessage(std::string_view what, const std::string& option,
                               const std::string& text, std::uint64_t least, std::uint64_t most);

}  // namespace tessor
