#include "tools/replay/replay_page.h"

#include <cctype>
#include <sstream>

#include "common/match_endings.h"
#include "common/runtime_exception.h"
#include "tools/common/html_text.h"
#include "tools/replay/page_template.h"

namespace tessor {
namespace {

// The template's places for the page's own text: {{NAME}}.
constexpr std::string_view kPlaceholderStart = "{{";
constexpr std::string_view kPlaceholderEnd = "}}";
constexpr std::string_view kBackLinkText = "&larr; Poradi turnaje";

// Besides what JSON itself needs, '<', '>' and '&' are escaped so that no text of the data (a file
// name holding "</script>", say) can end the script element the data sits in or open a comment
// there, and U+2028 and U+2029, which end a line in older script engines.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9") {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// One character per cell in the array's row-by-row order. This works only while a cell is a single
// digit; the record's cells are 1 to 6.
std::string boardDigits(const std::array<std::uint8_t, kCellCount>& cells) {
  std::string digits;
  for (const std::uint8_t cell : cells) digits += static_cast<char>('0' + cell);
  return digits;
}

// The move as the record writes it, column before row in each cell, 1-based.
std::string moveText(const Move& move) {
  std::ostringstream text;
  // Adding 1 also promotes the small integers to int, so they print as numbers and not as
  // characters. Columns {0, 0} with rows {0, 1} give "1 1 1 2".
  text << move.cols[0] + 1 << ' ' << move.rows[0] + 1 << ' ' << move.cols[1] + 1 << ' '
       << move.rows[1] + 1;
  return text.str();
}

// The keys are written for every turn, with null for a part the record lacks, so an unfinished
// last turn has the same shape as the others.
void appendTurn(std::string& out, const RecordTurn& turn) {
  out += "{\"left\":" + std::to_string(turn.movesLeft) + ",\"board\":\"" + boardDigits(turn.cells) +
         "\",\"ms\":";
  out += turn.elapsedMs ? std::to_string(*turn.elapsedMs) : "null";
  out += ",\"move\":";
  if (turn.move) {
    const Move& m = *turn.move;
    out += "[" + std::to_string(m.cols[0] + 1) + "," + std::to_string(m.rows[0] + 1) + "," +
           std::to_string(m.cols[1] + 1) + "," + std::to_string(m.rows[1] + 1) + "]";
  } else {
    out += "null";
  }
  out += ",\"points\":";
  out += turn.points ? std::to_string(turn.points->move) : "null";
  out += ",\"total\":";
  out += turn.points ? std::to_string(turn.points->total) : "null";
  out += "}";
}

// The badge of an ending the record shows for certain is the catalogue's label of its class. Two
// ends have a badge of their own, since the record alone cannot tell which ending it was: a turn
// without a move (no vystup.txt, or a bad answer line) and a record that stops after a complete
// turn for no reason it shows.
std::string label(EndingClass endingClass) { return std::string(badgeOf(endingClass)); }

// Appended to the endings of unfinished turns, where the record shows which step is missing but
// not the judge's message.
const char* unfinishedNote() {
  return " Presne hlaseni soudce je jen v jeho vypisu na obrazovku, zaznam ho neobsahuje.";
}

}  // namespace

MatchEnding describeEnding(const ReplayInput& input) {
  const std::vector<RecordTurn>& turns = input.record.turns;
  const RecordEnd end = recordEnd(input.record);
  // The reader refuses such a record; a page built from one by hand still says what it holds.
  if (end == RecordEnd::kNoTurn) return {"noTurn", "bez tahu", "Zaznam neobsahuje zadny tah."};
  const RecordTurn& last = turns.back();
  const std::string turnNumber = std::to_string(turns.size());
  switch (end) {
    case RecordEnd::kNoTurn:
      break;
    case RecordEnd::kCompleteTurn:
      if (last.movesLeft == 1) {
        return {"allMoves", label(EndingClass::kMovesUsedUp),
                "Odehrany byly vsechny tahy zapasu (" + turnNumber +
                    "), body celkem: " + std::to_string(last.points->total) + "."};
      }
      if (input.replayed && !input.replayed->validMoveLeft) {
        return {
            "noValidMove", label(EndingClass::kNoValidMoves),
            "Po tahu " + turnNumber +
                " nezbyl na plose zadny platny tah, zapas proto skoncil drive, nez dosly tahy."};
      }
      return {"stopped", "konec bez duvodu",
              "Zaznam konci po tahu " + turnNumber + ", ale pocet tahu do konce hry byl jeste " +
                  std::to_string(last.movesLeft - 1) + ". Proc zapas skoncil, zaznam neuvadi" +
                  (input.boardFileGiven
                       ? std::string(": na plose platne tahy zbyvaly.")
                       : std::string("; se souborem plochy (-b) by stranka poznala, zda na plose "
                                     "nezbyl zadny platny tah."))};
    case RecordEnd::kNoTime:
      return {"noTime", label(EndingClass::kTimeLimit),
              "Tah " + turnNumber +
                  " nebyl dokoncen: zaznam konci plochou pred tahem a neuvadi cas programu. "
                  "Program tedy neskoncil do " +
                  std::to_string(kTimeLimitMs) + " ms, nebo byl soudce prerusen." +
                  unfinishedNote()};
    case RecordEnd::kNoMove:
      return {"noMove", "bez tahu",
              "Tah " + turnNumber + " nebyl dokoncen: program dobehl za " +
                  std::to_string(*last.elapsedMs) +
                  " ms, ale zaznam neuvadi zadny tah. Soudce tedy z odpovedi programu nenacetl "
                  "platny tah (soubor vystup.txt chybel, nebo mel chybny radek)." +
                  unfinishedNote()};
    case RecordEnd::kMoveNotApplied:
      return {"moveNotApplied", label(EndingClass::kIllegalMove),
              "Tah " + turnNumber + " nebyl dokoncen: program vratil tah " + moveText(*last.move) +
                  ", ale zaznam za nej neuvadi body. Soudce tento tah neprovedl." +
                  unfinishedNote()};
  }
  return {};
}

std::string replayDataJson(const ReplayInput& input) {
  const MatchEnding ending = describeEnding(input);
  std::string out = "{\"title\":";
  appendJsonString(out, input.title);
  out += ",\"timeLimitMs\":" + std::to_string(kTimeLimitMs) + ",\"turns\":[";
  for (std::size_t i = 0; i < input.record.turns.size(); ++i) {
    if (i > 0) out += ",\n";
    appendTurn(out, input.record.turns[i]);
  }
  out += "],\"finalBoard\":";
  if (input.replayed) {
    out += "\"" + boardDigits(input.replayed->cells) + "\"";
  } else {
    out += "null";
  }
  out += ",\"output\":";
  if (input.playerOutputGiven) {
    out += "{\"note\":";
    appendJsonString(out, input.playerOutputNote);
    out += ",\"turns\":[";
    for (std::size_t i = 0; i < input.playerOutput.size(); ++i) {
      if (i > 0) out += ",\n";
      out += "{\"text\":";
      appendJsonString(out, input.playerOutput[i].text);
      out += ",\"note\":";
      appendJsonString(out, input.playerOutput[i].note);
      out += "}";
    }
    out += "]}";
  } else {
    out += "null";
  }
  out += ",\"ending\":{\"kind\":";
  appendJsonString(out, ending.kind);
  out += ",\"label\":";
  appendJsonString(out, ending.label);
  out += ",\"text\":";
  appendJsonString(out, ending.text);
  out += "}}";
  return out;
}

bool isPlainLink(std::string_view link) {
  for (const char c : link) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  // A scheme is what comes before the first ':' when no '/', '?' or '#' comes first.
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || link.find_first_of("/?#") < colon) return true;
  std::string scheme(link.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

// The template is filled in one pass over its own text, so that nothing put into the page (a
// title holding "{{REPLAY_DATA}}", say) is ever read as a place to fill.
std::string renderReplayPage(const ReplayInput& input) {
  const std::string_view page = replayPageTemplate();
  const std::string backLink = input.backLink.empty()
                                   ? std::string()
                                   : "<p class=\"back\"><a id=\"back-link\" href=\"" +
                                         escapeHtml(input.backLink) + "\">" +
                                         std::string(kBackLinkText) + "</a></p>";
  std::string html;
  html.reserve(page.size() + input.record.turns.size() * 128);
  bool dataPlaced = false;
  std::size_t from = 0;
  for (std::size_t at = page.find(kPlaceholderStart); at != std::string_view::npos;
       at = page.find(kPlaceholderStart, from)) {
    const std::size_t end = page.find(kPlaceholderEnd, at);
    if (end == std::string_view::npos) break;
    const std::string_view name = page.substr(at + 2, end - at - 2);
    html += page.substr(from, at - from);
    if (name == "REPLAY_DATA") {
      html += replayDataJson(input);
      dataPlaced = true;
    } else if (name == "PAGE_TITLE") {
      html += escapeHtml(input.title);
    } else if (name == "BACK_LINK") {
      html += backLink;
    } else {
      throw RuntimeException("Sablona stranky obsahuje nezname misto {{" + std::string(name) +
                             "}}!");
    }
    from = end + kPlaceholderEnd.size();
  }
  if (!dataPlaced) throw RuntimeException("Sablona stranky neobsahuje misto pro data zapasu!");
  html += page.substr(from);
  return html;
}

}  // namespace tessor
