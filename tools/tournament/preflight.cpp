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

std::string preflightComplaint(const Player& player, std::string_view judgeOutput,
                               std::string_view stderrText) {
  const std::optional<JudgeReport> report = parseJudgeReport(judgeOutput);
  std::string why;
  if (!report) {
    why = "rozhodci neskoncil zpravou o vysledku";
  } else if (classifyEndMessage(report->endMessage) == EndingClass::kNoAnswer) {
    why = report->endMessage;
  } else {
    return "";
  }
  std::string complaint =
      "Hrac '" + player.name + "' (" + player.origin + ") neodpovedel ve zkusebnim tahu: " + why;
  const std::string firstLine = firstLineOf(stderrText);
  complaint += firstLine.empty() ? " Jeho chybovy vystup je prazdny."
                                 : " Chybovy vystup: '" + firstLine + "'.";
  complaint += " Prikaz: " + player.command;
  return complaint;
}

std::vector<std::string> runPreflight(const Plan& plan, const std::vector<std::size_t>& players,
                                      const fs::path& judge, int parallel) {
  const Board* tryBoard = preflightBoard(plan);
  if (players.empty() || tryBoard == nullptr) return {};
  TryFolder scratch;
  const fs::path board = scratch.path() / "board.txt";
  writeFileAtomically(board, tryBoard->bytes);
  std::vector<ChildJob> jobs;
  for (const std::size_t p : players) {
    const fs::path dir = scratch.path() / plan.players[p].name;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) throw RuntimeException("Nelze vytvorit slozku '" + dir.string() + "'!");
    // One turn, as the first turn of a real match: the same judge, the same command.
    jobs.push_back({{judge.string(), board.string(), "1", plan.players[p].command},
                    dir,
                    dir / "report.txt",
                    dir / "stderr.txt"});
  }
  const std::vector<int> statuses = runChildJobs(jobs, parallel);
  std::vector<std::string> complaints;
  for (std::size_t i = 0; i < players.size(); ++i) {
    const Player& player = plan.players[players[i]];
    std::string out;
    std::string err;
    std::error_code error;
    // The judge's output lies in the player's folder too: a FIFO there is no report.
    out = readWholeFile(jobs[i].stdoutFile, FileKind::kRegularNotLink).value_or("");
    err = readStartOf(jobs[i].stderrFile);
    (void)statuses;  // the report tells everything: a judge killed midway leaves none
    const std::string complaint = preflightComplaint(player, out, err);
    if (!complaint.empty()) complaints.push_back(complaint);
  }
  return complaints;
}

std::string preflightRefusal(std::size_t failedPlayers) {
  return "Turnaj nezacal: " + std::to_string(failedPlayers) +
         (failedPlayers == 1 ? " hrac neodpovedel" : " hracu neodpovedelo") +
         " ve zkusebnim tahu. Prikaz kazdeho hrace spousti rozhodci pres /bin/sh -c ve slozce "
         "zapasu: programy zadejte absolutni cestou, pres {here} nebo z PATH. Opravte prikazy, "
         "nebo zkousku preskocte volbou --no-preflight.";
}

std::string readStartOf(const fs::path& file, std::size_t most) {
  // A file of the judge's folder, which a player may have replaced: a FIFO would hold the tool up
  // for ever, a link would show anything.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return "";
  std::string bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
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
