#pragma once

// What both leaderboards, the HTML page and the Markdown, write alike: numbers the Czech way,
// the figures of a standing, the summary and the note on the method.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tournament/plan.h"
#include "tools/tournament/standings.h"

namespace tessor::tournament {

std::string fixed(double value, int decimals);
// Czech writes a decimal comma.
std::string czechNumber(std::string text);
// The mean points per match with a result, with two decimals; "-" for none.
std::string meanPoints(const Standing& standing);
std::string intervalText(const Standing& standing);
// What the paired test says about a player and the next one.
std::string toNextText(const Standing& standing);
std::string msText(const std::optional<std::int64_t>& ms);
std::string memoryText(std::int64_t kib);
std::string cpuText(std::int64_t ms);
bool anySandbox(const std::vector<Standing>& standings);
std::string summaryLine(const Plan& plan, std::size_t resultCount);
extern const char kMethodNote[];
// The section of the players that the run left out (Plan::leftOut), shown only when there are any.
extern const char kLeftOutHeading[];
extern const char kLeftOutNote[];

// The sandbox's columns. The memory figure is the control group's peak charge (memory.peak),
// which counts the pages the player touched and the file cache charged to it, not its resident
// size: the two differ by megabytes either way, so the name says which it is.
extern const char kMemoryColumnName[];
extern const char kMemoryColumnNote[];
extern const char kCpuColumnName[];

// Above this many boards the leaderboard shows the ranking with a summary per player and links
// to a page per player, instead of one table of every match (which would be too big to read or
// even to load quickly).
inline constexpr std::size_t kMostBoardsOnOnePage = 200;
bool usesPlayerPages(const Plan& plan);

}  // namespace tessor::tournament
