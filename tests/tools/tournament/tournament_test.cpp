// Unit tests of the tournament's parsing, plan, results and ranking; the tool itself, against the
// real judge, is tested in tests/e2e/tournament_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "files/match_record.h"
#include "files/sandbox_run_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/tournament/board_folder.h"
#include "tools/tournament/boards.h"
#include "tools/tournament/command_line.h"
#include "tools/tournament/job_list.h"
#include "tools/tournament/leaderboard_html.h"
#include "tools/tournament/leaderboard_markdown.h"
#include "tools/tournament/leaderboard_text.h"
#include "tools/tournament/left_out.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/players_file.h"
#include "tools/tournament/preflight.h"
#include "tools/tournament/results_csv.h"
#include "tools/tournament/shell_words.h"
#include "tools/tournament/standings.h"
#include "tools/tournament/statistics.h"
#include "tools/tournament/tournament_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tessor::tournament;
using tessor::EndingClass;
using tessor::isError;

// A board file the judge loads: the worked match's.
const std::string kGoodBoard = testing_support::readFixture("worked-board.txt");

// The text without its last line: a board file with 7 refill lines.
std::string withoutLastLine(const std::string& text) {
  // The search starts one character before the final newline, so it finds the newline that ends
  // the line before, and the + 1 keeps that one. "a\nb\n" has size 4: the search from position 2
  // finds position 1, and the first 2 characters, "a\n", remain. The text must end in a newline.
  return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

// Runs the action and returns the text of the error it throws, so a test can compare the whole
// message in one EXPECT_EQ. An exception of another type is not caught here and fails the test by
// leaving it.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  // A marker for "nothing was thrown". Tests compare against this exact string, both to demand
  // success and, with EXPECT_NE, to demand some error.
  return "(no error)";
}

// --- players ---------------------------------------------------------------------------------

TEST(PlayersFile, ReadsNamesAndCommandsAndReplacesHereWithTheQuotedFolder) {
  const std::string text =
      "# players\r\n"
      "\r\n"
      "  greedy =  tessor_example_player  \r\n"
      "env=FOO=1 {here}/p.sh --x {here}\n"
      "   # indented comment\n"
      "last.one_2 = true";
  // The folder holds a space and a quote, so it has to reach the shell as one quoted word wherever
  // {here} stands.
  const std::vector<Player> players = parsePlayersText(text, "hraci.txt", "/a b/it's");
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[0].name, "greedy");
  EXPECT_EQ(players[0].command, "tessor_example_player");
  EXPECT_EQ(players[0].origin, "soubor 'hraci.txt', radek 3");
  EXPECT_EQ(players[1].name, "env");
  // The first '=' ends the name, so the one in FOO=1 belongs to the command. Both {here} are
  // replaced; a quote inside single quotes is written as '\'' (close, escaped quote, open again).
  EXPECT_EQ(players[1].command, "FOO=1 '/a b/it'\\''s'/p.sh --x '/a b/it'\\''s'");
  EXPECT_EQ(players[2].name, "last.one_2");
  EXPECT_EQ(players[2].origin, "soubor 'hraci.txt', radek 6");

  // An argument goes through the same name, command and {here} rules as a line of the file. It has
  // no file or line, so its origin names the option instead.
  const Player fromArgument = parsePlayerArgument("me={here}/me", "/w");
  EXPECT_EQ(fromArgument.name, "me");
  EXPECT_EQ(fromArgument.command, "'/w'/me");
  EXPECT_EQ(fromArgument.origin, "volba --player");
}

TEST(PlayersFile, RefusesMalformedLinesSayingWhere) {
  struct Case {
    std::string line;
    std::string message;
  };
  // The first case lacks '=', the next five break the rule for names (empty, space, leading dot,
  // slash, 65 characters where 64 is the limit), and the last has only blanks for a command.
  const std::vector<Case> cases = {
      {"greedy tessor_example_player",
       "Hrac (soubor 'p.txt', radek 2) neni zadan ve tvaru JMENO = PRIKAZ!"},
      {"= ./p",
       "Jmeno hrace '' (soubor 'p.txt', radek 2) smi mit 1 az 64 znaku: pismena bez "
       "diakritiky, cislice, '-', '_' a '.', ne na zacatku!"},
      {"two words = ./p",
       "Jmeno hrace 'two words' (soubor 'p.txt', radek 2) smi mit 1 az 64 "
       "znaku: pismena bez diakritiky, cislice, '-', '_' a '.', ne na "
       "zacatku!"},
      {"../up = ./p",
       "Jmeno hrace '../up' (soubor 'p.txt', radek 2) smi mit 1 az 64 znaku: "
       "pismena bez diakritiky, cislice, '-', '_' a '.', ne na zacatku!"},
      {"a/b = ./p",
       "Jmeno hrace 'a/b' (soubor 'p.txt', radek 2) smi mit 1 az 64 znaku: pismena "
       "bez diakritiky, cislice, '-', '_' a '.', ne na zacatku!"},
      {std::string(65, 'x') + " = ./p",
       "Jmeno hrace '" + std::string(65, 'x') +
           "' (soubor 'p.txt', radek 2) smi mit 1 az 64 znaku: pismena bez diakritiky, cislice, "
           "'-', '_' a '.', ne na zacatku!"},
      {"lazy =   ", "Hrac 'lazy' (soubor 'p.txt', radek 2) nema prikaz!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf([&] { parsePlayersText("ok = true\n" + c.line + "\n", "p.txt", "/"); }),
              c.message)
        << c.line;
  }
  // A line of a players file ends at its newline, so a command with a newline inside can come in
  // through the argument form but not through a file.
  EXPECT_EQ(messageOf([] { parsePlayerArgument("x=a\nb", "/"); }),
            "Prikaz hrace 'x' (volba --player) nesmi obsahovat konec radku!");
}

TEST(PlayersFile, RefusesAnEmptyListAndANameGivenTwice) {
  EXPECT_EQ(messageOf([] { checkPlayers(parsePlayersText("# nobody\n\n", "p.txt", "/")); }),
            "Turnaj nema zadneho hrace: zadejte --players SOUBOR nebo --player JMENO=PRIKAZ!");
  // Names are compared over the joined list: the two players from the file pass, and the clash
  // appears when the argument adds a second 'a'. The message gives both origins, because the two
  // entries may come from different places.
  std::vector<Player> players = parsePlayersText("a = x\nb = y\n", "p.txt", "/");
  EXPECT_EQ(messageOf([&] { checkPlayers(players); }), "(no error)");
  players.push_back(parsePlayerArgument("a=z", "/"));
  EXPECT_EQ(messageOf([&] { checkPlayers(players); }),
            "Hrac 'a' je zadan dvakrat (soubor 'p.txt', radek 1 a volba --player)!");
}

// --- command line ----------------------------------------------------------------------------

TEST(Arguments, KeepTheOrderOfPlayersAndBoardsAndTakeValuesBothWays) {
  // Players come as a file and then as an argument; boards come as a range, a file and a range.
  // Each of the two lists keeps its own order, while the options of one kind stand between those
  // of the other. Values are given both as the next argument and after '='.
  const TournamentParse parse = parseTournamentArguments(
      {"--seeds", "3-5", "-p", "hraci.txt", "--board=b.txt", "--player", "me=./me", "--moves=50",
       "-o", "out", "-j", "4", "--seeds", "9", "--judge", "/j", "--board-tool=/t"});
  ASSERT_EQ(parse.error, "");
  const TournamentRequest& request = parse.request;
  EXPECT_EQ(request.mode, ToolMode::kRun);
  ASSERT_EQ(request.players.size(), 2u);
  EXPECT_TRUE(request.players[0].isFile);
  EXPECT_EQ(request.players[0].text, "hraci.txt");
  EXPECT_FALSE(request.players[1].isFile);
  EXPECT_EQ(request.players[1].text, "me=./me");
  ASSERT_EQ(request.boards.size(), 3u);
  EXPECT_TRUE(request.boards[0].isSeedRange);
  EXPECT_EQ(request.boards[0].firstSeed, 3u);
  EXPECT_EQ(request.boards[0].lastSeed, 5u);
  EXPECT_FALSE(request.boards[1].isSeedRange);
  EXPECT_EQ(request.boards[1].path, "b.txt");
  // A single number is a range of one board, so 9 becomes 9 to 9.
  EXPECT_EQ(request.boards[2].firstSeed, 9u);
  EXPECT_EQ(request.boards[2].lastSeed, 9u);
  EXPECT_EQ(request.moves, 50);
  EXPECT_EQ(request.jobs, 4);
  EXPECT_EQ(request.outputDir, "out");
  EXPECT_EQ(request.judgePath, "/j");
  EXPECT_EQ(request.boardToolPath, "/t");

  // The same options as a normal run, but --write-jobs changes the mode: the matches are written
  // to a job file instead of being played.
  const TournamentParse jobs =
      parseTournamentArguments({"-p", "h", "-b", "b", "-m", "1", "-o", "o", "--write-jobs", "j"});
  EXPECT_EQ(jobs.error, "");
  EXPECT_EQ(jobs.request.mode, ToolMode::kWriteJobs);
  EXPECT_EQ(jobs.request.jobsFile, "j");
  // Collecting asks for nothing but the output folder, since the players, boards and number of
  // moves are read back from it.
  const TournamentParse collect = parseTournamentArguments({"--collect", "-o", "o"});
  EXPECT_EQ(collect.error, "");
  EXPECT_EQ(collect.request.mode, ToolMode::kCollect);
  // Arguments are judged from left to right. A bad value before --help is reported as an error,
  // while --help given first sets the help mode although the same bad value follows it.
  EXPECT_EQ(parseTournamentArguments({"-m", "x", "--help"}).error,
            "Pocet tahu 'x' (volba --moves) neni kladne cele cislo!");
  EXPECT_EQ(parseTournamentArguments({"--help", "-m", "x"}).request.mode, ToolMode::kHelp);
}

TEST(BoardFolder, NamesAreOrderedWithTheirNumbersAsNumbers) {
  const std::vector<std::pair<std::string, std::string>> inOrder = {
      {"secret-2", "secret-10"},     {"a", "b"},  {"b1", "b01x"},
      {"seed-9.txt", "seed-10.txt"}, {"x", "x1"}, {"2", "10"},
  };
  for (const auto& [first, second] : inOrder) {
    EXPECT_TRUE(namesInNaturalOrder(first, second)) << first << " before " << second;
    EXPECT_FALSE(namesInNaturalOrder(second, first)) << second << " after " << first;
  }
  EXPECT_FALSE(namesInNaturalOrder("same", "same"));
  // Equal as numbers, yet one order, so that sorting is well defined.
  EXPECT_NE(namesInNaturalOrder("7", "07"), namesInNaturalOrder("07", "7"));
}

TEST(Arguments, TakeAFolderOfBoards) {
  const TournamentParse parse =
      parseTournamentArguments({"--player", "a=x", "--boards", "secret", "-m", "1", "-o", "o"});
  ASSERT_EQ(parse.error, "");
  ASSERT_EQ(parse.request.boards.size(), 1u);
  EXPECT_TRUE(parse.request.boards[0].isFolder);
  EXPECT_EQ(parse.request.boards[0].path, "secret");
}

TEST(Arguments, TurnThePreflightAndTheReplayPagesOff) {
  // Both steps are on unless an option turns them off, so the request's defaults must be true.
  const TournamentParse plain =
      parseTournamentArguments({"--player", "a=x", "--seeds", "1", "-m", "5", "-o", "t"});
  ASSERT_EQ(plain.error, "");
  EXPECT_TRUE(plain.request.preflight);
  EXPECT_TRUE(plain.request.replays);
  // One switch stands first and the other last, so neither depends on its place among the options
  // that take values.
  const TournamentParse off = parseTournamentArguments(
      {"--no-preflight", "--player", "a=x", "--seeds", "1", "-m", "5", "-o", "t", "--no-replays"});
  ASSERT_EQ(off.error, "");
  EXPECT_FALSE(off.request.preflight);
  EXPECT_FALSE(off.request.replays);
  const TournamentParse collect =
      parseTournamentArguments({"--collect", "-o", "t", "--no-replays"});
  ASSERT_EQ(collect.error, "");
  EXPECT_EQ(collect.request.mode, ToolMode::kCollect);
  EXPECT_FALSE(collect.request.replays);
  // A switch takes no value, so --no-replays=yes is an error and is not quietly read as the bare
  // option.
  EXPECT_NE(parseTournamentArguments({"--no-replays=yes", "--collect", "-o", "t"}).error, "");
}

// What a player leaves in its match folder is removed unless the organiser asks to keep it, for
// a run or a job list; --collect plays nothing and takes no such option.
TEST(Arguments, KeepPlayerFilesOnlyWhenAsked) {
  const std::vector<std::string> run = {"--player", "a=x", "--seeds", "1", "-m", "5", "-o", "t"};
  EXPECT_FALSE(parseTournamentArguments(run).request.keepPlayerFiles);
  std::vector<std::string> kept = run;
  kept.push_back("--keep-player-files");
  const TournamentParse parse = parseTournamentArguments(kept);
  ASSERT_EQ(parse.error, "");
  EXPECT_TRUE(parse.request.keepPlayerFiles);
  kept.insert(kept.end(), {"--write-jobs", "j"});
  EXPECT_TRUE(parseTournamentArguments(kept).request.keepPlayerFiles);
  EXPECT_EQ(parseTournamentArguments({"--collect", "-o", "t", "--keep-player-files"}).error,
            "Volba --collect bere jen --output: hrace, plochy i pocet tahu zna turnaj ze sve "
            "slozky!");
}

// What every box is given besides its player's program, and leaving failing players out: only
// where there is a box, and a pre-flight to fail, to apply them to.
TEST(Arguments, SandboxShowsAndVariablesAndDroppingFailingPlayers) {
  const std::vector<std::string> run = {"--player", "a=x", "--seeds", "1", "-m", "5", "-o", "t"};
  std::vector<std::string> boxed = run;
  boxed.insert(boxed.end(), {"--sandbox", "--show", "/data", "--show=rel", "--env", "A=1", "--env",
                             "B", "--drop-failing"});
  const TournamentParse parse = parseTournamentArguments(boxed);
  ASSERT_EQ(parse.error, "");
  EXPECT_EQ(parse.request.sandboxShown, (std::vector<std::string>{"/data", "rel"}));
  EXPECT_EQ(parse.request.sandboxEnvironment, (std::vector<std::string>{"A=1", "B"}));
  EXPECT_TRUE(parse.request.dropFailing);
  EXPECT_FALSE(parseTournamentArguments(run).request.dropFailing);
  const auto refusal = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = run;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return parseTournamentArguments(arguments).error;
  };
  EXPECT_EQ(refusal({"--drop-failing"}), "");
  EXPECT_EQ(refusal({"--show", "/data"}),
            "Volba --show plati jen se --sandbox: bez nej hrac vidi vsechno!");
  EXPECT_EQ(refusal({"--env", "A=1"}),
            "Volba --env plati jen se --sandbox: bez nej dostava hrac cele prostredi turnaje!");
  EXPECT_EQ(refusal({"--sandbox", "--env", "=1"}), "Promenna prostredi '=1' nema jmeno!");
  EXPECT_EQ(refusal({"--drop-failing", "--no-preflight"}),
            "Volba --drop-failing vynechava hrace podle zkousky, kterou --no-preflight vypina!");
  EXPECT_EQ(parseTournamentArguments({"--collect", "-o", "t", "--drop-failing"}).error,
            "Volba --collect bere jen --output: hrace, plochy i pocet tahu zna turnaj ze sve "
            "slozky!");
}

TEST(Arguments, RefuseWhatCannotBeATournament) {
  // Complete except for the number of moves, which each case adds, spoils or leaves out. The empty
  // case therefore gets the complaint about missing moves.
  const std::vector<std::string> base = {"-p", "h", "-b", "b", "-o", "o"};
  struct Case {
    std::vector<std::string> extra;
    std::string error;
  };
  // The edges of the numbers: 2147483648 is one more than a 32-bit int holds, 12abc must not be
  // read as 12, and seeds 0-100000 are 100001 boards because both ends count, one over the limit.
  // The last two cases combine options that are fine alone but not in the chosen mode.
  const std::vector<Case> cases = {
      {{"-m", "abc"}, "Pocet tahu 'abc' (volba --moves) neni kladne cele cislo!"},
      {{"-m", "12abc"}, "Pocet tahu '12abc' (volba --moves) neni kladne cele cislo!"},
      {{"-m", "0"}, "Pocet tahu '0' (volba --moves) neni kladne cele cislo!"},
      {{"-m", "-5"}, "Pocet tahu '-5' (volba --moves) neni kladne cele cislo!"},
      {{"-m", "2147483648"}, "Pocet tahu '2147483648' (volba --moves) neni kladne cele cislo!"},
      {{"-m", ""}, "Volba -m vyzaduje neprazdnou hodnotu!"},
      {{"-m"}, "Volba -m vyzaduje hodnotu!"},
      {{}, "Chybi pocet tahu kazdeho zapasu: zadejte --moves N!"},
      {{"-m", "5", "-j", "0"},
       "Pocet soubeznych zapasu '0' (volba --jobs) neni cele cislo 1 az "
       "1000!"},
      {{"-m", "5", "--seeds", "9-3"},
       "Rozsah seminek '9-3' (volba --seeds) konci drive, nez "
       "zacina!"},
      {{"-m", "5", "--seeds", "1-x"},
       "Rozsah seminek '1-x' (volba --seeds) neni ve tvaru OD-DO "
       "ani N!"},
      {{"-m", "5", "--seeds", "0-100000"},
       "Rozsah seminek '0-100000' (volba --seeds) je delsi "
       "nez 100000 ploch!"},
      {{"-m", "5", "--rounds", "3"}, "Neznama volba '--rounds'!"},
      {{"-m", "5", "--collect"},
       "Volba --collect bere jen --output: hrace, plochy i pocet tahu "
       "zna turnaj ze sve slozky!"},
      {{"-m", "5", "--write-jobs", "j", "-j", "2"},
       "Volba --jobs nema s --write-jobs smysl: "
       "zapasy pak poustite jinym nastrojem!"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that the options added by one case do not reach the next.
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(parseTournamentArguments(arguments).error, c.error) << c.error;
  }
  // These two cannot be built on the base arguments, which already name a board and an output
  // folder, so the whole command line is written out with one of them left out.
  EXPECT_EQ(parseTournamentArguments({"-p", "h", "-m", "5", "-o", "o"}).error,
            "Turnaj nema zadnou plochu: zadejte --board SOUBOR nebo --seeds OD-DO!");
  EXPECT_EQ(parseTournamentArguments({"-p", "h", "-b", "b", "-m", "5"}).error,
            "Chybi vystupni slozka turnaje: zadejte --output SLOZKA!");
}

// --- boards ----------------------------------------------------------------------------------

TEST(Boards, AreCheckedWithTheJudgesReaderAndNamedAfterTheirFiles) {
  EXPECT_EQ(messageOf([] {
              checkBoardLoads({"good", kGoodBoard, "soubor 'good.txt'"});
            }),
            "(no error)");
  std::string triple = kGoodBoard;
  // The file starts with the first row of the board, so its first three characters are three
  // neighbouring cells. Giving them one colour makes a run, which the judge refuses in a starting
  // board.
  triple[0] = triple[1] = triple[2] = '4';
  EXPECT_EQ(messageOf([&] {
              checkBoardLoads({"bad", triple, "soubor 'bad.txt'"});
            }),
            "Plochu 'bad' (soubor 'bad.txt') rozhodci nenacte: Nacitana hraci plocha obsahuje "
            "stejnobarevne sledy!");
  EXPECT_EQ(
      messageOf([] {
        // With the last refill line gone, the reader finds 7 of them and complains about number 8.
        checkBoardLoads({"short", withoutLastLine(kGoodBoard), "soubor 's.txt'"});
      }),
      "Plochu 'short' (soubor 's.txt') rozhodci nenacte: Chybejici radek cislo 8 pri nacitani "
      "doplnovacich kamenu!");

  // The name is the file name without its folder and extension.
  EXPECT_EQ(boardNameOf("dir/seed-7.txt"), "seed-7");
  // Characters that a name may not hold become '_' one for one: the space and the '(' before the 2
  // give two underscores, and the ')' gives the last one.
  EXPECT_EQ(boardNameOf("my board (2).txt"), "my_board__2_");
  // A name must not start with a dot, so "board" is put in front. The whole of .hidden counts as
  // the name, not as an extension.
  EXPECT_EQ(boardNameOf(".hidden"), "board.hidden");
  EXPECT_EQ(
      messageOf([] {
        // The files differ in their folders, which the name leaves out. Match folders and board
        // files are named after the board, so two boards called x would share them.
        checkBoards({{"x", kGoodBoard, "soubor 'a/x.txt'"}, {"x", kGoodBoard, "soubor 'b/x.txt'"}});
      }),
      "Dve plochy maji stejne jmeno 'x' (soubor 'a/x.txt' a soubor 'b/x.txt'); prejmenujte "
      "jeden ze souboru!");
}

// --- plan ------------------------------------------------------------------------------------

Plan twoByTwoPlan() {
  Plan plan;
  plan.moves = 50;
  // The second command has a quoted folder with a space and an option after it, so splitting the
  // stored line at every space would show up as a changed command.
  plan.players = {{"cpp", "tessor_example_player", ""}, {"slow", "'/a b'/slow.sh --x", ""}};
  // The extra "x" gives the second board other bytes than the first, which lets a test change the
  // content of a board without touching its name.
  plan.boards = {{"seed-1", kGoodBoard, ""}, {"seed-2", kGoodBoard + "x", ""}};
  return plan;
}

TEST(Plan, OrdersMatchesAndComesBackFromItsText) {
  const Plan plan = twoByTwoPlan();
  // A MatchRef is a player's index followed by a board's index. The listing goes player by player,
  // with all of a player's boards together.
  EXPECT_EQ(listingOrder(plan), (std::vector<MatchRef>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  // Playing goes board by board: after the first two matches both players have played board 0, so
  // an unfinished tournament already has results to compare.
  EXPECT_EQ(playingOrder(plan), (std::vector<MatchRef>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));

  const std::string text = formatPlanText(plan);
  Plan read = parsePlanText(text, "tournament.txt");
  EXPECT_EQ(read.moves, 50);
  ASSERT_EQ(read.players.size(), 2u);
  EXPECT_EQ(read.players[1].name, "slow");
  EXPECT_EQ(read.players[1].command, "'/a b'/slow.sh --x");
  ASSERT_EQ(read.boards.size(), 2u);
  EXPECT_EQ(read.boards[1].name, "seed-2");
  // planDifference compares the contents of the boards too. The plan's text was parsed on its own,
  // so the bytes are filled in here before the two plans are compared.
  read.boards[0].bytes = plan.boards[0].bytes;
  read.boards[1].bytes = plan.boards[1].bytes;
  EXPECT_EQ(planDifference(read, plan), "");

  // Four ways to spoil the text: a wrong first line, a text cut off before its first player, an
  // unknown kind of line at the end, and a number of moves that is not a number. What the message
  // says is left open; that there is one is not.
  for (const std::string& broken :
       {std::string("not a plan\n"), text.substr(0, text.find("player")), text + "mystery 1\n",
        std::string("tessor_tournament 1\nmoves x\nplayer a b\nboard c\n")}) {
    EXPECT_NE(messageOf([&] { parsePlanText(broken, "t.txt"); }), "(no error)") << broken;
  }
}

TEST(Plan, SaysWhatDiffersBetweenTwoTournaments) {
  // Each copy below differs from this plan in one respect, so an expected text can come from that
  // difference alone.
  const Plan stored = twoByTwoPlan();
  Plan moves = stored;
  moves.moves = 40;
  Plan command = stored;
  command.players[1].command += " --faster";
  Plan extraPlayer = stored;
  extraPlayer.players.push_back({"new", "true", ""});
  Plan boardNames = stored;
  boardNames.boards.pop_back();
  Plan boardBytes = stored;
  boardBytes.boards[1].bytes = kGoodBoard;
  Plan renamed = stored;
  renamed.players[0].name = "cxx";
  // The answer is a clause and not a full sentence: the error about a folder that belongs to
  // another tournament puts it after "ktery". A new wording has to fit there as well.
  EXPECT_EQ(planDifference(stored, moves), "hraje 50 tahu, ne 40");
  // The names in brackets are those of the stored plan, the first argument. The added player "new"
  // is therefore not among them.
  EXPECT_EQ(planDifference(stored, extraPlayer), "ma jine hrace (cpp, slow)");
  EXPECT_EQ(planDifference(stored, renamed), "ma jine hrace (cpp, slow)");
  // A changed command is the same tournament, with that player's matches to replay.
  EXPECT_EQ(planDifference(stored, command), "");
  // The result holds indexes into the plan's players, so 1 stands for "slow".
  EXPECT_EQ(changedCommands(stored, command), std::vector<std::size_t>{1});
  EXPECT_EQ(changedCommands(stored, stored), std::vector<std::size_t>{});
  EXPECT_EQ(planDifference(stored, boardNames), "ma jine plochy (seed-1, seed-2)");
  // The names agree here, so the bytes are what tells the two apart: the stored seed-2 has the
  // extra "x" and the other has not.
  EXPECT_EQ(planDifference(stored, boardBytes), "ma plochu 'seed-2' s jinym obsahem");
}

// --- the judge's report and record -----------------------------------------------------------

TEST(MatchResult, ClassifiesEveryEndMessageOfTheJudge) {
  const std::string error = "Hra byla ukoncena z duvodu chyby: ";
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"Hra byla ukoncena po vycerpani poctu tahu.", "moves_used_up"},
      {"Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy.", "no_valid_moves"},
      {error + "Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: 5001ms!", "time_limit"},
      {error + "Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!", "no_answer"},
      {error + "Nelze nacist radek s popisem tahu!", "bad_answer"},
      {error + "Radek s popisem tahu neobsahuje 4 kladna cisla!", "bad_answer"},
      {error + "Radek s popisem tahu obsahuje vice nez 4 cisla!", "bad_answer"},
      {error + "Popis tahu obsahuje neplatnou souradnici radku '9'!", "bad_answer"},
      {error + "Popis tahu obsahuje neplatnou souradnici sloupce '-5'!", "bad_answer"},
      {error + "Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!", "illegal_move"},
      {error + "Souradnice zvoleneho tahu jsou mimo hraci plochu!", "illegal_move"},
      {error + "Kaskada zvoleneho tahu neskoncila ani po 1000 pruchodech!", "other_error"},
      {error + "Nelze zapsat do souboru zaznam.txt!", "other_error"},
      // Left there by the player's program in an earlier turn: the match folder starts empty.
      {error + "Nelze odstranit soubor vystup.txt pred spustenim zvoleneho prikazu!", "bad_answer"},
      {error + "Nacitana hraci plocha obsahuje stejnobarevne sledy!", "other_error"},
      {"Something else entirely", "other_error"},
  };
  for (const auto& [message, code] : cases) {
    EXPECT_EQ(csvCodeOf(classifyEndMessage(message)), code) << message;
  }
  EXPECT_FALSE(isError(EndingClass::kMovesUsedUp));
  EXPECT_FALSE(isError(EndingClass::kNoValidMoves));
  EXPECT_TRUE(isError(EndingClass::kTimeLimit));
}

// --- tables ----------------------------------------------------------------------------------

MatchResult result(const std::string& player, const std::string& board, int points,
                   EndingClass ending,
                   std::string message =
                       "Hra byla ukoncena po vycerpani poctu "
                       "tahu.") {
  MatchResult r;
  r.player = player;
  r.board = board;
  r.report = {std::move(message), points > 0 ? 10 : 0, points};
  r.ending = ending;
  return r;
}

// Boards b1..bN, for tests that need more boards than the four-player plan has.
Plan planOf(const std::vector<std::string>& players, int boards) {
  Plan plan;
  plan.moves = 10;
  for (const std::string& name : players) plan.players.push_back({name, "x", ""});
  // Names count from 1 while indexes count from 0, so b1 is board 0 and a plan of 201 boards ends
  // with b201.
  for (int b = 1; b <= boards; ++b) plan.boards.push_back({"b" + std::to_string(b), "", ""});
  return plan;
}

// The board of every turn of record(): ((r + 2c) mod 6) + 1, no triple.
std::array<std::uint8_t, tessor::kCellCount> recordBoard() {
  std::array<std::uint8_t, tessor::kCellCount> cells{};
  // Here r is i / 8 and c is i % 8. The first row reads 1 3 5 1 3 5 1 3 and the second 2 4 6 2 4 6
  // 2 4: neighbours in a row differ by 2 and in a column by 1, modulo 6, so no two of them are
  // equal.
  for (int i = 0; i < tessor::kCellCount; ++i)
    cells[i] = static_cast<std::uint8_t>((i / 8 + 2 * (i % 8)) % 6 + 1);
  return cells;
}

// A record as the judge writes it: one scored turn of 3 points per time, one move left after them.
std::string record(const std::vector<int>& ms) {
  tessor::MatchRecord match;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    tessor::RecordTurn& turn = match.turns.emplace_back();
    // Counts down to 2 on the last turn: three times give 4, 3 and 2. The value 1 stays free, so a
    // test can add one more turn and the countdown still runs on.
    turn.movesLeft = static_cast<std::int32_t>(ms.size() + 1 - i);
    turn.cells = recordBoard();
    turn.elapsedMs = ms[i];
    turn.move = tessor::Move{};
    // The second figure is the running total: 3, 6 and 9 for three turns.
    turn.points = tessor::TurnPoints{3, 3 * static_cast<std::int32_t>(i + 1)};
  }
  std::ostringstream out;
  tessor::writeMatchRecord(out, match);
  return out.str();
}

TEST(MatchResult, MoveTimesAreTheTimedTurnsOfTheRecord) {
  // The last turn ran over the limit: the judge wrote its board and no time.
  std::ostringstream overTheLimit;
  // The turn has 1 move left, which continues the 4, 3, 2 of the record it is joined to below.
  // Only its start is written, so it has a board but no time.
  tessor::writeTurnStart(overTheLimit, 1, recordBoard());
  const MoveTimes times =
      moveTimesOf(tessor::parseMatchRecord(record({153, 1200, 147}) + overTheLimit.str(), "z"));
  // The record has four turns and three times. The unfinished turn must not be counted as a move
  // of 0 ms.
  EXPECT_EQ(timedMoves(times), 3);
  // The share 1.0 asks for the slowest move. Without any timed move there is no value at all,
  // which differs from a time of zero.
  EXPECT_EQ(moveTimePercentile(times, 1.0), 1200);
  EXPECT_EQ(moveTimePercentile(moveTimesOf(tessor::MatchRecord{}), 1.0), std::nullopt);
}

TEST(Statistics, BootstrapIntervalIsSeededAndHoldsTheMean) {
  const std::vector<double> values = {300, 320, 310, 290, 350, 305, 315, 298, 330, 301};
  // The ten values add up to 3119, so their mean is 311.9. The interval must lie around it and
  // strictly inside the smallest and largest value, 290 and 350.
  const Interval interval = bootstrapMeanInterval(values, 42);
  EXPECT_LT(interval.low, 311.9);
  EXPECT_GT(interval.high, 311.9);
  EXPECT_GT(interval.low, 290);
  EXPECT_LT(interval.high, 350);
  // The seed decides the random draws, so the same values and seed give exactly the same interval,
  // and a leaderboard made again from the same results does not change by chance.
  const Interval again = bootstrapMeanInterval(values, 42);
  EXPECT_EQ(again.low, interval.low);
  EXPECT_EQ(again.high, interval.high);
  // Every sample drawn from a single value is that value, so the interval shrinks to a point.
  const Interval one = bootstrapMeanInterval({7}, 1);
  EXPECT_EQ(one.low, 7);
  EXPECT_EQ(one.high, 7);
  // Many boards: the normal approximation, around the same mean.
  std::vector<double> many;
  for (int i = 0; i < 1000; ++i) many.push_back(i % 2 == 0 ? 100 : 200);
  const Interval wide = bootstrapMeanInterval(many, 3);
  // Every value lies 50 from the mean of 150, and dividing by 999 instead of 1000 makes the
  // deviation 50.025. The margin is 1.96 * 50.025 / 31.62, about 3.10, so the interval runs from
  // about 146.90 to 153.10.
  EXPECT_NEAR(wide.low, 150 - 1.96 * 50.025 / std::sqrt(1000.0), 0.01);
  EXPECT_NEAR(wide.high, 150 + 1.96 * 50.025 / std::sqrt(1000.0), 0.01);
}

// The interval of one seed, pinned: its ends are the 50th and the 1950th of the 2000 means drawn
// again, in order (the 2.5 % and 97.5 % points, at index fraction * 1999). On these points, none
// alike, the means next to both ends differ from them, so an end one place off shows.
TEST(Statistics, BootstrapIntervalOfOneSeedStays) {
  const std::vector<double> points = {342, 118, 57, 806, 231, 95, 1441, 12, 1501, 677};
  const Interval interval = bootstrapMeanInterval(points, 7);
  EXPECT_DOUBLE_EQ(interval.low, 230.3);
  EXPECT_DOUBLE_EQ(interval.high, 867.4);
}

TEST(Statistics, PairedTestIsExactOnFewBoardsAndSeesNoDifferenceInNoise) {
  // Four equal wins: 2 of the 16 sign patterns reach a sum as far from zero.
  EXPECT_DOUBLE_EQ(pairedPValue({5, 5, 5, 5}, 1), 2.0 / 16);
  // With no difference on any board every sign pattern gives the sum 0, which is as far from zero
  // as the real one, so p is 1. No boards at all give the same answer instead of a division by
  // zero.
  EXPECT_DOUBLE_EQ(pairedPValue({0, 0, 0}, 1), 1.0);
  EXPECT_DOUBLE_EQ(pairedPValue({}, 1), 1.0);
  // Twenty boards have 2^20 sign patterns, and an exact test would give 2 / 1048576. The expected
  // 1 / 10001 is that of 10000 random patterns of which none reaches the sum of 60, with the real
  // one counted in. Counting it keeps p above zero.
  EXPECT_DOUBLE_EQ(pairedPValue(std::vector<double>(20, 3), 1), 1.0 / 10001);
  // Wins and losses of the same size balance out.
  EXPECT_GT(
      pairedPValue({10, -10, 12, -12, 9, -9, 11, -11, 10, -10, 3, -3, 7, -7, 1, -1, 2, -2}, 1),
      0.9);
  // The same differences and the same seed must give the same p to the last bit, hence EXPECT_EQ
  // on doubles.
  EXPECT_EQ(pairedPValue({4, 1, 3, -1, 5, 2, 0, 6, 2, 1, 3, 4, 1, 2, 5, 3, 1, 2}, 9),
            pairedPValue({4, 1, 3, -1, 5, 2, 0, 6, 2, 1, 3, 4, 1, 2, 5, 3, 1, 2}, 9));
  std::vector<double> many;
  // 334 values of 2 and 666 of -1 add up to 2, a mean of 0.002, which is tiny beside the spread of
  // random sums, about 45.
  for (int i = 0; i < 1000; ++i) many.push_back(i % 3 == 0 ? 2.0 : -1.0);
  EXPECT_GT(pairedPValue(many, 1), 0.9);  // a mean of zero
  // Two wins of 50 lift the sum from 2 to 102. Random signs now give sums of about sqrt(2002 +
  // 5000), or 84, so p falls to roughly 0.22: lower than before, but far from proof.
  many.push_back(50);
  many.push_back(50);
  EXPECT_LT(pairedPValue(many, 1), 0.5);
}

TEST(Leaderboard, RanksByTotalAndSharesARankWhereTheDifferenceIsNotSignificant) {
  // clear beats close on every board; close and near differ by noise; idle has no result.
  const Plan plan = planOf({"near", "clear", "close", "idle"}, 20);
  std::vector<MatchResult> results;
  for (int b = 1; b <= 20; ++b) {
    const std::string board = "b" + std::to_string(b);
    results.push_back(result("clear", board, 400 + b, EndingClass::kMovesUsedUp));
    results.push_back(
        result("close", board, 300 + (b % 2 == 0 ? 5 : -5), EndingClass::kMovesUsedUp));
    results.push_back(result("near", board, 300 + (b % 2 == 0 ? -4 : 4),
                             b == 3 ? EndingClass::kNoValidMoves : EndingClass::kMovesUsedUp));
  }
  results.back().report.points -= 5;  // near: 5995 against close's 6000
  const std::vector<Standing> standings = rankPlayers(plan, results);
  ASSERT_EQ(standings.size(), 4u);
  EXPECT_EQ(standings[0].player, "clear");
  EXPECT_EQ(standings[0].rank, 1);
  EXPECT_EQ(standings[1].player, "close");
  EXPECT_EQ(standings[1].rank, 2);
  EXPECT_EQ(standings[2].player, "near");
  EXPECT_EQ(standings[2].rank, 2) << "p " << *standings[1].pValueToNext;
  EXPECT_EQ(standings[3].player, "idle");
  EXPECT_EQ(standings[3].rank, 4) << "no board in common, and a lower total";
  EXPECT_EQ(standings[0].boardsInCommonWithNext, 20);
  EXPECT_LT(*standings[0].pValueToNext, 0.001);
  EXPECT_GT(*standings[1].pValueToNext, 0.5);
  EXPECT_EQ(standings[2].boardsInCommonWithNext, 0);
  EXPECT_FALSE(standings[3].pValueToNext.has_value());
  EXPECT_FALSE(standings[3].meanInterval.has_value());
  EXPECT_EQ(standings[2].endings[static_cast<std::size_t>(EndingClass::kNoValidMoves)], 1);
  EXPECT_EQ(meanPoints(standings[0]), "410.50");
  EXPECT_EQ(meanPoints(standings[3]), "-");
  ASSERT_TRUE(standings[0].meanInterval);
  EXPECT_LT(standings[0].meanInterval->low, 410.5);
  EXPECT_GT(standings[0].meanInterval->high, 410.5);
  EXPECT_GT(standings[0].meanInterval->low, 405);

  // Equal totals on the same boards: equal ranks, listed by name.
  const Plan two = planOf({"zed", "amy"}, 2);
  const std::vector<Standing> tied =
      rankPlayers(two, {result("zed", "b1", 30, EndingClass::kMovesUsedUp),
                        result("zed", "b2", 10, EndingClass::kMovesUsedUp),
                        result("amy", "b1", 10, EndingClass::kMovesUsedUp),
                        result("amy", "b2", 30, EndingClass::kMovesUsedUp)});
  EXPECT_EQ(tied[0].player, "amy");
  EXPECT_EQ(tied[1].rank, 1);
}

TEST(Leaderboard, TestsEachPlayerAgainstTheFirstOfItsGroupSoThatTiesDoNotChain) {
  // top is 1 point above mid on boards 1-4, mid 1 point above low on boards 5-8: each step alone
  // is 4 differences of one sign (exact p = 2/16), top against low 8 of them (p = 2/256).
  const Plan plan = planOf({"low", "mid", "top"}, 8);
  std::vector<MatchResult> results;
  for (int b = 1; b <= 8; ++b) {
    const std::string board = "b" + std::to_string(b);
    results.push_back(result("low", board, 10, EndingClass::kMovesUsedUp));
    results.push_back(result("mid", board, b > 4 ? 11 : 10, EndingClass::kMovesUsedUp));
    results.push_back(result("top", board, 11, EndingClass::kMovesUsedUp));
  }
  const std::vector<Standing> standings = rankPlayers(plan, results);
  ASSERT_EQ(standings.size(), 3u);
  EXPECT_EQ(standings[0].player, "top");
  EXPECT_EQ(standings[1].player, "mid");
  EXPECT_EQ(standings[2].player, "low");
  EXPECT_DOUBLE_EQ(*standings[0].pValueToNext, 0.125);
  EXPECT_DOUBLE_EQ(*standings[1].pValueToNext, 0.125);
  EXPECT_EQ(standings[0].rank, 1);
  EXPECT_EQ(standings[1].rank, 1) << "mid does not differ significantly from top";
  EXPECT_EQ(standings[2].rank, 3) << "low differs significantly from top, the first of the group";
  // The verdict against the next player stays what the column says, whatever the ranks.
  EXPECT_EQ(toNextText(standings[1]), "neprukazne, p = 0,125");
}

TEST(Leaderboard, AddsUpMoveTimesAndTheSandboxFiguresOfEveryMatch) {
  // A record damaged after the match still gives the turns before the damage.
  const MoveTimes times =
      moveTimesOf(tessor::readMatchRecord(record({5, 3, 5, 120, 4}) + "garbage\r\n", "z").record);
  EXPECT_EQ(times.counts,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 1}, {4, 1}, {5, 2}, {120, 1}}));
  EXPECT_EQ(moveTimePercentile(times, 0.5), 5);
  EXPECT_EQ(moveTimePercentile(times, 1.0), 120);
  EXPECT_EQ(moveTimePercentile(MoveTimes{}, 0.5), std::nullopt);

  const Plan plan = planOf({"boxed", "free"}, 2);
  std::vector<MatchResult> results = {result("boxed", "b1", 30, EndingClass::kMovesUsedUp),
                                      result("boxed", "b2", 20, EndingClass::kMovesUsedUp),
                                      result("free", "b1", 10, EndingClass::kMovesUsedUp)};
  results[0].moveTimes = times;
  results[1].moveTimes = moveTimesOf(tessor::parseMatchRecord(record({2, 2, 2, 2, 2, 2}), "z"));
  tessor::SandboxRun run;
  std::string meta;
  for (const auto& [cpu, kib] : {std::pair{7, 2048}, {9, 10240}, {4, 4096}}) {
    run.cpuMs = cpu;
    run.peakMemoryKib = kib;
    meta += tessor::formatSandboxRun(run);
  }
  results[0].sandbox = sandboxFiguresOf(meta);
  run.cpuMs = 1000;
  run.peakMemoryKib = 5000;
  results[1].sandbox = sandboxFiguresOf(tessor::formatSandboxRun(run) + "wall_ms=cut");
  EXPECT_EQ(results[1].sandbox->runs, 1);

  const std::vector<Standing> standings = rankPlayers(plan, results);
  ASSERT_EQ(standings[0].player, "boxed");
  EXPECT_EQ(moveTimePercentile(standings[0].moveTimes, 0.5), 2);
  EXPECT_EQ(moveTimePercentile(standings[0].moveTimes, 1.0), 120);
  ASSERT_TRUE(standings[0].sandbox);
  EXPECT_EQ(standings[0].sandbox->peakMemoryKib, 10240);
  EXPECT_EQ(standings[0].sandbox->cpuMs, 1020);
  EXPECT_FALSE(standings[1].sandbox);

  const std::string markdown = formatLeaderboardMarkdown(plan, standings, results);
  EXPECT_NE(markdown.find("| Pamet skupiny (max) | Cas CPU |"), std::string::npos) << markdown;
  // Both pages say that the memory is the control group's charge, not the resident size.
  EXPECT_NE(markdown.find("kontrolni skupine sandboxu (memory.peak"), std::string::npos);
  EXPECT_NE(markdown.find("| 2 ms | 120 ms | 10,0 MiB | 1,02 s |"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("| - | - | - | - |\n"), std::string::npos) << markdown;
  const std::string html = formatLeaderboardHtml(plan, standings, results);
  EXPECT_NE(html.find("<th title=\"Pamet skupiny (max) je nejvyssi pamet, kterou jadro"),
            std::string::npos);
  EXPECT_NE(html.find("nejvetsi rezidentni velikost.\">Pamet skupiny (max)</th><th>Cas CPU</th>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>10,0 MiB</td><td>1,02 s</td>"), std::string::npos);
  // Without the sandbox's figures the columns are not there at all.
  results[0].sandbox.reset();
  results[1].sandbox.reset();
  EXPECT_EQ(formatLeaderboardHtml(plan, rankPlayers(plan, results), results).find("Pamet"),
            std::string::npos);
}

TEST(Leaderboard, MarkdownHasTheRankingTheLegendAndEveryMatchWithItsMark) {
  const Plan plan = planOf({"zed", "bob"}, 2);
  const std::vector<MatchResult> results = {result("zed", "b1", 30, EndingClass::kMovesUsedUp),
                                            result("zed", "b2", 0, EndingClass::kTimeLimit),
                                            result("bob", "b1", 45, EndingClass::kMovesUsedUp),
                                            result("bob", "b2", 12, EndingClass::kNoValidMoves)};
  const std::string markdown = formatLeaderboardMarkdown(plan, rankPlayers(plan, results), results);
  EXPECT_TRUE(
      markdown.starts_with("# Poradi turnaje\n\nHracu: 2, ploch: 2, tahu na zapas: 10; "
                           "vysledky 4 z 4 zapasu.\n"))
      << markdown;
  EXPECT_NE(markdown.find("| 1. | bob | 2 | 57 | 28,50 | "), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("| neprukazne, p = 0,500 | 2 | 1 | 0 | 0 | 0 | 0 | 0 |"),
            std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("| 1. | zed | 2 | 30 | 15,00 | "), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("- C: tah trval dele nez 5000 ms\n"), std::string::npos);
  EXPECT_NE(markdown.find("| Hrac | Tahu | Median | 90 % tahu do | Nejdelsi | Nad limitem |\n"
                          "|---|---:|---:|---:|---:|---:|\n| bob | 0 | - | - | - | 0 |\n"
                          "| zed | 0 | - | - | - | 1 |\n"),
            std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("| Plocha | bob | zed |\n|---|---:|---:|\n| b1 | 45 | 30 |\n"
                          "| b2 | 12 P | 0 C |\n"),
            std::string::npos)
      << markdown;
}

TEST(Leaderboard, HtmlIsAHeatMapOfBoardsByPlayersWithMarksAndReplayLinks) {
  const Plan plan = planOf({"bob", "amy"}, 12);
  std::vector<MatchResult> results;
  for (int b = 1; b <= 12; ++b) {
    results.push_back(result("bob", "b" + std::to_string(b), 40 + b, EndingClass::kMovesUsedUp));
  }
  results[0].hasReplay = true;
  results.push_back(result("amy", "b1", 0, EndingClass::kBadAnswer,
                           "Hra byla ukoncena z duvodu chyby: Popis tahu obsahuje neplatnou "
                           "souradnici radku '9'!\" <b>"));
  const std::string html = formatLeaderboardHtml(plan, rankPlayers(plan, results), results);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("time_limit<"), std::string::npos) << "no English code as text";
  EXPECT_NE(html.find("radku &#39;9&#39;!&quot; &lt;b&gt;"), std::string::npos);
  // A replay page where there is one, the record otherwise.
  EXPECT_NE(html.find("<a href=\"matches/bob/b1/zaznam.html\">41</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"matches/bob/b2/zaznam.txt\">42</a>"), std::string::npos);
  // The mark is in the cell, not only in its tooltip.
  EXPECT_NE(html.find("data-ending=\"bad_answer\""), std::string::npos);
  EXPECT_NE(html.find(">0</a><span class=\"mark\">S</span></td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"missing\""), std::string::npos);
  // Boards are rows with short labels: the shared "b" is not a word, so it stays.
  EXPECT_NE(html.find("<th class=\"board\" title=\"b12\"><a href=\"boards/b12.txt\">b12</a>"),
            std::string::npos);
  EXPECT_NE(html.find("position:sticky"), std::string::npos);
  EXPECT_LT(html.find("<th title=\"bob\"><span class=\"rk\">1.</span><br>bob</th>"),
            html.find("<th title=\"amy\">"));
  EXPECT_EQ(html.find("hraci/"), std::string::npos);
}

TEST(Leaderboard, ManyBoardsGiveAPageOfRankingAndAPagePerPlayer) {
  const Plan plan = planOf({"bob", "amy"}, static_cast<int>(kMostBoardsOnOnePage) + 1);
  ASSERT_TRUE(usesPlayerPages(plan));
  EXPECT_FALSE(usesPlayerPages(planOf({"bob"}, static_cast<int>(kMostBoardsOnOnePage))));
  std::vector<MatchResult> results;
  for (const Board& board : plan.boards) {
    results.push_back(result("bob", board.name, 50, EndingClass::kMovesUsedUp));
    results.push_back(result("amy", board.name, 40, EndingClass::kIllegalMove));
  }
  const std::vector<Standing> standings = rankPlayers(plan, results);
  const std::string html = formatLeaderboardHtml(plan, standings, results);
  EXPECT_EQ(html.find("id=\"matches\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"hraci/bob.html\">bob</a>"), std::string::npos);
  EXPECT_LT(html.size(), 20000u);
  const std::string amy = formatPlayerPageHtml(plan, standings, 1, results);
  EXPECT_NE(amy.find("<h1>Hrac amy</h1>"), std::string::npos);
  EXPECT_NE(amy.find("<a href=\"../matches/amy/b201/zaznam.txt\">40</a><span "
                     "class=\"mark\">X</span>"),
            std::string::npos);
  EXPECT_NE(amy.find("<a href=\"../leaderboard.html\">"), std::string::npos);
  EXPECT_EQ(amy.find("matches/bob/"), std::string::npos);
  const std::string markdown = formatLeaderboardMarkdown(plan, standings, results);
  EXPECT_NE(markdown.find("na strankach hracu (hraci/HRAC.html)"), std::string::npos);
  EXPECT_EQ(markdown.find("| b1 |"), std::string::npos);
}

// The players a run left out are not ranked; both leaderboards name them with why, as text.
TEST(Leaderboard, NamesThePlayersLeftOutWithWhy) {
  Plan plan = planOf({"amy"}, 1);
  plan.leftOut = {{"bob", "Chybovy vystup: 'No module named <b>tessor_x</b> | `x`'."}};
  const std::vector<MatchResult> results = {result("amy", "b1", 30, EndingClass::kMovesUsedUp)};
  const std::vector<Standing> standings = rankPlayers(plan, results);
  ASSERT_EQ(standings.size(), 1u);
  const std::string markdown = formatLeaderboardMarkdown(plan, standings, results);
  EXPECT_TRUE(
      markdown.starts_with("# Poradi turnaje\n\nHracu: 1, ploch: 1, tahu na zapas: 10; "
                           "vysledky 1 z 1 zapasu. Vynechanych hracu: 1.\n"))
      << markdown;
  EXPECT_NE(markdown.find("\n## Vynechani hraci\n\nTito hraci neodpovedeli ve zkusebnim tahu"),
            std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("\n- bob: Chybovy vystup: 'No module named \\<b\\>tessor\\_x\\</b\\> "
                          "\\| \\`x\\`'.\n"),
            std::string::npos)
      << markdown;
  EXPECT_EQ(markdown.find("| bob |"), std::string::npos);
  const std::string html = formatLeaderboardHtml(plan, standings, results);
  EXPECT_NE(html.find("<h2>Vynechani hraci</h2>"), std::string::npos);
  EXPECT_NE(html.find("<ul id=\"left-out\"><li><b>bob</b>: Chybovy vystup: &#39;No module named "
                      "&lt;b&gt;tessor_x&lt;/b&gt; | `x`&#39;.</li></ul>"),
            std::string::npos)
      << html;
  EXPECT_EQ(formatLeaderboardHtml(planOf({"amy"}, 1), standings, results).find("left-out"),
            std::string::npos);
}

TEST(ResultsCsv, QuotesFieldsThatNeedItAndLeavesAnUntimedMatchEmpty) {
  EXPECT_EQ(csvField("plain"), "plain");
  EXPECT_EQ(csvField("a, b"), "\"a, b\"");
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  MatchResult timed = result("cpp", "seed-1", 150, EndingClass::kMovesUsedUp);
  timed.slowestMoveMs = 12;
  const MatchResult untimed =
      result("sleeper", "seed-1", 0, EndingClass::kTimeLimit,
             "Hra byla ukoncena z duvodu chyby: Spusteni zvolenoho prikazu trvalo dele nez 5 "
             "vterin: 5504ms!");
  EXPECT_EQ(formatResultsCsv({timed, untimed}),
            "player,board,moves_played,points,ending,end_message,slowest_move_ms\r\n"
            "cpp,seed-1,10,150,moves_used_up,Hra byla ukoncena po vycerpani poctu tahu.,12\r\n"
            "sleeper,seed-1,0,0,time_limit,Hra byla ukoncena z duvodu chyby: Spusteni zvolenoho "
            "prikazu trvalo dele nez 5 vterin: 5504ms!,\r\n");
}

// --- the pre-flight ---------------------------------------------------------------------------

TEST(Preflight, TriesOnABoardWithAMoveAndRefusesOnlyAPlayerThatCannotAnswer) {
  std::string stuck;
  for (const char* row : {"13513513", "24624624", "35135135", "46246246", "51351351", "62462462",
                          "13513513", "24624624"}) {
    stuck += std::string(row) + "\r\n";
  }
  for (int i = 0; i < 8; ++i) stuck += "12345612\r\n";
  Plan plan;
  plan.boards = {{"stuck", stuck, ""}, {"worked", kGoodBoard, ""}};
  ASSERT_NE(preflightBoard(plan), nullptr);
  EXPECT_EQ(preflightBoard(plan)->name, "worked");
  plan.boards.pop_back();
  EXPECT_EQ(preflightBoard(plan), nullptr);

  const Player player{"p", "./p.sh", "volba --player"};
  const std::string noAnswer =
      "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
      "nevytvoril!\nPocet uspesne odehranych tahu: 0\nPocet ziskanych bodu: 0\n";
  EXPECT_EQ(preflightComplaint(player, noAnswer, "\n  \nsh: 1: ./p.sh: not found\r\nmore\n"),
            "Hrac 'p' (volba --player) neodpovedel ve zkusebnim tahu: Hra byla ukoncena z duvodu "
            "chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril! Chybovy "
            "vystup: 'sh: 1: ./p.sh: not found'. Prikaz: ./p.sh");
  EXPECT_EQ(preflightComplaint(player, "", ""),
            "Hrac 'p' (volba --player) neodpovedel ve zkusebnim tahu: rozhodci neskoncil zpravou "
            "o vysledku Jeho chybovy vystup je prazdny. Prikaz: ./p.sh");
  // An answer of any kind is the player's to lose in the matches.
  for (const char* end : {"Hra byla ukoncena z duvodu chyby: Zvoleny tah nevytvori zadnou "
                          "stejnobarevnou trojici v rade!",
                          "Hra byla ukoncena z duvodu chyby: Spusteni zvolenoho prikazu trvalo "
                          "dele nez 5 vterin: 5600ms!",
                          "Hra byla ukoncena po vycerpani poctu tahu."}) {
    EXPECT_EQ(
        preflightComplaint(
            player,
            std::string(end) + "\nPocet uspesne odehranych tahu: 0\nPocet ziskanych bodu: 0\n",
            "noise"),
        "")
        << end;
  }

  MissingCommandWatch watch;
  EXPECT_EQ(watch.noteMatch("a", EndingClass::kNoAnswer, "sh: 1: a: not found\n"),
            "Varovani: hrac 'a' zatim ve vsech zapasech (1) neodpovedel a jeho chybovy vystup "
            "hlasi 'sh: 1: a: not found': jeho prikaz se asi neda spustit.");
  EXPECT_EQ(watch.noteMatch("a", EndingClass::kNoAnswer, "sh: 1: a: not found\n"), std::nullopt)
      << "once is enough";
  EXPECT_EQ(watch.noteMatch("b", EndingClass::kMovesUsedUp, ""), std::nullopt);
  EXPECT_EQ(watch.noteMatch("b", EndingClass::kNoAnswer, "sh: 1: b: not found\n"), std::nullopt)
      << "b answered before: its command runs";
  EXPECT_EQ(watch.noteMatch("c", EndingClass::kNoAnswer, "Traceback: KeyError\n"), std::nullopt);
}

// --- the job list, run by a real shell -------------------------------------------------------

// A name with a space and a quote: the job lines must quote every path they hold.
class ScratchDir : public testing_support::TempDir {
 public:
  ScratchDir() : TempDir("tessor tournament's") {}
};

using testing_support::writeExecutable;

// Under the sandbox the player's own output is in the box's log, and the judge's standard error
// holds only what the sandbox said: the reason quotes both, or says that both are empty.
TEST(Preflight, QuotesThePlayersOutputFromTheBoxsLog) {
  const std::string noAnswer =
      "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
      "nevytvoril!\nPocet uspesne odehranych tahu: 0\nPocet ziskanych bodu: 0\n";
  const std::string why =
      "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
      "nevytvoril!";
  const std::string traceback =
      "Traceback (most recent call last):\n  File \"/p.py\", line 1, in <module>\n"
      "    import tessor\nModuleNotFoundError: No module named 'tessor'\n";
  struct Case {
    std::string stderrText;
    std::optional<std::string> log;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, why + " Jeho chybovy vystup je prazdny."},
      {"", "", why + " Jeho vystup v sandboxu je prazdny."},
      {"", traceback,
       why + " Vystup hrace v sandboxu (player-log.txt): 'Traceback (most recent call last): | "
             "File \"/p.py\", line 1, in <module> | import tessor | ModuleNotFoundError: No "
             "module named 'tessor''."},
      {"tessor_sandbox: prikaz nespusten\n", "",
       why + " Chybovy vystup: 'tessor_sandbox: prikaz nespusten'."},
      {"tessor_sandbox: x\n", "last words\r\n",
       why + " Chybovy vystup: 'tessor_sandbox: x'. Vystup hrace v sandboxu (player-log.txt): "
             "'last words'."},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> log =
        c.log ? std::optional<std::string_view>(*c.log) : std::nullopt;
    EXPECT_EQ(preflightReason(noAnswer, c.stderrText, log).value_or("(answered)"), c.reason);
  }
  EXPECT_EQ(preflightComplaint({"p", "./p.sh", "volba --player"}, noAnswer, "", traceback),
            "Hrac 'p' (volba --player) neodpovedel ve zkusebnim tahu: " + cases[2].reason +
                " Prikaz: ./p.sh");
  EXPECT_EQ(preflightReason("Hra byla ukoncena po vycerpani poctu tahu.\nPocet uspesne odehranych "
                            "tahu: 1\nPocet ziskanych bodu: 3\n",
                            "", traceback),
            std::nullopt);

  // The excerpt: the last lines, their control characters (C1 ones in UTF-8 too) as escapes, at
  // most 400 bytes, keeping the end.
  EXPECT_EQ(logExcerpt("\x1b]0;title\x07 \xc2\x9b\r\x7f \xc3\xa9\tend\n"),
            "\\x1b]0;title\\x07 \\xc2\\x9b\\x0d\\x7f \xc3\xa9\tend");
  std::string many;
  for (int i = 1; i <= 9; ++i) many += "line " + std::to_string(i) + "\n\n";
  EXPECT_EQ(logExcerpt(many), "... | line 4 | line 5 | line 6 | line 7 | line 8 | line 9");
  const std::string excerpt = logExcerpt(std::string(5000, 'x') + "\nthe end\n");
  EXPECT_EQ(excerpt.size(), 400u);
  EXPECT_TRUE(excerpt.starts_with("...xxx")) << excerpt;
  EXPECT_TRUE(excerpt.ends_with("x | the end")) << excerpt;
}

// Which of the players that failed the try are left out, and the plan, the folder's list and the
// tables without them.
TEST(LeftOut, DroppingFailingPlayersLeavesThemOutAndNeverEveryone) {
  const Plan plan = planOf({"amy", "bob", "cid"}, 2);
  const std::vector<PreflightFailure> failures = {{1, "no answer\nat all", "Hrac 'bob' ..."},
                                                  {2, "no program", "Hrac 'cid' ..."}};
  EXPECT_TRUE(leaveOutFailing(plan, {}, false).empty());
  EXPECT_EQ(messageOf([&] { leaveOutFailing(plan, failures, false); }), preflightRefusal(2));
  const std::vector<LeftOutPlayer> leftOut = leaveOutFailing(plan, failures, true);
  EXPECT_EQ(leftOut,
            (std::vector<LeftOutPlayer>{{"bob", "no answer at all"}, {"cid", "no program"}}));
  EXPECT_EQ(messageOf([&] {
              leaveOutFailing(plan, {{0, "a", ""}, {1, "b", ""}, {2, "c", ""}}, true);
            }),
            "Turnaj nezacal: ve zkusebnim tahu neodpovedel zadny z 3 hracu, po jejich vynechani "
            "(--drop-failing) by nehral nikdo. Opravte prikazy, nebo zkousku preskocte volbou "
            "--no-preflight.");

  const Plan kept = withoutLeftOut(plan, leftOut);
  ASSERT_EQ(kept.players.size(), 1u);
  EXPECT_EQ(kept.players[0].name, "amy");
  EXPECT_EQ(kept.leftOut, leftOut);
  EXPECT_EQ(listingOrder(kept).size(), 2u) << "only amy's matches";
  // Leaving out twice, as the run and then its tables do, changes nothing; a name that is no
  // player's is not listed.
  EXPECT_EQ(withoutLeftOut(kept, leftOut).leftOut, leftOut);
  EXPECT_EQ(withoutLeftOut(kept, leftOut).players.size(), 1u);
  EXPECT_TRUE(withoutLeftOut(plan, {{"zoe", "?"}}).leftOut.empty());
  EXPECT_EQ(withoutLeftOut(plan, {{"zoe", "?"}}).players.size(), 3u);

  EXPECT_EQ(formatLeftOutText(leftOut), "bob no answer at all\ncid no program\n");
  EXPECT_EQ(parseLeftOutText(formatLeftOutText(leftOut), "f"), leftOut);
  for (const char* bad : {"bob\n", "../x why\n", "bob why\r\n"}) {
    EXPECT_EQ(messageOf([&] { parseLeftOutText(bad, "f"); }),
              "Soubor 'f' nepopisuje vynechane hrace (radek 1)!")
        << bad;
  }

  const ScratchDir dir;
  EXPECT_TRUE(readLeftOutFile(dir.path()).empty());
  writeLeftOutFile(dir.path(), leftOut);
  EXPECT_EQ(readLeftOutFile(dir.path()), leftOut);
  writeLeftOutFile(dir.path(), {});
  EXPECT_FALSE(fs::exists(dir.path() / "left-out.txt"));
}

TEST(JobList, PlaysInAFreshFolderAndKeepsAReportOnlyWhenTheJudgeEndedNormally) {
  const ScratchDir dir;
  const fs::path root = dir.path() / "turnaj";
  Plan plan;
  plan.moves = 7;
  // The command has both kinds of quotes and a redirection. The job line must hand it to the judge
  // as one argument; if the shell of the job list acted on it, the > would create a file instead.
  plan.players = {{"p", "echo \"it's\" > vystup.txt", ""}};
  plan.boards = {{"b", kGoodBoard, ""}};
  // The folder has to be prepared before the jobs run, because they read the board from it.
  prepareTournamentFolder(root, plan);
  // Stands in for the judge: shows its arguments as the end message, exits with $FAKE_STATUS.
  const fs::path judge = dir.path() / "fake judge";
  // Complains on stderr if it finds the leftover file, and prints its folder, so the test sees
  // what the job did before the judge started. The variable FAKE_STATUS reaches it through the
  // shells in between.
  writeExecutable(judge,
                  "#!/bin/sh\n"
                  "[ -e leftover ] && echo 'not a fresh folder' >&2\n"
                  "echo \"Hra byla ukoncena $(basename \"$1\") $2 [$3] $(pwd)\"\n"
                  "echo 'Pocet uspesne odehranych tahu: 1'\necho 'Pocet ziskanych bodu: 3'\n"
                  "exit ${FAKE_STATUS:-0}\n");
  const fs::path jobs = dir.path() / "jobs.txt";
  writeFileAtomically(jobs, formatJobList(root, plan, listingOrder(plan), judge));
  const fs::path match = matchFolder(root, plan, {0, 0});
  const std::string run = "/bin/sh " + shellQuoted(jobs.string());

  fs::create_directories(match);
  // Looks like a match that was stopped half way: the folder is there, with a file in it but no
  // report.
  std::ofstream(match / "leftover") << "from a stopped run";
  // The judge prints a complete report and then fails. The exit status decides, so the report must
  // not be kept, and the whole list has to end with a failure too.
  ASSERT_NE(system(("FAKE_STATUS=1 " + run).c_str()), 0);
  EXPECT_FALSE(fs::exists(match / "report.txt"));
  EXPECT_FALSE(fs::exists(match / "leftover"));

  ASSERT_EQ(system(run.c_str()), 0);
  // The judge got the board's path, the 7 moves and the command as its three arguments, with every
  // quote intact, and ran inside the match folder.
  EXPECT_EQ(testing_support::readFile(match / "report.txt"),
            "Hra byla ukoncena b.txt 7 [echo \"it's\" > vystup.txt] " + match.string() +
                "\nPocet uspesne odehranych tahu: 1\nPocet ziskanych bodu: 3\n");
  // Empty error output proves that the judge found no leftover from the failed run, so the folder
  // was cleared before it started.
  EXPECT_EQ(testing_support::readFile(match / "stderr.txt"), "");
  // The report is written under this name first and gets its final name after a normal end. A
  // stopped job therefore leaves no report.txt that looks finished.
  EXPECT_FALSE(fs::exists(match / "report.part"));

  // Run again, the job leaves its result alone even if the judge would now fail.
  ASSERT_EQ(system(("FAKE_STATUS=1 " + run).c_str()), 0);
  EXPECT_TRUE(fs::exists(match / "report.txt"));
  ASSERT_EQ(collectResults(root, plan).size(), 1u);
  EXPECT_EQ(collectResults(root, plan)[0].report.points, 3);
}

// --collect takes the move times from the kept record, read by the record's own reader: a record
// made by the judge gives every timed turn, one damaged later the turns before the damage.
TEST(TournamentFolder, CollectTakesTheMoveTimesFromTheRecord) {
  const ScratchDir dir;
  const fs::path root = dir.path() / "turnaj";
  Plan plan;
  plan.moves = 7;
  plan.players = {{"p", "true", ""}, {"q", "true", ""}};
  plan.boards = {{"b", kGoodBoard, ""}};
  prepareTournamentFolder(root, plan);
  // The first record is whole, with three times; the second has two and then damage. Both reports
  // below claim 3 moves, so a difference in the number of times can come only from the records.
  const std::string records[] = {record({40, 150, 90}), record({40, 150}) + "garbage\r\n"};
  for (std::size_t p = 0; p < 2; ++p) {
    const fs::path match = matchFolder(root, plan, {p, 0});
    fs::create_directories(match);
    std::ofstream(match / "zaznam.txt", std::ios::binary) << records[p];
    // The report is what makes a match count as played. Its 9 points agree with the running total
    // of a record of three turns.
    std::ofstream(match / "report.txt") << "Hra byla ukoncena po vycerpani poctu tahu.\n"
                                           "Pocet uspesne odehranych tahu: 3\n"
                                           "Pocet ziskanych bodu: 9\n";
  }
  const std::vector<MatchResult> results = collectResults(root, plan);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].slowestMoveMs, 150);
  EXPECT_EQ(timedMoves(results[0].moveTimes), 3);
  EXPECT_EQ(results[1].slowestMoveMs, 150);
  // The record gives 2 times although the report says 3 moves, and the damage costs neither the
  // match nor its points.
  EXPECT_EQ(timedMoves(results[1].moveTimes), 2);
}

// The judge's report is its standard output, which the player shares: a player that prints the
// end message of a played-out match, with no line end, still has its illegal move counted.
TEST(TournamentFolder, APlayerPrintingTheJudgesEndMessageKeepsItsMatchsClass) {
  const ScratchDir dir;
  const fs::path root = dir.path() / "turnaj";
  Plan plan;
  plan.moves = 7;
  plan.players = {{"p", "true", ""}};
  plan.boards = {{"b", kGoodBoard, ""}};
  prepareTournamentFolder(root, plan);
  const fs::path match = matchFolder(root, plan, {0, 0});
  fs::create_directories(match);
  std::ofstream(match / "report.txt")
      << "Hra byla ukoncena po vycerpani poctu tahu."
         "Hra byla ukoncena z duvodu chyby: Zvoleny tah nevytvori zadnou stejnobarevnou trojici "
         "v rade!\nPocet uspesne odehranych tahu: 2\nPocet ziskanych bodu: 6\n";
  const std::vector<MatchResult> results = collectResults(root, plan);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ending, EndingClass::kIllegalMove);
  EXPECT_EQ(results[0].report.endMessage,
            "Hra byla ukoncena z duvodu chyby: Zvoleny tah nevytvori zadnou stejnobarevnou "
            "trojici v rade!");
  EXPECT_EQ(results[0].report.points, 6);
}

// Whom the pre-flight tries in a folder that already holds results: a player with a match left
// to play, and one whose command changed even when all its matches have results (they are about
// to be discarded); nobody else.
TEST(Preflight, TriesThePlayersWithMatchesToPlayAndEveryChangedCommand) {
  const ScratchDir dir;
  const fs::path root = dir.path() / "turnaj";
  Plan plan;
  plan.moves = 7;
  plan.players = {{"p", "true", ""}, {"q", "true", ""}, {"r", "true", ""}};
  plan.boards = {{"b1", kGoodBoard, ""}, {"b2", kGoodBoard, ""}};
  using Players = std::vector<std::size_t>;
  EXPECT_EQ(playersWithMatchesToPlay(root, plan, {}), (Players{0, 1, 2})) << "a new folder";
  prepareTournamentFolder(root, plan);
  const auto keepResult = [&](std::size_t player, std::size_t board) {
    const fs::path match = matchFolder(root, plan, {player, board});
    fs::create_directories(match);
    std::ofstream(match / "report.txt") << "Hra byla ukoncena po vycerpani poctu tahu.\n"
                                           "Pocet uspesne odehranych tahu: 7\n"
                                           "Pocet ziskanych bodu: 9\n";
  };
  for (std::size_t p = 0; p < 3; ++p) keepResult(p, 0);
  EXPECT_EQ(playersWithMatchesToPlay(root, plan, {}), (Players{0, 1, 2})) << "b2 is left";
  keepResult(0, 1);
  keepResult(1, 1);
  EXPECT_EQ(playersWithMatchesToPlay(root, plan, {}), Players{2});
  keepResult(2, 1);
  EXPECT_EQ(playersWithMatchesToPlay(root, plan, {}), Players{});

  Plan changed = plan;
  changed.players[1].command = "./better";
  const Players changedPlayers = checkTournamentFolder(root, changed);
  ASSERT_EQ(changedPlayers, Players{1});
  EXPECT_EQ(playersWithMatchesToPlay(root, changed, changedPlayers), Players{1});
}

TEST(TournamentFolder, RefusesAnotherTournamentAndAFolderOfSomethingElse) {
  const ScratchDir dir;
  const fs::path root = dir.path() / "turnaj";
  Plan plan;
  plan.moves = 7;
  plan.players = {{"p", "true", ""}};
  plan.boards = {{"b", kGoodBoard, ""}};
  prepareTournamentFolder(root, plan);
  prepareTournamentFolder(root, plan);  // the same tournament again: fine
  // Unlike the plan's text alone, the loaded folder brings the contents of the boards with it:
  // planDifference compares them and finds nothing different.
  const Plan loaded = loadTournamentFolder(root);
  EXPECT_EQ(planDifference(loaded, plan), "");

  Plan other = plan;
  other.moves = 8;
  EXPECT_EQ(messageOf([&] { prepareTournamentFolder(root, other); }),
            "Slozka '" + root.string() +
                "' patri jinemu turnaji, ktery hraje 7 tahu, ne 8. Zvolte jinou slozku "
                "(--output), nebo tuto smazte!");
  // A changed command discards that player's results only, and says so.
  Plan twoPlayers = plan;
  twoPlayers.players.push_back({"q", "true", ""});
  const fs::path both = dir.path() / "both";
  prepareTournamentFolder(both, twoPlayers);
  for (std::size_t p = 0; p < 2; ++p) {
    const fs::path match = matchFolder(both, twoPlayers, {p, 0});
    // Both players get a finished match, so the test can tell one discarded result from all of
    // them being discarded.
    fs::create_directories(match);
    std::ofstream(match / "report.txt") << "Hra byla ukoncena po vycerpani poctu tahu.\n"
                                           "Pocet uspesne odehranych tahu: 7\n"
                                           "Pocet ziskanych bodu: 9\n";
  }
  Plan changed = twoPlayers;
  changed.players[1].command = "./better";
  // The check reports the same index as changedCommands, 1 for q, and leaves the files alone, so a
  // caller can still stop before anything is lost.
  EXPECT_EQ(checkTournamentFolder(both, changed), std::vector<std::size_t>{1});
  EXPECT_TRUE(hasResult(both, twoPlayers, {1, 0})) << "the check alone changes nothing";
  // Preparing does what the check announced: it removes q's one result and returns a notice with
  // the old command and the number of results thrown away.
  EXPECT_EQ(prepareTournamentFolder(both, changed),
            std::vector<std::string>{
                "Hrac 'q' ma jiny prikaz nez minule ('true'): jeho vysledky (1) jsou zahozeny a "
                "jeho zapasy se odehraji znovu; ostatni hraci si sve vysledky ponechavaji."});
  EXPECT_TRUE(hasResult(both, changed, {0, 0}));
  EXPECT_FALSE(hasResult(both, changed, {1, 0}));
  // The new command is stored in the folder. Without that, the next call would see a change again
  // and throw away the results played since.
  EXPECT_EQ(loadTournamentFolder(both).players[1].command, "./better");
  EXPECT_EQ(prepareTournamentFolder(both, changed), std::vector<std::string>{});

  std::ofstream(dir.path() / "notes.txt") << "mine";
  EXPECT_EQ(messageOf([&] { prepareTournamentFolder(dir.path(), plan); }),
            "Slozka '" + dir.path().string() +
                "' uz existuje a neni slozkou turnaje; zvolte jinou (--output)!");
  // The refusal comes before anything is written, so a folder with somebody's own files is not
  // turned into a tournament by a mistyped --output.
  EXPECT_FALSE(fs::exists(dir.path() / "tournament.txt"));
}

}  // namespace
