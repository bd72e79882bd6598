// The player's guide lists every ending of a match in three tables (the two ends of a played-out
// match, the player's errors, the set-up's errors). They are held here to the catalogue: every
// text the guide shows is the catalogue's, in its table by who caused it, in the catalogue's order,
// and every ending the judge can reach is shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/match_endings.h"

namespace {

using tessor::EndingCause;
using tessor::EndingChannel;
using tessor::EndingEntry;
using tessor::EndingKind;

std::string readDoc(const std::string& path) {
  std::ifstream in(TESSOR_SOURCE_DIR "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string readGuide() { return readDoc("docs/writing-a-player.md"); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The texts between backticks in the first cell of each row of the table that follows the line
// holding the caption.
std::vector<std::string> firstCellTexts(const std::vector<std::string>& lines,
                                        const std::string& caption) {
  std::size_t at = 0;
  while (at < lines.size() && lines[at].find(caption) == std::string::npos) ++at;
  while (at < lines.size() && !lines[at].starts_with('|')) ++at;
  std::vector<std::string> texts;
  for (at += 2; at < lines.size() && lines[at].starts_with('|'); ++at) {
    const std::string cell = lines[at].substr(1, lines[at].find(" | ") - 1);
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
      const std::size_t close = cell.find('`', open + 1);
      texts.push_back(cell.substr(open + 1, close - open - 1));
      open = cell.find('`', close + 1);
    }
  }
  return texts;
}

// The text as the guide shows it: each field by its name, "{N}" as N.
std::string guideForm(const EndingEntry& entry) {
  std::string text;
  for (const char ch : entry.text) {
    if (ch != '{' && ch != '}') text += ch;
  }
  return text;
}

// The entries of one cause that the guide must show, in the catalogue's order.
std::vector<std::string> expectedTexts(EndingCause cause) {
  std::vector<std::string> texts;
  for (const EndingEntry& entry : tessor::endingCatalogue()) {
    // The judge's answer reader refuses a move off the board before the rules see it.
    if (entry.kind == EndingKind::kMoveOffBoard) continue;
    if (entry.cause == cause && entry.channel == EndingChannel::kReport) {
      texts.push_back(guideForm(entry));
    }
  }
  return texts;
}

TEST(GuideEndings, TheGuidesTablesAreTheCataloguesByCause) {
  const std::vector<std::string> lines = linesOf(readGuide());
  ASSERT_FALSE(lines.empty());

  std::vector<std::string> played = expectedTexts(EndingCause::kNone);
  played.emplace_back(tessor::kErrorEndPrefix);
  EXPECT_EQ(firstCellTexts(lines, "## How a match ends"), played);
  EXPECT_EQ(firstCellTexts(lines, "Errors caused by the player"),
            expectedTexts(EndingCause::kPlayer));
  EXPECT_EQ(firstCellTexts(lines, "Errors of the set-up"), expectedTexts(EndingCause::kSetUp));
}

TEST(GuideEndings, TheGuideNamesTheMessagesBeforeAMatch) {
  // Prose wraps lines: compare with every run of white space as one space.
  std::string guide;
  for (const char ch : readGuide()) {
    const bool space = ch == ' ' || ch == '\n';
    if (!space || (!guide.empty() && guide.back() != ' ')) guide += space ? ' ' : ch;
  }
  for (const EndingEntry& entry : tessor::endingCatalogue()) {
    if (entry.channel != EndingChannel::kStandardError) continue;
    EXPECT_NE(guide.find("`" + std::string(entry.text)), std::string::npos) << entry.text;
  }
}

// The organiser's table of ending classes: each class's CSV code, its mark and its legend, as the
// catalogue gives them, in the catalogue's order.
TEST(GuideEndings, TheOrganisersTableOfClassesIsTheCatalogues) {
  const std::string caption = "| `ending` | mark | in the leaderboard |";
  std::vector<std::string> lines;
  for (const char* doc : {"README.md", "docs/organiser-guide.md"}) {
    lines = linesOf(readDoc(doc));
    if (std::find(lines.begin(), lines.end(), caption + " the judge's end message |") !=
        lines.end()) {
      break;
    }
    lines.clear();
  }
  ASSERT_FALSE(lines.empty()) << "no document holds the table " << caption;
  auto row = std::find_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.starts_with(caption); });
  row += 2;  // past the caption and the rule
  for (const tessor::EndingClassEntry& entry : tessor::endingClasses()) {
    ASSERT_NE(row, lines.end());
    const std::string mark = entry.mark.empty() ? "none" : std::string(entry.mark);
    const std::string expected = "| `" + std::string(entry.csvCode) + "` | " + mark + " | " +
                                 std::string(entry.legend) + " | ";
    EXPECT_TRUE(row->starts_with(expected)) << *row << "\nexpected to start with " << expected;
    ++row;
  }
  EXPECT_TRUE(row == lines.end() || !row->starts_with("|")) << "a row past the classes: " << *row;
}

}  // namespace
