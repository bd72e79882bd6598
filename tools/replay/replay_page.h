#pragma once

// A match record as one self-contained HTML page that replays the match.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/match_record.h"
#include "tools/replay/board_replay.h"
#include "tools/replay/player_output.h"

namespace tessor {

// Everything a replay page shows.
struct ReplayInput {
  std::string title;     // the page's title and heading: "Zapas" and the record's file name, or
                         // what tessor_replay --title says ("Zapas cpp na plose seed-3")
  std::string backLink;  // where a link back leads (the tournament's leaderboard); empty: none
  MatchRecord record;
  bool boardFileGiven = false;
  std::optional<ReplayedEnd> replayed;  // from the board file, when the last turn was scored
  // What the player printed on each turn (cutPlayerLog), when the page was given the sandbox's
  // log and figures; without them the page shows no output at all.
  bool playerOutputGiven = false;
  std::vector<TurnOutput> playerOutput;
  std::string playerOutputNote;  // why the output cannot be shown (the files unreadable), or empty
};

// How the page tells the end of the match. The judge's own end message never reaches the record,
// so the text says only what follows from the record (and the board file): which part of the last
// turn is missing, never why in the judge's words.
struct MatchEnding {
  std::string kind;   // a fixed name the page styles by: allMoves, noValidMove, stopped, noTime,
                      // noMove, moveNotApplied
  std::string label;  // a few words for the badge: the catalogue's for the class of ending the
                      // record shows (common/match_endings.h)
  std::string text;   // the sentence under the board
};

MatchEnding describeEnding(const ReplayInput& input);

// Whether `link` may go into the page as a link back: a relative address or one of http(s).
// Another scheme (javascript:, data:) would run or show something of its own when clicked.
bool isPlainLink(std::string_view link);

// The match as the JSON object the page script reads.
std::string replayDataJson(const ReplayInput& input);

// The whole self-contained page: markup, style, script and data in one file.
std::string renderReplayPage(const ReplayInput& input);

}  // namespace tessor
