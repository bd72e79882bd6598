#pragma once

// The catalogue of every way a match can end: its kind, its exact Czech text, who caused it and
// its class in the tournament's tables. The judge renders its messages from here, the tournament
// classifies the judge's report by it, the replay page takes its labels from it, and a test holds
// the player's guide to it.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tessor {

enum class EndingKind : std::uint8_t {
  // The match ran to its end.
  kMovesUsedUp,
  kNoValidMoves,
  // The player's program.
  kTimeLimit,
  kNoAnswerFile,
  kAnswerUnreadable,
  kAnswerNotFourNumbers,
  kAnswerMoreThanFourNumbers,
  kAnswerBadRow,
  kAnswerBadColumn,
  kNoTriple,
  kMoveOffBoard,
  kOldAnswerInTheWay,
  // The set-up: the board file, the working folder, the judge's command line.
  kBoardFileUnopenable,
  kBoardLineMissing,
  kBoardLineLength,
  kBoardBadCharacter,
  kBoardHasRun,
  kRefillLineMissing,
  kRefillLineShort,
  kRefillBadCharacter,
  kEndlessCascade,
  kRecordUnopenable,
  kAiInputUnopenable,
  kAiInputUnwritable,
  kRecordUnwritable,
  kUsage,
  kMoveCountNotANumber,
  // A text this catalogue does not know: a tool's own error, or the output of something else.
  kUnlisted,
};

enum class EndingCause : std::uint8_t {
  kNone,    // the match ran to its end
  kPlayer,  // the player's program did it
  kSetUp,   // the board file, the folder or the command line the judge was given
};

// The class of an ending in the tournament's tables and CSV, in the order of the tables' columns.
// kOtherError stays last: the count follows it, and every class has its row in endingClasses().
enum class EndingClass : std::uint8_t {
  kMovesUsedUp,
  kNoValidMoves,
  kTimeLimit,
  kNoAnswer,
  kBadAnswer,
  kIllegalMove,
  kOtherError,
};
inline constexpr std::size_t kEndingClassCount =
    static_cast<std::size_t>(EndingClass::kOtherError) + 1;

// Where the judge writes the text.
enum class EndingChannel : std::uint8_t {
  kReport,         // the first line of the report, behind kErrorEndPrefix for an error
  kStandardError,  // before any match, with exit status 1 and no report
  kNowhere,        // kUnlisted
};

struct EndingEntry {
  EndingKind kind;
  EndingCause cause;
  EndingClass endingClass;
  EndingChannel channel;
  // The exact text. "{X}" stands for a value the judge fills in (a number, a file name, one raw
  // byte), named as the player's guide names it.
  std::string_view text;
};

// Every entry, in the order of EndingKind (and of the guide's tables).
std::span<const EndingEntry> endingCatalogue();
const EndingEntry& endingEntry(EndingKind kind);

// How a class of endings is shown wherever one is: the tournament's CSV, the replay page's badge,
// the mark of a leaderboard cell with its legend, and the leaderboard's column heading.
struct EndingClassEntry {
  EndingClass endingClass;
  std::string_view csvCode;  // moves_used_up, no_valid_moves, time_limit, ...
  std::string_view badge;    // a few words, the replay page's
  // The letter that marks a cell of the class; empty for the usual end, which has no mark.
  std::string_view mark;
  std::string_view legend;      // what the mark means, for the legend
  std::string_view columnName;  // a column heading of the counts
};

// Every class, in the order of EndingClass.
std::span<const EndingClassEntry> endingClasses();
const EndingClassEntry& endingClassEntry(EndingClass endingClass);

// The first line of the report after an error is this prefix and the error's text.
inline constexpr std::string_view kErrorEndPrefix = "Hra byla ukoncena z duvodu chyby: ";

// The kind's text with its "{X}" fields replaced, in order, by values. A value is copied byte for
// byte, a NUL byte included (what() then stops there, as for any C string).
std::string endingText(EndingKind kind, std::initializer_list<std::string_view> values = {});

// The kind whose text pattern the text matches; kUnlisted when none does.
EndingKind kindOfText(std::string_view text);

// The kind of a report's first line: one of the two ends of a played-out match, or an error
// behind kErrorEndPrefix; kUnlisted for anything else.
EndingKind kindOfEndMessage(std::string_view endMessage);

// The report's first line for an ending: the kind's text, or the prefix and the error's text.
std::string endMessageOf(EndingKind kind, std::string_view errorText);

bool isError(EndingClass endingClass);
// Whether every ending of the class is the player's doing (a time-out, a bad or illegal answer),
// as the tournament counts a player's errors; other_error holds the set-up's.
bool isPlayersError(EndingClass endingClass);
// The class's row's CSV code and badge.
std::string_view csvCodeOf(EndingClass endingClass);
std::string_view badgeOf(EndingClass endingClass);

}  // namespace tessor
