#pragma once

// What the end-to-end tests share beyond tests/support/: the programs they play, the judge's
// command line and its report.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace e2e {

#if defined(TESSOR_SOURCE_DIR) && defined(TESSOR_BINARY_DIR)
inline const std::filesystem::path kSourceDir = TESSOR_SOURCE_DIR;
inline const std::filesystem::path kBinaryDir = TESSOR_BINARY_DIR;
inline const std::filesystem::path kExamplePlayer =
    kBinaryDir / "examples/cpp_player/tessor_example_player";
#endif

#ifdef TESSOR_TEST_PLAYER_DIR
// The compiled test player that always answers the first valid move it finds.
inline const std::string kFirstMovePlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_first_move";
#endif

// A board with plenty of valid moves: the first-move player plays it for thousands of moves,
// winning 6 and then 3 points in its first two.
inline const std::string kOpenBoard =
    "62163315\r\n31366253\r\n41655654\r\n54543263\r\n52155122\r\n24351353\r\n53424616\r\n"
    "31653556\r\n6515346221526243332244415233666515162465141456\r\n"
    "3344541141666111525535356346252153211634633\r\n"
    "615444333462655213615256643615142462462123362646434\r\n"
    "66244451543221441161244653225131446662564152426236\r\n"
    "1552245152421562656565124415614151641\r\n"
    "2113436425256356454526464243323532651633233334\r\n"
    "54122322155525462525446216126116444625\r\n"
    "2655124232664362236234531532641355153435113226114\r\n";

using testing_support::linesOf;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::shellQuoted;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeScript;

// Runs the judge: tessor_judge BOARD MOVES COMMAND...
inline RunResult runJudge(const std::filesystem::path& workDir,
                          const std::vector<std::string>& args,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> argv{TESSOR_JUDGE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, workDir, timeout);
}

// The build's interpreter (TESSOR_PYTHON, the one the module tessor is built for), or else the
// interpreter behind "python3" on the PATH. A version manager's shim (pyenv) can cost more per
// start than a player's whole turn; the interpreter it resolves to plays exactly the same.
inline const std::string& pythonInterpreter() {
  static const std::string interpreter = [] {
#ifdef TESSOR_PYTHON
    if (!std::string_view(TESSOR_PYTHON).empty()) return std::string(TESSOR_PYTHON);
#endif
    TempDir dir;
    const auto run = runProgram(
        {"/bin/sh", "-c", "exec python3 -c 'import sys; print(sys.executable)'"}, dir.path());
    const std::vector<std::string> lines = linesOf(run.out);
    return run.exitStatus == 0 && lines.size() == 1 ? lines[0] : std::string("python3");
  }();
  return interpreter;
}

#if defined(TESSOR_SOURCE_DIR) && defined(TESSOR_BINARY_DIR)
// The example's players file takes tessor_example_player and python3 from the PATH, as its
// how-to says. python3 is put there as the interpreter itself: a version manager's shim (pyenv)
// can cost more per start than the player's whole turn, and the interpreter plays the same.
inline void putExamplePlayersOnThePath() {
  static const bool done = [] {
    static TempDir bin;
    if (pythonInterpreter() != "python3") {
      std::filesystem::create_symlink(pythonInterpreter(), bin / "python3");
    }
    const char* inherited = std::getenv("PATH");
    const std::string path = bin.path().string() + ":" + kExamplePlayer.parent_path().string() +
                             ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    return true;
  }();
  (void)done;
}
#endif

// The milliseconds of every turn of a record, in order.
inline std::vector<std::int64_t> recordTimes(const std::string& record) {
  std::vector<std::int64_t> times;
  const std::regex time("dobehla za ([0-9]+)ms");
  for (auto it = std::sregex_iterator(record.begin(), record.end(), time);
       it != std::sregex_iterator(); ++it) {
    times.push_back(std::stoll((*it)[1]));
  }
  return times;
}

// The record with every measured time replaced by T, which is all that may differ between runs.
inline std::string recordWithoutTimes(const std::string& record) {
  return std::regex_replace(record, std::regex("dobehla za [0-9]+ms"), "dobehla za Tms");
}

// A tournament's results.csv with what may differ between two runs replaced: the slowest move
// (the last column) and the milliseconds in a time-limit message.
inline std::string csvWithoutTimes(const std::string& csv) {
  std::string text = std::regex_replace(csv, std::regex("[0-9]+ms!"), "Tms!");
  return std::regex_replace(text, std::regex(",[0-9]*\r\n"), ",T\r\n");
}

// The three lines of the judge's report.
inline std::string report(std::string_view endMessage, int moves, int points) {
  std::ostringstream text;
  text << endMessage << "\nPocet uspesne odehranych tahu: " << moves
       << "\nPocet ziskanych bodu: " << points << "\n";
  return text.str();
}

}  // namespace e2e
