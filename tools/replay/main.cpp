// tessor_replay: turns a match record into one self-contained HTML page that replays the match.
//
//   tessor_replay ZAZNAM [-b SOUBOR_PLOCHY] [-o STRANKA]
//
// With the board file the page also shows the board after the last move, and every turn of the
// record is checked against the game's rules. Without -o the page goes beside the record, with the
// extension .html.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "common/runtime_exception.h"
#ifdef TESSOR_COMPRESSED_RECORDS
#include "files/compressed_file.h"
#endif
#include "files/match_record.h"
#include "tools/replay/board_replay.h"
#include "tools/replay/replay_page.h"

namespace {

constexpr char kUsage[] = "Pouziti: tessor_replay zaznam.txt [-b soubor_plochy] [-o stranka.html]";

struct Options {
  std::string recordFile;
  std::optional<std::string> boardFile;
  std::string pageFile;
};

std::optional<Options> parseOptions(int argc, char* argv[]) {
  Options options;
  bool haveRecord = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool takesValue =
        argument == "-b" || argument == "--board" || argument == "-o" || argument == "--output";
    if (takesValue) {
      if (i + 1 == argc) return std::nullopt;
      const std::string value = argv[++i];
      if (argument == "-b" || argument == "--board") {
        options.boardFile = value;
      } else {
        options.pageFile = value;
      }
    } else if (argument.starts_with('-') || haveRecord) {
      return std::nullopt;
    } else {
      options.recordFile = argument;
      haveRecord = true;
    }
  }
  if (!haveRecord) return std::nullopt;
  if (options.pageFile.empty()) {
    std::filesystem::path page(options.recordFile);
    // zaznam.txt.gz, a record kept compressed, gives zaznam.html as zaznam.txt does.
    if (page.extension() == ".gz") page.replace_extension();
    options.pageFile = page.replace_extension(".html").string();
  }
  return options;
}

std::string readRecordFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::error_code error;
  if (!in.is_open() || std::filesystem::is_directory(fileName, error)) {
    throw tessor::RuntimeException("Nelze nacist soubor '" + fileName + "' se zaznamem zapasu!");
  }
  std::string bytes;
  try {  // the iterators read the buffer itself, whose read errors are exceptions
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    throw tessor::RuntimeException("Nelze nacist soubor '" + fileName + "' se zaznamem zapasu!");
  }
#ifdef TESSOR_COMPRESSED_RECORDS
  // A tournament may keep its records gzipped (--compress-records); a record is never binary.
  constexpr std::size_t kMostRecordBytes = std::size_t{1} << 30;
  if (tessor::looksCompressed(bytes))
    return tessor::decompressBytes(bytes, kMostRecordBytes, fileName);
#endif
  return bytes;
}

// The page is written beside its final name and renamed into place only when complete, so a
// failed run leaves no half page behind and an older page stays as it was.
void writePageFile(const std::string& fileName, const std::string& html) {
  const std::filesystem::path target(fileName);
  std::filesystem::path partial = target;
  partial += ".part";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  bool written = out.is_open();
  if (written) {
    out.write(html.data(), static_cast<std::streamsize>(html.size()));
    out.close();
    written = !out.fail();
  }
  std::error_code error;
  if (!written) {
    std::filesystem::remove(partial, error);
    throw tessor::RuntimeException("Nelze zapsat stranku do souboru '" + fileName + "'!");
  }
  std::filesystem::rename(partial, target, error);
  if (error && std::filesystem::is_regular_file(target)) {
    // Some platforms refuse to rename over an existing file.
    std::filesystem::remove(target, error);
    std::filesystem::rename(partial, target, error);
  }
  if (error) {
    std::filesystem::remove(partial, error);
    throw tessor::RuntimeException("Nelze zapsat stranku do souboru '" + fileName + "'!");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage << std::endl;
    return 2;
  }
  try {
    tessor::ReplayInput input;
    input.title = std::filesystem::path(options->recordFile).filename().string();
    input.record =
        tessor::parseMatchRecord(readRecordFile(options->recordFile), options->recordFile);
    if (options->boardFile) {
      input.boardFileGiven = true;
      input.replayed =
          tessor::replayWithBoardFile(input.record, tessor::loadBoardFile(*options->boardFile),
                                      options->recordFile, *options->boardFile);
    }
    writePageFile(options->pageFile, tessor::renderReplayPage(input));
    std::cout << "Stranka zapasu zapsana do '" << options->pageFile
              << "' (tahu v zaznamu: " << input.record.turns.size() << ", "
              << tessor::describeEnding(input).label << ")." << std::endl;
  } catch (const tessor::RuntimeException& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  return 0;
}
