// tessor_replay: turns a match record into one self-contained HTML page that replays the match.
//
//   tessor_replay ZAZNAM [-b SOUBOR_PLOCHY] [-o STRANKA] [--title TEXT] [--back-link ADRESA]
//                 [--player-log player-log.txt --sandbox-meta sandbox-meta.txt]
//
// With the board file the page also shows the board after the last move, and every turn of the
// record is checked against the game's rules. Without -o the page goes beside the record, with the
// extension .html. The tournament names each page by its player and board and links it back to
// the leaderboard. With the sandbox's log and figures the page shows beside each move what the
// player printed while choosing it.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#ifdef TESSOR_COMPRESSED_RECORDS
#include "files/compressed_file.h"
#endif
#include "files/match_record.h"
#include "files/sandbox_run_file.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/tool_main.h"
#include "tools/common/whole_file.h"
#include "tools/replay/board_replay.h"
#include "tools/replay/player_output.h"
#include "tools/replay/replay_page.h"

namespace {

constexpr char kToolName[] = "tessor_replay";
constexpr int kExitWritten = 0;
constexpr int kExitCannotReadOrWrite = 1;

constexpr char kUsage[] =
    "Pouziti: tessor_replay zaznam.txt [-b soubor_plochy] [-o stranka.html] [--title TEXT]\n"
    "                      [--back-link ADRESA]\n"
    "                      [--player-log SOUBOR --sandbox-meta SOUBOR]\n"
    "Ze zaznamu zapasu (zaznam.txt od tessor_judge, nebo zaznam.txt.gz z turnaje) udela jednu\n"
    "samostatnou stranku HTML, ktera zapas prehraje tah po tahu.\n"
    "\n"
    "  -b, --board SOUBOR     soubor plochy zapasu: stranka ukaze i plochu po poslednim tahu\n"
    "                         a kazdy tah zaznamu se overi podle pravidel hry\n"
    "  -o, --output STRANKA   kam stranku zapsat (vychozi: vedle zaznamu, s priponou .html)\n"
    "  --title TEXT           titulek a nadpis stranky (vychozi: Zapas a jmeno souboru\n"
    "                         se zaznamem)\n"
    "  --back-link ADRESA     odkaz \"Poradi turnaje\" v zahlavi stranky: relativni adresa\n"
    "                         (../../../leaderboard.html) nebo adresa http(s)\n"
    "  --player-log SOUBOR    vystup hrace ze sandboxu (player-log.txt, tessor_sandbox --log)\n"
    "  --sandbox-meta SOUBOR  mereni sandboxu (sandbox-meta.txt, tessor_sandbox --meta);\n"
    "                         s obema soubory stranka u kazdeho tahu ukaze, co hrac v tom\n"
    "                         tahu vypsal\n"
    "  -h, --help             vypsat tuto napovedu\n"
    "\n"
    "Navratovy kod: 0 po zapsani stranky, 1 kdyz zaznam nebo plochu nelze nacist ci stranku\n"
    "zapsat, 2 pri chybne volbe.\n";

struct Options {
  bool help = false;
  std::string recordFile;
  std::optional<std::string> boardFile;
  std::string pageFile;
  std::optional<std::string> title;
  std::string backLink;
  std::string playerLogFile;  // both or neither
  std::string sandboxMetaFile;
};

struct OptionsParse {
  Options options;
  std::string error;  // empty when the arguments were accepted
};

OptionsParse parseOptions(const std::vector<std::string>& arguments) {
  static const tessor::OptionTable table = {{},
                                            {"-b", "--board", "-o", "--output", "--title",
                                             "--back-link", "--player-log", "--sandbox-meta"},
                                            tessor::PlainWords::kCollected};
  OptionsParse parse;
  Options& options = parse.options;
  const tessor::ParsedCommandLine parsed = tessor::parseCommandLine(
      arguments, table,
      [&options](const std::string& option, const std::optional<std::string>& value) {
        if (value->empty()) return tessor::emptyValueMessage(option);
        if (option == "-b" || option == "--board") {
          options.boardFile = *value;
        } else if (option == "--player-log") {
          options.playerLogFile = *value;
        } else if (option == "--sandbox-meta") {
          options.sandboxMetaFile = *value;
        } else if (option == "--title") {
          options.title = *value;
        } else if (option == "--back-link") {
          if (!tessor::isPlainLink(*value)) {
            return "Odkaz '" + *value +
                   "' neni relativni adresa ani adresa http(s), na stranku nepatri!";
          }
          options.backLink = *value;
        } else {
          options.pageFile = *value;
        }
        return std::string();
      });
  options.help = parsed.help;
  parse.error = parsed.error;
  if (parsed.help || !parse.error.empty()) return parse;
  if (parsed.words.empty()) {
    parse.error = "Chybi soubor se zaznamem zapasu!";
    return parse;
  }
  if (parsed.words.size() > 1) {
    parse.error = "Zaznam zapasu muze byt jen jeden, '" + parsed.words[1] + "' je navic!";
    return parse;
  }
  if (options.playerLogFile.empty() != options.sandboxMetaFile.empty()) {
    parse.error =
        "Volby --player-log a --sandbox-meta patri k sobe: vystup hrace se deli na tahy podle "
        "mereni sandboxu!";
    return parse;
  }
  options.recordFile = parsed.words[0];
  if (options.pageFile.empty()) {
    std::filesystem::path page(options.recordFile);
    // zaznam.txt.gz, a record kept compressed, gives zaznam.html as zaznam.txt does.
    if (page.extension() == ".gz") page.replace_extension();
    options.pageFile = page.replace_extension(".html").string();
  }
  return parse;
}

std::string readRecordFile(const std::string& fileName) {
  std::string bytes =
      tessor::readInputFile(fileName, tessor::kMostRecordFileBytes,
                            "Nelze nacist soubor '" + fileName + "' se zaznamem zapasu!");
#ifdef TESSOR_COMPRESSED_RECORDS
  // A tournament may keep its records gzipped (--compress-records); a record is never binary.
  if (tessor::looksCompressed(bytes))
    return tessor::decompressBytes(bytes, tessor::kMostRecordFileBytes, fileName);
#endif
  return bytes;
}

// The sandbox's log and figures are the program's own files, beside the match's: neither is
// followed through a link. A log that cannot be read costs the page its output, not the page.
void addPlayerOutput(const Options& options, tessor::ReplayInput& input) {
  input.playerOutputGiven = true;
  try {
    const std::string log = tessor::readInputFile(
        options.playerLogFile, tessor::kMostPlayerLogBytes,
        "Nelze nacist soubor '" + options.playerLogFile + "' s vystupem hrace!",
        tessor::FinalLink::kRefuse);
    const std::string meta = tessor::readInputFile(
        options.sandboxMetaFile, tessor::kMostSandboxMetaBytes,
        "Nelze nacist soubor '" + options.sandboxMetaFile + "' s merenim sandboxu!",
        tessor::FinalLink::kRefuse);
    input.playerOutput =
        tessor::cutPlayerLog(log, tessor::parseSandboxRuns(meta), input.record.turns.size());
  } catch (const tessor::RuntimeException& error) {
    input.playerOutputNote = std::string("Vystup hrace nelze ukazat. ") + error.what();
    std::cerr << kToolName << ": " << input.playerOutputNote << std::endl;
  }
}

// The page is written beside its final name and renamed into place only when complete, so a
// failed run leaves no half page behind and an older page stays as it was.
void writePageFile(const std::string& fileName, const std::string& html) {
  if (!tessor::tryWriteFileAtomically(fileName, html)) {
    throw tessor::RuntimeException("Nelze zapsat stranku do souboru '" + fileName + "'!");
  }
}

int writeReplayPage(const Options& options) {
  std::vector<tessor::NamedInput> inputs = {{options.recordFile, "zaznam zapasu"}};
  if (options.boardFile) inputs.push_back({*options.boardFile, "soubor plochy"});
  if (!options.playerLogFile.empty()) {
    inputs.push_back({options.playerLogFile, "vystup hrace"});
    inputs.push_back({options.sandboxMetaFile, "mereni sandboxu"});
  }
  tessor::refuseOutputOverInput(options.pageFile, "-o", inputs);
  tessor::ReplayInput input;
  input.title = options.title.value_or(
      "Zapas " + std::filesystem::path(options.recordFile).filename().string());
  input.backLink = options.backLink;
  input.record = tessor::parseMatchRecord(readRecordFile(options.recordFile), options.recordFile);
  if (options.boardFile) {
    input.boardFileGiven = true;
    input.replayed =
        tessor::replayWithBoardFile(input.record, tessor::loadBoardFile(*options.boardFile),
                                    options.recordFile, *options.boardFile);
  }
  if (!options.playerLogFile.empty()) addPlayerOutput(options, input);
  writePageFile(options.pageFile, tessor::renderReplayPage(input));
  std::cout << "Stranka zapasu zapsana do '" << options.pageFile
            << "' (tahu v zaznamu: " << input.record.turns.size() << ", "
            << tessor::describeEnding(input).label << ")." << std::endl;
  return kExitWritten;
}

}  // namespace

int main(int argc, char* argv[]) {
  return tessor::runTool(kToolName, kExitCannotReadOrWrite, [&] {
    const OptionsParse parse = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.error.empty()) return tessor::refuseCommandLine(kToolName, parse.error);
    if (parse.options.help) return tessor::showUsage(kUsage);
    return writeReplayPage(parse.options);
  });
}
