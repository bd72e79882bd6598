// tessor_replay: turns a match record into one self-contained HTML page that replays the match.
//
//   tessor_replay ZAZNAM [-b SOUBOR_PLOCHY] [-o STRANKA] [--title TEXT] [--back-link ADRESA]
//
// With the board file the page also shows the board after the last move, and every turn of the
// record is checked against the game's rules. Without -o the page goes beside the record, with the
// extension .html. The tournament names each page by its player and board and links it back to
// the leaderboard.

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
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/tool_main.h"
#include "tools/common/whole_file.h"
#include "tools/replay/board_replay.h"
#include "tools/replay/replay_page.h"

namespace {

constexpr char kToolName[] = "tessor_replay";
constexpr int kExitWritten = 0;
constexpr int kExitCannotReadOrWrite = 1;

constexpr char kUsage[] =
    "Pouziti: tessor_replay zaznam.txt [-b soubor_plochy] [-o stranka.html] [--title TEXT]\n"
    "                      [--back-link ADRESA]\n"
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
};

struct OptionsParse {
  Options options;
  std::string error;  // empty when the arguments were accepted
};

OptionsParse parseOptions(const std::vector<std::string>& arguments) {
  static const tessor::OptionTable table = {
      {},
      {"-b", "--board", "-o", "--output", "--title", "--back-link"},
      tessor::PlainWords::kCollected};
  OptionsParse parse;
  Options& options = parse.options;
  const tessor::ParsedCommandLine parsed = tessor::parseCommandLine(
      arguments, table,
      [&options](const std::string& option, const std::optional<std::string>& value) {
        if (value->empty()) return tessor::emptyValueMessage(option);
        if (option == "-b" || option == "--board") {
          options.boardFile = *value;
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
