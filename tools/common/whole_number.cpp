/*
 * Reads unsigned decimal numbers strictly, digit by digit, and words the refusal that names the
 * option and its allowed range.
 */
#include "tools/common/whole_number.h"

namespace tessor {

std::optional<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t least,
                                              std::uint64_t most) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Checked before multiplying, since unsigned overflow would wrap unseen: at
    // 1844674407370955161 a further 5 still fits 64 bits, a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < least || value > most) return std::nullopt;
  return value;
}

std::string wholeNumberMessage(std::string_view what, const std::string& option,
                               const std::string& text, std::uint64_t least, std::uint64_t most) {
  return std::string(what) + " '" + text + "' (volba " + option + ") neni cele cislo " +
         std::to_string(least) + " az " + std::to_string(most) + "!";
}

}  // namespace tessor
