// Unit tests of what runs a tournament beyond this program: the Slurm array script (run here by
// /bin/sh with the variables Slurm would set), the progress line, and the compressed records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "files/compressed_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/tournament/job_list.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/progress.h"
#include "tools/tournament/shell_words.h"
#include "tools/tournament/slurm_jobs.h"
#include "tools/tournament/tournament_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tessor::tournament;

using TempFolder = testing_support::TempDir;
using testing_support::readFile;

// --- the Slurm array ---------------------------------------------------------------------------

TEST(SlurmArray, BoundsTheTasksAndLeavesNoneEmpty) {
  // Both figures follow from rounding up: the lines a task takes are lines / mostTasks, and the
  // tasks are then lines / that figure. For 200001 lines and 1000 tasks this gives 201 lines a
  // task, then 996 tasks.
  struct Case {
    std::size_t lines, mostTasks, tasks, perTask;
  };
  const Case cases[] = {
      {200000, 1000, 1000, 200},  // the contest of 200 players on 1000 boards
      {200001, 1000, 996, 201},   // one more line: 201 a task, and so fewer tasks
      {24, 5, 5, 5},              // 5, 5, 5, 5, 4
      {10, 4, 4, 3},              // 3, 3, 3, 1
      {9, 4, 3, 3},               // 3 a task fills only three
      {3, 1000, 3, 1},            // never more tasks than lines
      {1, 1, 1, 1},
      {0, 1000, 1, 0},  // a valid array of one task that finds nothing to do
  };
  for (const Case& c : cases) {
    const SlurmArray array = slurmArrayFor(c.lines, c.mostTasks);
    EXPECT_EQ(array.tasks, c.tasks) << c.lines << " lines";
    EXPECT_EQ(array.linesPerTask, c.perTask) << c.lines << " lines";
    EXPECT_LE(array.tasks, c.mostTasks);
    // The array as a whole must reach the end of the list, or its last lines would not be played.
    EXPECT_GE(array.tasks * array.linesPerTask, c.lines);
    // The last task must start before the list ends: 10 lines at 3 a task make 4 tasks, and the
    // three before the last cover 9. An empty list still has one task, so the strict comparison 0
    // < 0 would fail there.
    if (c.lines > 0) {
      EXPECT_LT((array.tasks - 1) * array.linesPerTask, c.lines);
    }
  }
}

// Runs the script as Slurm would run one task of an array; returns the task's output.
std::string runTask(const fs::path& script, int id, int min, int count, int* status) {
  // The assignments stand before /bin/sh, so they reach that one shell and not the test's own
  // environment. Standard error is merged into the pipe, so the caller finds the count of failures
  // whichever stream the script writes it to.
  const std::string command = "SLURM_ARRAY_TASK_ID=" + std::to_string(id) +
                              " SLURM_ARRAY_TASK_MIN=" + std::to_string(min) +
                              " SLURM_ARRAY_TASK_COUNT=" + std::to_string(count) + " /bin/sh " +
                              shellQuoted(script.string()) + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[4096];
  // Reading goes on to the end of the output before pclose waits for the shell; a script that
  // writes more than the pipe holds would otherwise block. The status handed back is a wait
  // status, zero only when the script exits with 0.
  for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
  *status = pclose(pipe);
  return output;
}

// Every array, the script's own or one given to sbatch, runs each line of the list exactly once;
// a line that fails is counted and does not stop the rest.
TEST(SlurmScript, EveryArrayRunsEachLineOnceAndCountsTheFailures) {
  const TempFolder dir;
  const fs::path played = dir.path() / "played";
  const std::size_t lines = 103;
  std::string list;
  for (std::size_t line = 1; line <= lines; ++line) {
    // Line 50 fails; every line reads its standard input, which must not be the list.
    list += "cat >/dev/null; echo " + std::to_string(line) + " >> " + shellQuoted(played.string()) +
            (line == 50 ? "; false" : "") + "\n";
  }
  SlurmJob job;
  job.root = dir.path() / "t";
  job.jobsFile = dir.path() / "jobs.txt";
  job.scriptFile = dir.path() / "t.sbatch";
  job.logFolder = dir.path() / "t/slurm";
  job.tool = "/opt/tessor/bin/tessor_tournament";
  // 103 lines over at most 10 tasks make 11 lines a task, the last task taking the 4 that remain,
  // hence the --array=1-10 expected below.
  job.lines = lines;
  job.mostTasks = 10;
  // The unnamed stream closes at the end of the statement, so the list is completely on disk
  // before a shell reads it.
  std::ofstream(job.jobsFile) << list;
  const std::string script = formatSlurmScript(job);
  std::ofstream(job.scriptFile) << script;
  EXPECT_NE(script.find("\n#SBATCH --array=1-10\n"), std::string::npos) << script;
  // The folder stands unquoted in this line, which sbatch reads, not the shell; sbatch itself
  // replaces %A with the array's job number and %a with the task's index.
  EXPECT_NE(script.find("\n#SBATCH --output=" + job.logFolder.string() + "/%A_%a.out\n"),
            std::string::npos);
  EXPECT_NE(
      script.find("'/opt/tessor/bin/tessor_tournament' --collect -o '" + job.root.string() + "'"),
      std::string::npos);

  // Only the log folder differs from the job accepted above, so it alone can cause the refusal. A
  // space, a percent sign and a quote each have to make formatSlurmScript throw; returning a
  // script counts as a failure.
  for (const std::string odd : {"/shared/my t", "/shared/100%", "/shared/it's"}) {
    SlurmJob oddJob = job;
    oddJob.logFolder = odd + "/slurm";
    try {
      formatSlurmScript(oddJob);
      ADD_FAILURE() << odd;
    } catch (const tessor::RuntimeException& error) {
      EXPECT_NE(std::string(error.what()).find("nelze zapsat do skriptu pro sbatch"),
                std::string::npos);
    }
  }

  struct Array {
    int min, count;
  };
  // The script's own array comes first, then one that starts at 0, one whose single task takes the
  // whole list, and one with more tasks than the 103 lines. In the last, at least 97 tasks find no
  // line and must still exit with 0, or failedTasks would exceed 1.
  for (const Array array : {Array{1, 10}, Array{0, 7}, Array{1, 1}, Array{1, 200}}) {
    // The job lines append to this file, so the marks of the previous array would make each line
    // count twice.
    fs::remove(played);
    int failedTasks = 0;
    for (int index = 0; index < array.count; ++index) {
      int status = 0;
      const std::string output =
          runTask(job.scriptFile, array.min + index, array.min, array.count, &status);
      if (status != 0) {
        failedTasks += 1;
        EXPECT_NE(output.find("bez vysledku 1"), std::string::npos) << output;
      }
    }
    std::map<int, int> runs;
    std::istringstream in(readFile(played));
    for (int line; in >> line;) runs[line] += 1;
    // The number of distinct lines shows that none was left out, and the counts below that none
    // was repeated; neither check is enough alone.
    ASSERT_EQ(runs.size(), lines) << "array of " << array.count;
    for (const auto& [line, count] : runs) EXPECT_EQ(count, 1) << "line " << line;
    EXPECT_EQ(failedTasks, 1) << "array of " << array.count;
  }
}

// --- progress ----------------------------------------------------------------------------------

TEST(Progress, ShowsDoneTotalPaceTimeLeftAndFailures) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    ProgressCounts counts;
    std::optional<std::chrono::duration<double>> elapsed;
    std::string text;
  };
  const Case cases[] = {
      {{0, 80, 0, 0},
       seconds(0),
       "[0/80] 0 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0"},
      {{12, 80, 1, 3},
       seconds(20),
       "[12/80] 15 %, 36.0 zapasu/min, zbyva asi 1 min 54 s, bez vysledku 1, chybou hrace 3"},
      {{80, 80, 0, 40},
       seconds(60),
       "[80/80] 100 %, 80.0 zapasu/min, hotovo, bez vysledku 0, chybou hrace 40"},
      {{5, 10, 0, 0},
       std::nullopt,
       "[5/10] 50 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0"},
      // One match that a broken player ended at once is no pace for the other 209.
      {{1, 210, 0, 1},
       milliseconds(31),
       "[1/210] 0 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 1"},
      {{4, 210, 0, 0},
       seconds(30),
       "[4/210] 1 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0"},
      {{5, 210, 0, 0},
       milliseconds(1999),
       "[5/210] 2 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0"},
      {{5, 210, 0, 0},
       seconds(2),
       "[5/210] 2 %, 150.0 zapasu/min, zbyva asi 1 min 22 s, bez vysledku 0, chybou hrace 0"},
      {{1, 200000, 0, 0},
       seconds(9),
       "[1/200000] 0 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0"},
      // A tenth of a small run is enough; the end of a run shows its whole pace, however short.
      {{1, 11, 0, 0},
       seconds(3),
       "[1/11] 9 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0"},
      {{1, 10, 0, 0},
       seconds(3),
       "[1/10] 10 %, 20.0 zapasu/min, zbyva asi 27 s, bez vysledku 0, chybou hrace 0"},
      {{4, 4, 0, 0},
       milliseconds(500),
       "[4/4] 100 %, 480.0 zapasu/min, hotovo, bez vysledku 0, chybou hrace 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatProgress(c.counts, c.elapsed), c.text);
  EXPECT_EQ(formatDuration(seconds(9)), "9 s");
  EXPECT_EQ(formatDuration(seconds(3605)), "1 h 00 min");
}

TEST(Progress, RedrawsOneLineOnATerminalAndWritesALinePerMatchElsewhere) {
  std::ostringstream out;
  std::ostringstream err;
  {
    ProgressDisplay terminal(3, true, out, err);
    terminal.result("a na plose b: body 3", false);
    terminal.withoutResult("Zapas c nema vysledek");
    terminal.result("d na plose b: body 0", true);
    terminal.finish();
  }
  const std::string drawn = out.str();
  EXPECT_EQ(drawn.find('\n'), drawn.size() - 1) << drawn;  // one line, ended at the finish
  EXPECT_NE(drawn.find("\r[1/3] 33 %"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\r[3/3] 100 %, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("hotovo, bez vysledku 1, chybou hrace 1\x1b[K\n"), std::string::npos);
  EXPECT_EQ(drawn.find("body 3"), std::string::npos) << "matches are not listed on a terminal";
  EXPECT_EQ(err.str(), "Zapas c nema vysledek\n");

  std::ostringstream narrow;
  ProgressDisplay small(2, true, narrow, err, 20);
  small.result("a na plose b: body 3", false);
  EXPECT_EQ(narrow.str().rfind("\r[1/2] 50 %, ", 0), 0u) << narrow.str();
  EXPECT_EQ(narrow.str().size(), 1 + 19 + 3u) << "cut to 19 columns: " << narrow.str();

  // A warning on standard output ends the line drawn in place first, then the line is redrawn.
  std::ostringstream warned;
  ProgressDisplay shown(3, true, warned, err);
  shown.result("a na plose b: body 0", true);
  shown.notice("Hrac a: prikaz nejspis nelze spustit");
  shown.result("c na plose b: body 3", false);
  const std::string screen = warned.str();
  const std::size_t warning = screen.find("Hrac a: prikaz nejspis nelze spustit\n");
  ASSERT_NE(warning, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(warning - 4, 4), "\r\x1b[K") << screen;
  EXPECT_EQ(screen.find("\r[1/3]", warning), warning + 37) << "redrawn below: " << screen;
  EXPECT_NE(screen.find("\r[2/3]", warning), std::string::npos) << screen;

  std::ostringstream log;
  std::ostringstream logErr;
  ProgressDisplay file(2, false, log, logErr);
  file.result("a na plose b: body 3", false);
  file.notice("Hrac a: varovani");
  file.withoutResult("Zapas c nema vysledek");
  file.finish();
  const std::string lines = log.str();
  EXPECT_EQ(lines.rfind("[1/2] a na plose b: body 3 | 50 %, ", 0), 0u) << lines;
  EXPECT_EQ(lines.find('\r'), std::string::npos);
  EXPECT_EQ(lines.find("\x1b"), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_NE(lines.find(" | 50 %, - zapasu/min, zbyva ?, bez vysledku 0, chybou hrace 0\nHrac a: "
                       "varovani\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(logErr.str(), "Zapas c nema vysledek\n");
}

// --- compressed records ------------------------------------------------------------------------

const std::string kRecord =
    "Tah 1\r\n11234562\r\nPocitacova inteligence dobehla za 7ms\r\nPocitacova inteligence "
    "dobehla za 12ms\r\n";

TEST(CompressedRecords, CollectReadsWhatTheJobLinesGzipWrites) {
  const TempFolder dir;
  const fs::path match = dir.path() / "match";
  fs::create_directories(match);
  std::ofstream(match / "zaznam.txt", std::ios::binary) << kRecord;
  // gzip replaces zaznam.txt with zaznam.txt.gz, so the record read below can come only from the
  // compressed file. With -n it stores neither the name nor the time.
  ASSERT_EQ(system(("cd " + shellQuoted(match.string()) + " && gzip -n zaznam.txt").c_str()), 0);
  EXPECT_TRUE(tessor::looksCompressed(readFile(match / "zaznam.txt.gz")));
  EXPECT_EQ(readKeptRecord(match), kRecord);

  // A plain record wins over a compressed one: the judge wrote it, a player may leave a .gz.
  std::ofstream(match / "zaznam.txt", std::ios::binary) << "plain";
  EXPECT_EQ(readKeptRecord(match), "plain");
  fs::remove(match / "zaznam.txt");
  // These are the two bytes every gzip file starts with, followed by no valid stream: damaged data
  // must give no record rather than an exception.
  std::ofstream(match / "zaznam.txt.gz", std::ios::binary) << "\x1f\x8b not gzip";
  EXPECT_EQ(readKeptRecord(match), std::nullopt);
  // A link left in the compressed record's place is not followed.
  fs::remove(match / "zaznam.txt.gz");
  const fs::path elsewhere = dir.path() / "elsewhere.gz";
  std::ofstream(match / "x", std::ios::binary) << kRecord;
  // The link's target is a sound compressed record, so the missing result below can come only from
  // refusing the link. With -c gzip writes to standard output and keeps x.
  ASSERT_EQ(
      system(("cd " + shellQuoted(match.string()) + " && gzip -nc x > ../elsewhere.gz").c_str()),
      0);
  fs::create_symlink(elsewhere, match / "zaznam.txt.gz");
  EXPECT_EQ(readKeptRecord(match), std::nullopt);
}

}  // namespace
