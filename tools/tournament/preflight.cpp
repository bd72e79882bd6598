#include "tools/tournament/preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "rules/valid_moves.h"
#include "tools/common/remove_tree.h"
#include "tools/common/text_lines.h"
#include "tools/tournament/child_jobs.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

// The scratch folder of the try, gone afterwards.
class TryFolder {
 public:
  TryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessor-preflight-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw RuntimeException("Nelze vytvorit docasnou slozku pro zkousku hracu!");
    }
    path_ = pattern;
  }
  ~TryFolder() { removeTree(path_); }  // with whatever the players left in it
  TryFolder(const TryFolder&) = delete;
  TryFolder& operator=(const TryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the shells and interpreters print when a command's program is not there.
bool saysNotFound(std::string_view stderrText) {
  for (const std::string_view sign :
       {"not found", "No such file or directory", "Permission denied", "can't open"}) {
    if (stderrText.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

// A board on which the judge runs the player at all: one whose starting position offers a move
// (a match on any other ends before the first turn, and would prove nothing).
bool offersAMove(const Board& board) {
  // Both readers take from the same stream, so the board rows must be read before the refill rows
  // that follow them. A board that either reader refuses with a RuntimeException counts as
  // offering no move instead of stopping the search.
  std::istringstream in(board.bytes, std::ios::binary);
  GameBoard loaded;
  try {
    readBoardRows(loaded, in);
    readRefillRows(loaded, in);
  } catch (const RuntimeException&) {
    return false;
  }
  MoveList moves;
  findValidMoves(loaded, moves);
  return !moves.empty();
}

}  // namespace

// The pointer leads into plan.boards, so it holds only while the plan lives and that vector is not
// changed.
const Board* preflightBoard(const Plan& plan) {
  for (const Board& board : plan.boards) {
    if (offersAMove(board)) return &board;
  }
  return nullptr;
}

std::vector<std::size_t> playersWithMatchesToPlay(const fs::path& root, const Plan& plan,
                                                  const std::vector<std::size_t>& changed) {
  std::vector<std::size_t> players;
  std::error_code error;
  const bool started = fs::exists(root / folder::kPlanFile, error);
  for (std::size_t p = 0; p < plan.players.size(); ++p) {
    // A player is listed if the folder has no plan file yet, if its command changed, or if at
    // least one board lacks a result. The board loop stops at the first such gap. With results on
    // 9 of 10 boards the player is still tried. The indexes come out ascending, in the plan's
    // order.
    bool toPlay = !started;
    for (const std::size_t c : changed) toPlay = toPlay || c == p;
    for (std::size_t b = 0; !toPlay && b < plan.boards.size(); ++b) {
      toPlay = !hasResult(root, plan, {p, b});
    }
    if (toPlay) players.push_back(p);
  }
  return players;
}

// A player's line as the organiser's terminal may show it: every control character (an escape
// sequence could move the cursor, retitle the window or rewrite what is above) as \xHH. The C1
// controls are written in UTF-8 as 0xC2 0x80 to 0xC2 0x9F, and some terminals obey them too.
std::string visible(std::string_view text) {
  std::string shown;
  const auto escaped = [&shown](unsigned char byte) {
    constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xf];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c1) {
      escaped(byte);
      escaped(static_cast<unsigned char>(text[++i]));
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      escaped(byte);
    } else {
      shown += text[i];
    }
  }
  return shown;
}

std::string firstLineOf(std::string_view text) {
  for (const std::string_view line : splitLines(text, CarriageReturn::kDrop)) {
    if (line.find_first_not_of(" \t") != std::string_view::npos) return visible(line);
  }
  return "";
}

namespace {

// A traceback's last lines name the fault; more would not fit the line that quotes them.
constexpr std::size_t kLogExcerptLines = 6;
constexpr std::size_t kLogExcerptBytes = 400;

}  // namespace

std::string logExcerpt(std::string_view log) {
  std::vector<std::string_view> lines;
  for (std::string_view line : splitLines(log, CarriageReturn::kDrop)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos) lines.push_back(line.substr(start));
  }
  const std::size_t first = lines.size() > kLogExcerptLines ? lines.size() - kLogExcerptLines : 0;
  std::string excerpt;
  for (std::size_t i = first; i < lines.size(); ++i) {
    excerpt += (excerpt.empty() ? "" : " | ") + visible(lines[i]);
  }
  if (first > 0) excerpt = "... | " + excerpt;
  if (excerpt.size() > kLogExcerptBytes) {
    excerpt = "..." + excerpt.substr(excerpt.size() - (kLogExcerptBytes - 3));
  }
  return excerpt;
}

std::optional<std::string> preflightReason(std::string_view judgeOutput,
                                           std::string_view stderrText,
                                           std::optional<std::string_view> playerLog) {
  const std::optional<JudgeReport> report = parseJudgeReport(judgeOutput);
  std::string why;
  if (!report) {
    why = "rozhodci neskoncil zpravou o vysledku";
  } else if (classifyEndMessage(report->endMessage) == EndingClass::kNoAnswer) {
    why = report->endMessage;
  } else {
    return std::nullopt;
  }
  const std::string firstLine = firstLineOf(stderrText);
  if (!playerLog) {
    return why + (firstLine.empty() ? " Jeho chybovy vystup je prazdny."
                                    : " Chybovy vystup: '" + firstLine + "'.");
  }
  // In the box the player's output goes to the box's log; the judge's standard error holds only
  // what the sandbox itself says (a program it could not start, a folder it could not show).
  const std::string excerpt = logExcerpt(*playerLog);
  if (!firstLine.empty()) why += " Chybovy vystup: '" + firstLine + "'.";
  if (!excerpt.empty()) {
    why += std::string(" Vystup hrace v sandboxu (") + folder::kPlayerLogFile + "): '" + excerpt +
           "'.";
  }
  if (firstLine.empty() && excerpt.empty()) why += " Jeho vystup v sandboxu je prazdny.";
  return why;
}

std::string preflightComplaint(const Player& player, std::string_view judgeOutput,
                               std::string_view stderrText,
                               std::optional<std::string_view> playerLog) {
  const std::optional<std::string> reason = preflightReason(judgeOutput, stderrText, playerLog);
  if (!reason) return "";
  return "Hrac '" + player.name + "' (" + player.origin +
         ") neodpovedel ve zkusebnim tahu: " + *reason + " Prikaz: " + player.command;
}

std::vector<PreflightFailure> runPreflight(const Plan& plan,
                                           const std::vector<std::size_t>& players,
                                           const fs::path& judge, int parallel) {
  const Board* tryBoard = preflightBoard(plan);
  if (players.empty() || tryBoard == nullptr) return {};
  TryFolder scratch;
  const fs::path board = scratch.path() / "board.txt";
  writeFileAtomically(board, tryBoard->bytes);
  std::vector<ChildJob> jobs;
  for (const std::size_t p : players) {
    // As a match folder: with the sandbox the judge runs in its judge folder, and the box's meta
    // and log files land beside it, each player's apart.
    const fs::path dir = scratch.path() / plan.players[p].name;
    const fs::path judgeDir = plan.judgeFolder.empty() ? dir : dir / plan.judgeFolder;
    std::error_code error;
    fs::create_directories(judgeDir, error);
    if (error) throw RuntimeException("Nelze vytvorit slozku '" + judgeDir.string() + "'!");
    // One turn, as the first turn of a real match: the same judge, the same command.
    jobs.push_back({{judge.string(), board.string(), "1", plan.players[p].command},
                    judgeDir,
                    dir / "report.txt",
                    dir / "stderr.txt"});
  }
  const std::vector<int> statuses = runChildJobs(jobs, parallel);
  std::vector<PreflightFailure> failures;
  for (std::size_t i = 0; i < players.size(); ++i) {
    const Player& player = plan.players[players[i]];
    // The judge's output may lie in the player's folder: a FIFO there is no report.
    const std::string out =
        readWholeFile(jobs[i].stdoutFile, FileKind::kRegularNotLink).value_or("");
    const std::string err = readStartOf(jobs[i].stderrFile);
    (void)statuses;  // the report tells everything: a judge killed midway leaves none
    std::optional<std::string> log;
    if (!plan.judgeFolder.empty()) {
      log = readEndOf(jobs[i].stdoutFile.parent_path() / folder::kPlayerLogFile).value_or("");
    }
    const std::optional<std::string> reason = preflightReason(out, err, log);
    if (!reason) continue;
    failures.push_back({players[i], *reason, preflightComplaint(player, out, err, log)});
  }
  return failures;
}

std::string preflightRefusal(std::size_t failedPlayers) {
  return "Turnaj nezacal: " + std::to_string(failedPlayers) +
         (failedPlayers == 1 ? " hrac neodpovedel" : " hracu neodpovedelo") +
         " ve zkusebnim tahu. Prikaz kazdeho hrace spousti rozhodci pres /bin/sh -c ve slozce "
         "zapasu: programy zadejte absolutni cestou, pres {here} nebo z PATH. Opravte prikazy, "
         "hrace, kteri neodpovedeli, vynechte volbou --drop-failing, nebo zkousku preskocte "
         "volbou --no-preflight.";
}

namespace {

// Up to `most` bytes of a file from `fromEnd` bytes before its end (0: from its start); none when
// it cannot be opened. A file of the judge's folder, which a player may have replaced: a FIFO
// would hold the tool up for ever, a link would show anything.
std::optional<std::string> readPartOf(const fs::path& file, std::size_t most, bool fromEnd) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (fromEnd && size > most) lseek(fd, static_cast<off_t>(size - most), SEEK_SET);
    bytes.resize(most);
    std::size_t filled = 0;
    while (filled < most) {
      const ssize_t got = read(fd, bytes.data() + filled, most - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
  }
  close(fd);
  return bytes;
}

}  // namespace

std::string readStartOf(const fs::path& file, std::size_t most) {
  return readPartOf(file, most, false).value_or("");
}

std::optional<std::string> readEndOf(const fs::path& file, std::size_t most) {
  return readPartOf(file, most, true);
}

std::optional<std::string> MissingCommandWatch::noteMatch(const std::string& player,
                                                          EndingClass ending,
                                                          std::string_view stderrText) {
  Seen& seen = seen_[player];
  seen.matches += 1;
  seen.allNotFound =
      seen.allNotFound && ending == EndingClass::kNoAnswer && saysNotFound(stderrText);
  if (!seen.allNotFound || seen.warned) return std::nullopt;
  seen.warned = true;
  return "Varovani: hrac '" + player + "' zatim ve vsech zapasech (" +
         std::to_string(seen.matches) + ") neodpovedel a jeho chybovy vystup hlasi '" +
         firstLineOf(stderrText) + "': jeho prikaz se asi neda spustit.";
}

}  // namespace tessor::tournament
