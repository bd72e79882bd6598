#pragma once

// results.csv: one line per match.

#include <string>
#include <string_view>
#include <vector>

#include "tools/tournament/match_result.h"

namespace tessor::tournament {

// One field of RFC 4180 CSV: quoted (with doubled quotes) when it holds a comma, a quote or a
// line end, as the end messages do.
std::string csvField(std::string_view text);

// A header line and one line per match: player, board, moves_played, points, ending,
// end_message, slowest_move_ms (empty when the record times no move). Lines end with CR LF.
std::string formatResultsCsv(const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
