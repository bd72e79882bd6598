#include "common/match_endings.h"

#include <array>
#include <cstddef>

#include "common/constants.h"

namespace tessor {
namespace {

using enum EndingKind;
using Cause = EndingCause;
using Class = EndingClass;
using Channel = EndingChannel;

// The texts spell these numbers out.
static_assert(kBoardSize == 8 && kMinRefillLength == 8, "the board file texts say 8");
static_assert(kTimeLimitMs == 5000, "the time-limit text says 5 vterin");
static_assert(kMaxCascadePasses == 1000, "the cascade text says 1000");

// Every text here is compared byte for byte by the programs that read the judge's output (the
// tournament, contest scripts, the players' own test harnesses): a text changes only together
// with all of them.
constexpr std::array kCatalogue = {
    EndingEntry{kMovesUsedUp, Cause::kNone, Class::kMovesUsedUp, Channel::kReport,
                "Hra byla ukoncena po vycerpani poctu tahu."},
    EndingEntry{kNoValidMoves, Cause::kNone, Class::kNoValidMoves, Channel::kReport,
                "Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy."},
    // "zvolenoho" is a typo of "zvoleneho" that stays: it is the text players and scripts have
    // always matched.
    EndingEntry{kTimeLimit, Cause::kPlayer, Class::kTimeLimit, Channel::kReport,
                "Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: {…}ms!"},
    EndingEntry{kNoAnswerFile, Cause::kPlayer, Class::kNoAnswer, Channel::kReport,
                "Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!"},
    EndingEntry{kAnswerUnreadable, Cause::kPlayer, Class::kBadAnswer, Channel::kReport,
                "Nelze nacist radek s popisem tahu!"},
    EndingEntry{kAnswerNotFourNumbers, Cause::kPlayer, Class::kBadAnswer, Channel::kReport,
                "Radek s popisem tahu neobsahuje 4 kladna cisla!"},
    EndingEntry{kAnswerMoreThanFourNumbers, Cause::kPlayer, Class::kBadAnswer, Channel::kReport,
                "Radek s popisem tahu obsahuje vice nez 4 cisla!"},
    EndingEntry{kAnswerBadRow, Cause::kPlayer, Class::kBadAnswer, Channel::kReport,
                "Popis tahu obsahuje neplatnou souradnici radku '{N}'!"},
    EndingEntry{kAnswerBadColumn, Cause::kPlayer, Class::kBadAnswer, Channel::kReport,
                "Popis tahu obsahuje neplatnou souradnici sloupce '{N}'!"},
    EndingEntry{kNoTriple, Cause::kPlayer, Class::kIllegalMove, Channel::kReport,
                "Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!"},
    // The judge's answer reader refuses such a move first; players that call the rules library
    // themselves meet this one.
    EndingEntry{kMoveOffBoard, Cause::kPlayer, Class::kIllegalMove, Channel::kReport,
                "Souradnice zvoleneho tahu jsou mimo hraci plochu!"},
    // Before the first turn the folder holds no vystup.txt the judge did not remove itself, so
    // one it cannot remove was left there by the player's program in an earlier turn (a
    // directory with files in it, a folder made read-only).
    EndingEntry{kOldAnswerInTheWay, Cause::kPlayer, Class::kBadAnswer, Channel::kReport,
                "Nelze odstranit soubor vystup.txt pred spustenim zvoleneho prikazu!"},
    EndingEntry{kBoardFileUnopenable, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Nelze nacist soubor '{F}' s herni plochou!"},
    EndingEntry{kBoardLineMissing, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Chybejici radek cislo {N} pri nacitani hraci plochy!"},
    EndingEntry{kBoardLineLength, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Radek {N} hraci plochy neobsahuje 8 znaku!"},
    EndingEntry{kBoardBadCharacter, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Sloupec {K} radku {N} hraci plochy obsahuje neplatny znak '{C}'!"},
    EndingEntry{kBoardHasRun, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Nacitana hraci plocha obsahuje stejnobarevne sledy!"},
    EndingEntry{kRefillLineMissing, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Chybejici radek cislo {N} pri nacitani doplnovacich kamenu!"},
    EndingEntry{kRefillLineShort, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Radek {N} popisu doplnovacich kamenu neobsahuje alespon 8 znaku!"},
    EndingEntry{kRefillBadCharacter, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Sloupec {I} radku {N} popisu doplnovacich kamenu obsahuje neplatny znak '{C}'!"},
    // The refill sequences of the board file re-form triples for ever; the player sees only the
    // board, not the sequences, and on such a board many moves would set the cascade off.
    EndingEntry{kEndlessCascade, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Kaskada zvoleneho tahu neskoncila ani po 1000 pruchodech!"},
    EndingEntry{kRecordUnopenable, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Nelze otevrit soubor zaznam.txt pro zapis!"},
    EndingEntry{kAiInputUnopenable, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Nelze otevrit soubor vstup.txt pro zapis!"},
    EndingEntry{kAiInputUnwritable, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Nelze zapsat do souboru vstup.txt!"},
    EndingEntry{kRecordUnwritable, Cause::kSetUp, Class::kOtherError, Channel::kReport,
                "Nelze zapsat do souboru zaznam.txt!"},
    // Names the program by this fixed text, whatever name it was started under.
    EndingEntry{kUsage, Cause::kSetUp, Class::kOtherError, Channel::kStandardError,
                "Pouziti: tessor_judge soubor_plochy pocet_tahu prikaz ke spusteni"},
    // Written with no line end after it, unlike the usage message: scripts that start the judge
    // compare its standard error byte for byte.
    EndingEntry{kMoveCountNotANumber, Cause::kSetUp, Class::kOtherError, Channel::kStandardError,
                "Zadany pocet tahu nelze prevest na cislo!"},
    EndingEntry{kUnlisted, Cause::kSetUp, Class::kOtherError, Channel::kNowhere, ""},
};

constexpr bool inKindOrder() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].kind) != i) return false;
  }
  return true;
}
static_assert(inKindOrder(), "endingEntry looks an entry up by its kind");

constexpr std::array<EndingClassEntry, kEndingClassCount> kClasses = {{
    {Class::kMovesUsedUp, "moves_used_up", "dohrano", "", "vycerpan pocet tahu", "Vycerpane tahy"},
    {Class::kNoValidMoves, "no_valid_moves", "zadny platny tah", "P",
     "nezbyl zadny platny tah, hra skoncila drive", "Bez platneho tahu"},
    {Class::kTimeLimit, "time_limit", "prekrocen cas", "C", "tah trval dele nez 5000 ms", "Cas"},
    {Class::kNoAnswer, "no_answer", "bez odpovedi", "N", "prikaz nevytvoril soubor vystup.txt",
     "Bez odpovedi"},
    {Class::kBadAnswer, "bad_answer", "chybna odpoved", "S", "spatne zapsany tah ve vystup.txt",
     "Spatna odpoved"},
    {Class::kIllegalMove, "illegal_move", "neplatny tah", "X",
     "neplatny tah (nevytvori trojici nebo mimo plochu)", "Neplatny tah"},
    {Class::kOtherError, "other_error", "jina chyba", "E", "jina chyba (ne hrace)", "Jina chyba"},
}};

// A class added without its row leaves a row of zeros here, which these checks refuse.
constexpr bool classesInOrderAndWhole() {
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    const EndingClassEntry& row = kClasses[i];
    if (static_cast<std::size_t>(row.endingClass) != i) return false;
    if (row.csvCode.empty() || row.badge.empty() || row.legend.empty() || row.columnName.empty()) {
      return false;
    }
    // Only the usual end goes without a mark.
    if (row.mark.empty() != (row.endingClass == Class::kMovesUsedUp)) return false;
  }
  return true;
}
static_assert(classesInOrderAndWhole(), "every ending class has its whole row, in class order");

// One piece of a text pattern: fixed text, then a field (none after the last piece).
struct Piece {
  std::string_view fixed;
  std::string_view field;  // the field's name, empty after the last piece
};

// Splits off the fixed text up to the next "{X}" field of the pattern.
Piece nextPiece(std::string_view& pattern) {
  const std::size_t open = pattern.find('{');
  if (open == std::string_view::npos) {
    const Piece last{pattern, {}};
    pattern = {};
    return last;
  }
  const std::size_t close = pattern.find('}', open);
  const Piece piece{pattern.substr(0, open), pattern.substr(open + 1, close - open - 1)};
  pattern.remove_prefix(close + 1);
  return piece;
}

// Whether text has the pattern's form, a field standing for any bytes. A text cut off right where
// a raw byte belongs matches too: the byte was NUL, and what() ends there.
bool matchesPattern(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return false;
  bool first = true;
  while (true) {
    const Piece piece = nextPiece(pattern);
    if (piece.field.empty()) {
      return first ? text == piece.fixed : text.ends_with(piece.fixed);
    }
    if (first) {
      if (!text.starts_with(piece.fixed)) return false;
      text.remove_prefix(piece.fixed.size());
    } else {
      const std::size_t at = text.find(piece.fixed);
      if (at == std::string_view::npos) return false;
      text.remove_prefix(at + piece.fixed.size());
    }
    if (text.empty() && piece.field == "C") return true;
    first = false;
  }
}

}  // namespace

std::span<const EndingEntry> endingCatalogue() { return kCatalogue; }

const EndingEntry& endingEntry(EndingKind kind) {
  return kCatalogue[static_cast<std::size_t>(kind)];
}

std::string endingText(EndingKind kind, std::initializer_list<std::string_view> values) {
  std::string_view pattern = endingEntry(kind).text;
  const std::string_view* value = values.begin();
  std::string text;
  while (!pattern.empty()) {
    const Piece piece = nextPiece(pattern);
    text += piece.fixed;
    if (!piece.field.empty() && value != values.end()) text += *value++;
  }
  return text;
}

EndingKind kindOfText(std::string_view text) {
  for (const EndingEntry& entry : kCatalogue) {
    if (matchesPattern(entry.text, text)) return entry.kind;
  }
  return kUnlisted;
}

EndingKind kindOfEndMessage(std::string_view endMessage) {
  for (const EndingKind kind : {kMovesUsedUp, kNoValidMoves}) {
    if (endMessage == endingEntry(kind).text) return kind;
  }
  if (!endMessage.starts_with(kErrorEndPrefix)) return kUnlisted;
  const EndingKind kind = kindOfText(endMessage.substr(kErrorEndPrefix.size()));
  const EndingEntry& entry = endingEntry(kind);
  return entry.cause != Cause::kNone && entry.channel == Channel::kReport ? kind : kUnlisted;
}

std::string endMessageOf(EndingKind kind, std::string_view errorText) {
  if (endingEntry(kind).cause == Cause::kNone) return std::string(endingEntry(kind).text);
  return std::string(kErrorEndPrefix) + std::string(errorText);
}

bool isError(EndingClass endingClass) {
  return endingClass != Class::kMovesUsedUp && endingClass != Class::kNoValidMoves;
}

bool isPlayersError(EndingClass endingClass) {
  bool any = false;
  for (const EndingEntry& entry : endingCatalogue()) {
    if (entry.endingClass != endingClass) continue;
    if (entry.cause != EndingCause::kPlayer) return false;
    any = true;
  }
  return any;
}

std::span<const EndingClassEntry> endingClasses() { return kClasses; }

const EndingClassEntry& endingClassEntry(EndingClass endingClass) {
  return kClasses[static_cast<std::size_t>(endingClass)];
}

std::string_view csvCodeOf(EndingClass endingClass) {
  return endingClassEntry(endingClass).csvCode;
}

std::string_view badgeOf(EndingClass endingClass) { return endingClassEntry(endingClass).badge; }

}  // namespace tessor
