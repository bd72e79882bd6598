#include "tools/replay/player_output.h"

#include <algorithm>
#include <cstdint>

namespace tessor {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// The length of the UTF-8 sequence at the front of text, or 0 when it is not one (an overlong
// form, a surrogate, past U+10FFFF, or cut off).
std::size_t utf8Length(std::string_view text, char32_t& code) {
  const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  code = (code << 6) | (at(1) & 0x3f);
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
    code = (code << 6) | (at(i) & 0x3f);
  }
  return length;
}

// Characters that a browser would obey instead of showing: the bidi controls that reorder what
// follows, the marks of direction, the line and paragraph separators and the byte order mark.
bool hiddenCharacter(char32_t code) {
  return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x200e || code == 0x200f || code == 0x2028 || code == 0x2029 || code == 0xfeff;
}

// At most `most` bytes from the front of text, not ending inside a UTF-8 sequence.
std::string_view frontOf(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t end = most;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80;
       ++back) {
    --end;
  }
  return text.substr(0, end);
}

std::string bytesText(std::size_t bytes) { return std::to_string(bytes) + " B"; }

void addNote(TurnOutput& output, const std::string& note) {
  if (!output.note.empty()) output.note += ' ';
  output.note += note;
}

// Shows a turn's bytes within the turn's bound and what is left of the page's.
void showBytes(TurnOutput& output, std::string_view printed, std::size_t& pageLeft) {
  const std::size_t most = std::min(kMostShownTurnOutputBytes, pageLeft);
  const std::string_view shown = frontOf(printed, most);
  output.text = visibleOutput(shown);
  pageLeft -= shown.size();
  if (shown.size() == printed.size()) return;
  if (most == kMostShownTurnOutputBytes) {
    addNote(output, "Vystup zkracen: hrac v tomto tahu vypsal " + bytesText(printed.size()) +
                        ", ukazan je jen zacatek (nejvyse " + bytesText(kMostShownTurnOutputBytes) +
                        " na tah).");
  } else {
    addNote(output, "Vystup zkracen: hrac v tomto tahu vypsal " + bytesText(printed.size()) +
                        ", ale stranka ukazuje nejvyse " + bytesText(kMostShownOutputBytes) +
                        " vystupu ze vsech tahu dohromady.");
  }
}

}  // namespace

std::string visibleOutput(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto byte = static_cast<unsigned char>(bytes.front());
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
        appendByte(shown, byte);
      } else {
        shown += static_cast<char>(byte);
      }
      bytes.remove_prefix(1);
      continue;
    }
    char32_t code = 0;
    const std::size_t length = utf8Length(bytes, code);
    if (length == 0) {
      appendByte(shown, byte);
      bytes.remove_prefix(1);
      continue;
    }
    if (code <= 0x9f) {
      // A C1 control, written byte by byte as the pre-flight's quote writes it.
      for (std::size_t i = 0; i < length; ++i)
        appendByte(shown, static_cast<unsigned char>(bytes[i]));
    } else if (hiddenCharacter(code)) {
      shown += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(code >> shift) & 0xf];
    } else {
      shown += bytes.substr(0, length);
    }
    bytes.remove_prefix(length);
  }
  return shown;
}

std::vector<TurnOutput> cutPlayerLog(std::string_view log, const std::vector<SandboxRun>& runs,
                                     std::size_t turnCount) {
  std::vector<TurnOutput> outputs(turnCount);
  const auto logSize = static_cast<std::int64_t>(log.size());
  std::size_t pageLeft = kMostShownOutputBytes;
  // Where the last turn given bytes ended: nothing before it is ever another turn's.
  std::int64_t taken = 0;
  // Whether the log after `taken` is known to be the next run's: every run so far said where its
  // output lies.
  bool boundaryKnown = true;
  const std::size_t measured = std::min(runs.size(), turnCount);
  for (std::size_t i = 0; i < measured; ++i) {
    const SandboxRun& run = runs[i];
    TurnOutput& output = outputs[i];
    if (run.logFrom < 0 || run.logTo < 0) {
      boundaryKnown = false;
      output.note =
          "Sandbox tohoto tahu neuvedl, kde v zaznamu vystupu hrace lezi jeho vystup "
          "(starsi verze tessor_sandbox).";
      continue;
    }
    if (run.logFrom < taken || run.logTo < run.logFrom || run.logTo > logSize) {
      // A forged or damaged line: its range may hold another turn's bytes, so none of it shows,
      // and nothing up to either of its ends goes to a later turn.
      boundaryKnown = false;
      taken = std::max(taken, std::min(std::max(run.logFrom, run.logTo), logSize));
      output.note =
          "Udaje sandboxu o vystupu tohoto tahu nesedi se zaznamem vystupu hrace (soubor je "
          "poskozeny), vystup se proto neukazuje.";
      continue;
    }
    boundaryKnown = true;
    taken = run.logTo;
    const std::string_view printed = log.substr(static_cast<std::size_t>(run.logFrom),
                                                static_cast<std::size_t>(run.logTo - run.logFrom));
    showBytes(output, printed, pageLeft);
    if (run.logFull) {
      addNote(output, printed.empty()
                          ? "Zaznam vystupu hrace byl uz plny: co hrac v tomto tahu vypsal, se "
                            "nezaznamenalo."
                          : "Vystup zkracen: zaznam vystupu hrace dosahl sve meze, co hrac v tomto "
                            "tahu vypsal dal, se nezaznamenalo.");
    }
  }
  if (measured < turnCount) {
    TurnOutput& next = outputs[measured];
    if (boundaryKnown) {
      showBytes(next, log.substr(static_cast<std::size_t>(taken)), pageLeft);
      addNote(next,
              "Sandbox o tomto tahu nezapsal mereni (beh byl ukoncen): ukazan je zbytek "
              "zaznamu vystupu hrace.");
    } else {
      next.note = "Sandbox o tomto tahu nezapsal mereni, vystup tahu proto neni znamy.";
    }
    for (std::size_t i = measured + 1; i < turnCount; ++i) {
      outputs[i].note = "Sandbox o tomto tahu nezapsal mereni, vystup tahu proto neni znamy.";
    }
  }
  return outputs;
}

}  // namespace tessor
