#include "files/judge_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tessor::JudgeReport;

std::string written(const JudgeReport& report) {
  std::ostringstream out;
  tessor::writeJudgeReport(out, report);
  return out.str();
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(JudgeReport, WritesThreeLinesAndReadsThemBack) {
  const JudgeReport report{"Hra byla ukoncena po vycerpani poctu tahu.", 50, 342};
  EXPECT_EQ(written(report),
            "Hra byla ukoncena po vycerpani poctu tahu.\nPocet uspesne odehranych tahu: 50\n"
            "Pocet ziskanych bodu: 342\n");
  // The second message contains a colon and quotes, which must not be taken for structure. The
  // third report holds both ends of the 32-bit range, so a minus sign has to be read as well.
  for (const JudgeReport& each :
       {report,
        JudgeReport{"Hra byla ukoncena z duvodu chyby: Nelze nacist soubor 'a b' s herni "
                    "plochou!",
                    0, 0},
        JudgeReport{"Hra byla ukoncena po vycerpani poctu tahu.", kMax, kMin}}) {
    EXPECT_EQ(tessor::parseJudgeReport(written(each)), each) << each.endMessage;
  }
}

TEST(JudgeReport, IsTakenFromTheLastThreeLinesWhateverThePlayerPrinted) {
  const JudgeReport report{"Hra byla ukoncena po vycerpani poctu tahu.", 50, 342};
  // The last text has no line end, so it shares a line with the end message. The parser must drop
  // it and start the message at its own first words.
  for (const std::string& before :
       {std::string(), std::string("player chatter\nmore\n"), std::string("no line end: ")}) {
    EXPECT_EQ(tessor::parseJudgeReport(before + written(report)), report) << before;
  }
  // Line ends written on Windows read alike.
  EXPECT_EQ(tessor::parseJudgeReport(
                "Hra byla ukoncena po vycerpani poctu tahu.\r\nPocet uspesne odehranych tahu: "
                "50\r\nPocet ziskanych bodu: 342\r\n"),
            report);
}

// A player may print the judge's own words, with no line end after them: the report's end
// message is the judge's, the last "Hra byla ukoncena" of its line.
TEST(JudgeReport, ThePlayersCopyOfAnEndMessageIsNotTheJudges) {
  const JudgeReport report{
      "Hra byla ukoncena z duvodu chyby: Zvoleny tah nevytvori zadnou stejnobarevnou trojici v "
      "rade!",
      3, 12};
  for (const std::string& before :
       {std::string("Hra byla ukoncena po vycerpani poctu tahu."),
        std::string("Hra byla ukoncena Hra byla ukoncena"),
        std::string(
            "chatter\nHra byla ukoncena, protoze nejsou k dispozici zadne platne tahy. ")}) {
    EXPECT_EQ(tessor::parseJudgeReport(before + written(report)), report) << before;
  }
}

TEST(JudgeReport, AnythingButAWholeReportAtTheEndIsNone) {
  const std::string report = written({"Hra byla ukoncena po vycerpani poctu tahu.", 50, 342});
  // In order: nothing, no final line feed, no end message line, text after the report, a letter
  // for a number, a number above 2147483647, a minus sign without digits, and a first line with
  // the wrong beginning.
  const std::vector<std::string> broken = {
      "",
      report.substr(0, report.size() - 1),
      report.substr(report.find('\n') + 1),
      report + "after\n",
      "Hra byla ukoncena.\nPocet uspesne odehranych tahu: x\nPocet ziskanych bodu: 3\n",
      "Hra byla ukoncena.\nPocet uspesne odehranych tahu: 1\nPocet ziskanych bodu: 9999999999\n",
      "Hra byla ukoncena.\nPocet uspesne odehranych tahu: 1\nPocet ziskanych bodu: -\n",
      "Konec.\nPocet uspesne odehranych tahu: 1\nPocet ziskanych bodu: 3\n"};
  for (const std::string& text : broken) {
    EXPECT_FALSE(tessor::parseJudgeReport(text)) << text;
  }
}

}  // namespace
