#include "tools/contest/config.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/runtime_exception.h"
#include "tools/common/text_lines.h"
#include "tools/common/whole_file.h"
#include "tools/common/whole_number.h"
#include "tools/sandbox/options.h"

namespace tessor::contest {
namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char ch : std::string(text) + " ") {
    if (ch == ' ' || ch == '\t' || ch == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  return words;
}

// sbatch's options may hold commas (--export=A,B): split at blanks only.
std::vector<std::string> blankSeparatedWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::int64_t positiveNumber(std::string_view value, const std::string& where) {
  const std::optional<std::uint64_t> number = parseWholeNumber(value, 1, 1000000000);
  if (!number) {
    throw RuntimeException(where + ": '" + std::string(value) + "' neni kladne cele cislo!");
  }
  return static_cast<std::int64_t>(*number);
}

std::int64_t byteSize(std::string_view value, const std::string& where) {
  const std::optional<std::int64_t> size = sandbox::parseSize(std::string(value));
  if (!size || *size <= 0) {
    throw RuntimeException(where + ": '" + std::string(value) +
                           "' neni velikost (pocet bajtu, pripadne s K, M nebo G)!");
  }
  return *size;
}

// "A-B" or "A" into the seeds.
void addSeeds(std::vector<std::uint64_t>& seeds, std::string_view value, const std::string& where) {
  for (const std::string& word : wordsOf(value)) {
    const std::size_t dash = word.find('-');
    const std::int64_t first = positiveNumber(word.substr(0, dash), where);
    const std::int64_t last =
        dash == std::string::npos ? first : positiveNumber(word.substr(dash + 1), where);
    if (last < first || last - first > 10000) {
      throw RuntimeException(where + ": rozsah seminek '" + word + "' nejde pouzit!");
    }
    for (std::int64_t seed = first; seed <= last; ++seed) {
      seeds.push_back(static_cast<std::uint64_t>(seed));
    }
  }
}

// The contest file's names of the sandbox's limits and its options for them.
constexpr std::pair<const char*, const char*> kSandboxLimitKeys[] = {
    {"processes", "--processes"},
    {"cpus", "--cpus"},
    {"file_size", "--file-size"},
    {"folder_size", "--folder-size"},
    {"open_files", "--open-files"}};

// The sandbox's own parse judges the value, with its own bounds and message.
void addSandboxLimit(ContestConfig& config, const std::string& option, std::string_view value,
                     const std::string& where) {
  const sandbox::SandboxParse parse =
      sandbox::parseSandboxArguments({option, std::string(value), "--", "true"});
  if (!parse.error.empty()) throw RuntimeException(where + ": " + parse.error);
  for (std::size_t i = 0; i < config.sandboxLimits.size(); i += 2) {
    if (config.sandboxLimits[i] == option) {
      config.sandboxLimits[i + 1] = value;
      return;
    }
  }
  config.sandboxLimits.insert(config.sandboxLimits.end(), {option, std::string(value)});
}

void apply(ContestConfig& config, std::string_view key, std::string_view value,
           const std::string& where) {
  if (key == "name") {
    config.name = value;
  } else if (key == "start" || key == "end") {
    const std::int64_t time = parseUtcTime(value);
    if (time < 0)
      throw RuntimeException(where + ": cas '" + std::string(value) +
                             "' neni ve tvaru RRRR-MM-DD HH:MM (UTC)!");
    (key == "start" ? config.start : config.end) = time;
  } else if (key == "moves") {
    config.moves =
        static_cast<std::int32_t>(std::min<std::int64_t>(positiveNumber(value, where), 1000000));
  } else if (key == "public_seeds") {
    addSeeds(config.publicSeeds, value, where);
  } else if (key == "public_board") {
    config.publicBoardFiles.emplace_back(value);
  } else if (key == "secret_board") {
    config.secretBoardFiles.emplace_back(value);
  } else if (key == "memory") {
    byteSize(value, where);
    config.memory = value;
  } else if (key == "build_memory") {
    byteSize(value, where);
    config.buildMemory = value;
  } else if (key == "judge" || key == "sandbox") {
    if (!value.starts_with('/')) {
      throw RuntimeException(where + ": " + std::string(key) +
                             " cheka absolutni cestu k programu!");
    }
    (key == "judge" ? config.judge : config.sandbox) = value;
  } else if (const auto limit =
                 std::find_if(std::begin(kSandboxLimitKeys), std::end(kSandboxLimitKeys),
                              [&](const auto& pair) { return key == pair.first; });
             limit != std::end(kSandboxLimitKeys)) {
    addSandboxLimit(config, limit->second, value, where);
  } else if (key == "build_seconds") {
    config.buildSeconds = positiveNumber(value, where);
  } else if (key == "languages") {
    config.languages = wordsOf(value);
    for (const std::string& language : config.languages) {
      if (language != "cpp" && language != "python") {
        throw RuntimeException(where + ": jazyk '" + language + "' neni cpp ani python!");
      }
    }
  } else if (key == "submit_interval_seconds") {
    const std::optional<std::uint64_t> seconds = parseWholeNumber(value, 0, 1000000);
    if (!seconds) throw RuntimeException(where + ": spatny pocet sekund!");
    config.submitIntervalSeconds = static_cast<std::int64_t>(*seconds);
  } else if (key == "counting") {
    if (value == "latest") {
      config.counting = Counting::kLatest;
    } else if (value == "best") {
      config.counting = Counting::kBest;
    } else {
      throw RuntimeException(where + ": counting je latest nebo best, ne '" + std::string(value) +
                             "'!");
    }
  } else if (key == "final_run" || key == "queue_run") {
    if (value != "local" && value != "slurm") {
      throw RuntimeException(where + ": " + std::string(key) + " je local nebo slurm, ne '" +
                             std::string(value) + "'!");
    }
    (key == "final_run" ? config.finalRun : config.queueRun) =
        value == "slurm" ? PlayedOn::kSlurm : PlayedOn::kLocal;
  } else if (key == "slurm_programs") {
    if (!value.starts_with('/')) {
      throw RuntimeException(where + ": slurm_programs cheka absolutni cestu ke slozce!");
    }
    config.slurm.programs = value;
  } else if (key == "slurm_partition") {
    if (value.find_first_of(" \t") != std::string_view::npos) {
      throw RuntimeException(where + ": oddil Slurmu je jedno slovo!");
    }
    config.slurm.partition = value;
  } else if (key == "slurm_options") {
    config.slurm.options = blankSeparatedWords(value);
  } else if (key == "slurm_tasks") {
    config.slurm.mostTasks =
        static_cast<std::size_t>(std::min<std::int64_t>(positiveNumber(value, where), 1000000));
  } else if (key == "slurm_wait_seconds") {
    config.slurm.waitSeconds = positiveNumber(value, where);
  } else if (key == "source_limit") {
    config.sourceLimitBytes = byteSize(value, where);
  } else {
    throw RuntimeException(where + ": neznamy udaj '" + std::string(key) + "'!");
  }
}

}  // namespace

std::int64_t parseUtcTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  char tail = 0;
  const std::string copy(trimmed(text));
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &tail) != 5) {
    return -1;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || year < 1970) {
    return -1;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string formatUtcTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

ContestConfig parseContestConfig(std::string_view text, const std::string& fileName) {
  ContestConfig config;
  int number = 0;
  for (const std::string_view raw : splitLines(text, CarriageReturn::kDrop)) {
    ++number;
    const std::string where = fileName + ", radek " + std::to_string(number);
    std::string_view line = raw.substr(0, raw.find('#'));
    line = trimmed(line);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      throw RuntimeException(where + ": chybi '=' mezi udajem a hodnotou!");
    }
    apply(config, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), where);
  }
  const std::string where = "Soubor souteze '" + fileName + "'";
  if (config.name.empty()) throw RuntimeException(where + ": chybi name!");
  if (config.start == 0 || config.end == 0 || config.end <= config.start) {
    throw RuntimeException(where + ": start a end musi byt zadany a start pred end!");
  }
  if (config.moves == 0) throw RuntimeException(where + ": chybi moves!");
  if (config.publicSeeds.empty() && config.publicBoardFiles.empty()) {
    throw RuntimeException(where + ": chybi verejne plochy (public_seeds nebo public_board)!");
  }
  if (config.languages.empty()) throw RuntimeException(where + ": chybi languages!");
  return config;
}

bool offersLanguage(const ContestConfig& config, std::string_view language) {
  return std::find(config.languages.begin(), config.languages.end(), language) !=
         config.languages.end();
}

std::vector<tournament::Board> publicBoards(const ContestConfig& config,
                                            const std::filesystem::path& folder) {
  std::vector<tournament::Board> boards;
  for (const std::uint64_t seed : config.publicSeeds) {
    boards.push_back(tournament::generatedBoard(seed));
  }
  for (const std::string& file : config.publicBoardFiles) {
    boards.push_back(tournament::loadBoardFile(folder / file));
  }
  tournament::checkBoards(boards);
  return boards;
}

std::vector<tournament::Board> secretBoards(const ContestConfig& config,
                                            const std::filesystem::path& folder) {
  std::vector<tournament::Board> boards;
  for (const std::string& file : config.secretBoardFiles) {
    boards.push_back(tournament::loadBoardFile(folder / file));
  }
  if (!boards.empty()) tournament::checkBoards(boards);
  return boards;
}

std::string contestConfigTemplate(std::int64_t now) {
  const std::int64_t hour = 3600;
  return "# Soutez tessor_contest: jeden udaj na radek, \"udaj = hodnota\"; '#' zacina poznamku.\n"
         "# Zmeny plati od dalsiho spusteni tessor_contest serve.\n"
         "name = Soutez\n"
         "# Od kdy do kdy lze odevzdavat (UTC).\n"
         "start = " +
         formatUtcTime(now - now % hour).substr(0, 16) +
         "\n"
         "end = " +
         formatUtcTime(now - now % hour + 24 * hour).substr(0, 16) +
         "\n"
         "# Tahu na zapas.\n"
         "moves = 100\n"
         "# Verejne plochy, na kterych hraje kazde odevzdane reseni: seminka (public_seeds = 1-5)\n"
         "# a soubory ploch (public_board = boards/public/NAME.txt, radek na plochu).\n"
         "public_seeds = 1-5\n"
         "# Tajne plochy zaverecneho behu: soubory, ktere slozku souteze nikdy neopusti.\n"
         "secret_board = boards/secret/secret-1.txt\n"
         "secret_board = boards/secret/secret-2.txt\n"
         "# Limity sandboxu: pamet tahu, pamet a sekundy prekladu.\n"
         "memory = 512M\n"
         "build_memory = 1G\n"
         "build_seconds = 60\n"
         "# Dalsi limity sandboxu pro kazdy tah i preklad (jako volby tessor_sandbox --help);\n"
         "# bez nich plati jeho vychozi: procesy a vlakna, procesory, nejvetsi soubor, misto\n"
         "# pracovni slozky, otevrene soubory na proces.\n"
         "# processes = 64\n"
         "# cpus = 1\n"
         "# file_size = 64M\n"
         "# folder_size = 512M\n"
         "# open_files = 256\n"
         "# Nabizene jazyky: cpp (g++ -O2 -std=c++20 proti knihovne tessor_core), python.\n"
         "languages = cpp python\n"
         "# Nejkratsi odstup dvou odevzdani jednoho souteziciho, v sekundach.\n"
         "submit_interval_seconds = 60\n"
         "# Ktere reseni se pocita: latest (posledni dohrane) nebo best (nejvic bodu na\n"
         "# verejnych plochach).\n"
         "counting = latest\n"
         "# Nejvetsi zdrojovy soubor.\n"
         "source_limit = 64K\n"
         "# Kde se hraji zapasy: local (hodnotitele na tomto pocitaci) nebo slurm (jako ulohy\n"
         "# Slurmu; uzly clusteru vidi slozku souteze a programy na stejnych cestach).\n"
         "# final_run plati pro zaverecny beh, queue_run pro odevzdana reseni na verejnych\n"
         "# plochach (preklad a zkusebni tah jsou vzdy mistni).\n"
         "final_run = local\n"
         "queue_run = local\n"
         "# Pro slurm: oddil, dalsi volby pro sbatch, jak dlouho nejvys cekat na ulohu (pak se\n"
         "# zrusi), nejvic dilcich uloh pole a slozka programu sbatch, squeue a scancel (bez ni\n"
         "# z PATH).\n"
         "# slurm_partition = contest\n"
         "# slurm_options = --account=soutez --time=02:00:00\n"
         "# slurm_wait_seconds = 86400\n"
         "# slurm_tasks = 1000\n"
         "# slurm_programs = /usr/bin\n";
}

}  // namespace tessor::contest

namespace tessor::contest {

ContestConfig loadContestConfig(const std::filesystem::path& contestFolder) {
  const std::filesystem::path file = contestFolder / kConfigFile;
  return parseContestConfig(readFileBytes(file), file.string());
}

}  // namespace tessor::contest
