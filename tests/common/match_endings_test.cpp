#include "common/match_endings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/runtime_exception.h"

namespace {

using tessor::EndingCause;
using tessor::EndingChannel;
using tessor::EndingClass;
using tessor::EndingEntry;
using tessor::EndingKind;

// A value for each field of a text, of the kind the judge fills in.
std::string sampleText(const EndingEntry& entry) {
  const std::string_view t = entry.text;
  std::string values[3] = {"12", "3", "x"};
  std::size_t fields = 0;
  // Adds one for each opening brace, and the count picks the call below: a text with one field
  // gets "12" alone, one with two gets "12" and "3".
  for (const char ch : t) fields += ch == '{';
  switch (fields) {
    case 0:
      return tessor::endingText(entry.kind);
    case 1:
      return tessor::endingText(entry.kind, {values[0]});
    case 2:
      return tessor::endingText(entry.kind, {values[0], values[1]});
    default:
      return tessor::endingText(entry.kind, {values[0], values[1], values[2]});
  }
}

TEST(MatchEndings, FieldsAreFilledInOrderAndRawBytesStayAsTheyAre) {
  EXPECT_EQ(tessor::endingText(EndingKind::kRefillBadCharacter, {"12", "1", "x"}),
            "Sloupec 12 radku 1 popisu doplnovacich kamenu obsahuje neplatny znak 'x'!");
  EXPECT_EQ(tessor::endingText(EndingKind::kTimeLimit, {"5001"}),
            "Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: 5001ms!");
  // Braces inside a value come out as they went in: a filled-in value is not searched for fields
  // again.
  EXPECT_EQ(tessor::endingText(EndingKind::kBoardFileUnopenable, {"{a}.txt"}),
            "Nelze nacist soubor '{a}.txt' s herni plochou!");
  // The view below is given its length of one, because a NUL taken as a C string would be an empty
  // value.
  const char nul = '\0';
  const tessor::RuntimeException error(EndingKind::kBoardBadCharacter,
                                       {"5", "1", std::string_view(&nul, 1)});
  // The comparison reads what() as a C string and ends at the NUL, so whatever follows that byte
  // is not seen.
  EXPECT_STREQ(error.what(), "Sloupec 5 radku 1 hraci plochy obsahuje neplatny znak '");
  EXPECT_EQ(error.kind(), EndingKind::kBoardBadCharacter);
  EXPECT_EQ(tessor::RuntimeException("Nelze vytvorit slozku 'x'!").kind(), EndingKind::kUnlisted);
}

// Each text is told apart from every other: the tournament classifies the judge's report so.
TEST(MatchEndings, EveryTextIsRecognisedAsItsOwnKind) {
  for (const EndingEntry& entry : tessor::endingCatalogue()) {
    if (entry.channel == EndingChannel::kNowhere) continue;
    const std::string text = sampleText(entry);
    EXPECT_EQ(tessor::kindOfText(text), entry.kind) << text;
    const std::string endMessage = tessor::endMessageOf(entry.kind, text);
    // Only an ending of the report channel may be read back from an end message; the same wrapping
    // around a standard error text must not be recognised.
    const EndingKind expected =
        entry.channel == EndingChannel::kReport ? entry.kind : EndingKind::kUnlisted;
    EXPECT_EQ(tessor::kindOfEndMessage(endMessage), expected) << endMessage;
    // The report parser finds the end message by this start.
    if (entry.channel == EndingChannel::kReport) {
      EXPECT_TRUE(endMessage.starts_with("Hra byla ukoncena")) << endMessage;
    }
  }
  // A bad NUL byte cuts the message short where the byte belongs.
  EXPECT_EQ(tessor::kindOfEndMessage(std::string(tessor::kErrorEndPrefix) +
                                     "Sloupec 5 radku 1 hraci plochy obsahuje neplatny znak '"),
            EndingKind::kBoardBadCharacter);
  for (const std::string text :
       {"", "Hra byla ukoncena.", "Hra byla ukoncena z duvodu chyby: Neco jineho!",
        "Hra byla ukoncena z duvodu chyby: Chybejici radek cislo 3 pri nacitani!",
        "Nelze nacist radek s popisem tahu!"}) {
    EXPECT_EQ(tessor::kindOfEndMessage(text), EndingKind::kUnlisted) << text;
  }
}

// A known text is known only whole: with anything in front of it or after it, it is another
// program's message (a tool's own error that quotes one of the judge's, say).
TEST(MatchEndings, AKnownTextWithMoreAroundItIsUnlisted) {
  for (const EndingEntry& entry : tessor::endingCatalogue()) {
    if (entry.channel == EndingChannel::kNowhere) continue;
    const std::string text = sampleText(entry);
    for (const std::string& longer : {"Chyba: " + text, " " + text, text + " 2x"}) {
      EXPECT_EQ(tessor::kindOfText(longer), EndingKind::kUnlisted) << longer;
      EXPECT_EQ(tessor::kindOfEndMessage(std::string(tessor::kErrorEndPrefix) + longer),
                EndingKind::kUnlisted)
          << longer;
    }
  }
}

// Who caused an ending decides its class: the tables count only the player's own errors against
// the player.
TEST(MatchEndings, CauseAndClassAgree) {
  const std::set<EndingClass> playerClasses = {EndingClass::kTimeLimit, EndingClass::kNoAnswer,
                                               EndingClass::kBadAnswer, EndingClass::kIllegalMove};
  std::set<EndingClass> seen;
  for (const EndingEntry& entry : tessor::endingCatalogue()) {
    seen.insert(entry.endingClass);
    switch (entry.cause) {
      case EndingCause::kNone:
        EXPECT_FALSE(tessor::isError(entry.endingClass)) << entry.text;
        break;
      case EndingCause::kPlayer:
        EXPECT_TRUE(playerClasses.contains(entry.endingClass)) << entry.text;
        break;
      case EndingCause::kSetUp:
        EXPECT_EQ(entry.endingClass, EndingClass::kOtherError) << entry.text;
        break;
    }
  }
  // A class that no entry of the catalogue uses would leave the set too small.
  EXPECT_EQ(seen.size(), tessor::kEndingClassCount);
  for (const EndingClass endingClass : seen) {
    EXPECT_EQ(tessor::isPlayersError(endingClass), playerClasses.contains(endingClass))
        << tessor::csvCodeOf(endingClass);
  }
}

TEST(MatchEndings, TheTournamentsCodesStay) {
  const std::vector<std::pair<EndingClass, std::string_view>> codes = {
      {EndingClass::kMovesUsedUp, "moves_used_up"}, {EndingClass::kNoValidMoves, "no_valid_moves"},
      {EndingClass::kTimeLimit, "time_limit"},      {EndingClass::kNoAnswer, "no_answer"},
      {EndingClass::kBadAnswer, "bad_answer"},      {EndingClass::kIllegalMove, "illegal_move"},
      {EndingClass::kOtherError, "other_error"}};
  for (const auto& [endingClass, code] : codes) {
    EXPECT_EQ(tessor::csvCodeOf(endingClass), code);
  }
}

}  // namespace
