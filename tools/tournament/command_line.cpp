#include "tools/tournament/command_line.h"

#include <limits>

#include "tools/common/command_line.h"
#include "tools/common/whole_number.h"

namespace tessor::tournament {
namespace {

// A range wider than this is far more likely a slip of the keyboard than a tournament.
constexpr std::uint64_t kMostSeedsInARange = 100000;
// Upper bound of --jobs, used both for the check and in the message that states the range.
constexpr int kMostJobs = 1000;
// Far above any cluster's MaxArraySize; the cluster refuses what it does not allow.
constexpr std::int64_t kMostSlurmTasks = 10'000'000;

// Accepts 1 to most, so 0 gives nullopt like text that is no number. The cast back cannot
// overflow, because the value is no larger than most, which is itself an int64.
std::optional<std::int64_t> parsePositive(const std::string& text, std::int64_t most) {
  const std::optional<std::uint64_t> value =
      parseWholeNumber(text, 1, static_cast<std::uint64_t>(most));
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// "7" or "1-20", both ends included.
std::string parseSeedRange(const std::string& text, BoardSource& source) {
  // For "7" there is no dash: substr(0, npos) is the whole text and last copies first, making a
  // range of one seed. For "1-20" the text is split at the first dash into 1 and 20.
  const std::size_t dash = text.find('-');
  const std::optional<std::uint64_t> first = parseWholeNumber(text.substr(0, dash));
  const std::optional<std::uint64_t> last =
      dash == std::string::npos ? first : parseWholeNumber(text.substr(dash + 1));
  if (!first || !last) {
    return "Rozsah seminek '" + text + "' (volba --seeds) neni ve tvaru OD-DO ani N!";
  }
  if (*first > *last) {
    return "Rozsah seminek '" + text + "' (volba --seeds) konci drive, nez zacina!";
  }
  // Both ends count, so a difference of 99999 is already 100000 boards: 1-100000 passes and
  // 1-100001 is refused. The check above rules out first > last, so the unsigned subtraction
  // cannot wrap, while adding 1 to it could for the widest range.
  if (*last - *first >= kMostSeedsInARange) {
    return "Rozsah seminek '" + text + "' (volba --seeds) je delsi nez " +
           std::to_string(kMostSeedsInARange) + " ploch!";
  }
  // Written only after the checks have passed, so a refused range leaves the source as it was.
  source.isSeedRange = true;
  source.firstSeed = *first;
  source.lastSeed = *last;
  return "";
}

// Applies one option with its value; returns the message when it is refused.
std::string applyOption(const std::string& option, const std::string& value,
                        TournamentRequest& request) {
  if (value.empty()) return emptyValueMessage(option);
  if (option == "-p" || option == "--players") {
    request.players.push_back({true, value});
  } else if (option == "--player") {
    request.players.push_back({false, value});
  } else if (option == "-b" || option == "--board") {
    BoardSource source;
    source.path = value;
    request.boards.push_back(source);
  } else if (option == "--boards") {
    BoardSource source;
    source.isFolder = true;
    source.path = value;
    request.boards.push_back(source);
  } else if (option == "--seeds") {
    BoardSource source;
    const std::string error = parseSeedRange(value, source);
    if (!error.empty()) return error;
    request.boards.push_back(source);
  } else if (option == "-m" || option == "--moves") {
    const auto moves = parsePositive(value, std::numeric_limits<std::int32_t>::max());
    if (!moves) return "Pocet tahu '" + value + "' (volba --moves) neni kladne cele cislo!";
    request.moves = static_cast<std::int32_t>(*moves);
  } else if (option == "-j" || option == "--jobs") {
    const auto jobs = parsePositive(value, kMostJobs);
    if (!jobs) return wholeNumberMessage("Pocet soubeznych zapasu", "--jobs", value, 1, kMostJobs);
    request.jobs = static_cast<int>(*jobs);
  } else if (option == "-o" || option == "--output") {
    request.outputDir = value;
  } else if (option == "--write-jobs") {
    request.mode = ToolMode::kWriteJobs;
    request.jobsFile = value;
  } else if (option == "--judge") {
    request.judgePath = value;
  } else if (option == "--slurm-script") {
    request.slurmScript = value;
  } else if (option == "--slurm-tasks") {
    const auto tasks = parsePositive(value, kMostSlurmTasks);
    if (!tasks) {
      return "Pocet uloh pole '" + value + "' (volba --slurm-tasks) neni kladne cele cislo!";
    }
    request.slurmTasks = *tasks;
  } else if (option == "--memory") {
    request.sandboxMemory = value;
  } else if (option == "--show") {
    request.sandboxShown.push_back(value);
  } else if (option == "--env") {
    if (value.front() == '=') return "Promenna prostredi '" + value + "' nema jmeno!";
    request.sandboxEnvironment.push_back(value);
  } else {
    request.boardToolPath = value;
  }
  return "";
}

// What each mode needs and what it has no use for, checked once every option has been read.
std::string checkCombination(const TournamentRequest& request) {
  if (request.outputDir.empty()) return "Chybi vystupni slozka turnaje: zadejte --output SLOZKA!";
  if (request.mode == ToolMode::kCollect) {
    const bool extra = !request.players.empty() || !request.boards.empty() || request.moves ||
                       request.jobs || !request.judgePath.empty() ||
                       !request.boardToolPath.empty() || !request.slurmScript.empty() ||
                       request.slurmTasks || request.compressRecords || request.keepPlayerFiles ||
                       request.dropFailing;
    if (extra) {
      return "Volba --collect bere jen --output: hrace, plochy i pocet tahu zna turnaj ze sve "
             "slozky!";
    }
    return "";
  }
  if (!request.sandboxMemory.empty() && !request.sandbox) {
    return "Volba --memory plati jen se --sandbox!";
  }
  if (!request.sandboxShown.empty() && !request.sandbox) {
    return "Volba --show plati jen se --sandbox: bez nej hrac vidi vsechno!";
  }
  if (!request.sandboxEnvironment.empty() && !request.sandbox) {
    return "Volba --env plati jen se --sandbox: bez nej dostava hrac cele prostredi turnaje!";
  }
  if (request.dropFailing && !request.preflight) {
    return "Volba --drop-failing vynechava hrace podle zkousky, kterou --no-preflight vypina!";
  }
  // An empty player list is refused once the players files have been read (checkPlayers).
  if (request.boards.empty()) {
    return "Turnaj nema zadnou plochu: zadejte --board SOUBOR nebo --seeds OD-DO!";
  }
  if (!request.moves) return "Chybi pocet tahu kazdeho zapasu: zadejte --moves N!";
  if (request.mode == ToolMode::kWriteJobs && request.jobs) {
    return "Volba --jobs nema s --write-jobs smysl: zapasy pak poustite jinym nastrojem!";
  }
  if (request.mode != ToolMode::kWriteJobs && !request.slurmScript.empty()) {
    return "Volba --slurm-script patri k --write-jobs: skript spousti zapisany seznam uloh!";
  }
  if (request.slurmScript.empty() && request.slurmTasks) {
    return "Volba --slurm-tasks patri k --slurm-script!";
  }
  return "";
}

// Sets what a flag asks for.
void applyFlag(const std::string& flag, TournamentRequest& request, bool& collect) {
  if (flag == "--collect") {
    collect = true;
  } else if (flag == "--compress-records") {
    request.compressRecords = true;
  } else if (flag == "--keep-player-files") {
    request.keepPlayerFiles = true;
  } else if (flag == "--no-preflight") {
    request.preflight = false;
  } else if (flag == "--no-replays") {
    request.replays = false;
  } else if (flag == "--drop-failing") {
    request.dropFailing = true;
  } else {
    request.sandbox = true;
  }
}

}  // namespace

TournamentParse parseTournamentArguments(const std::vector<std::string>& arguments) {
  static const OptionTable options = {
      {"--collect", "--compress-records", "--keep-player-files", "--no-preflight", "--drop-failing",
       "--no-replays", "--sandbox"},
      {"-p",       "--players",    "--player", "-b",           "--board",        "--boards",
       "--seeds",  "-m",           "--moves",  "-j",           "--jobs",         "-o",
       "--output", "--write-jobs", "--judge",  "--board-tool", "--slurm-script", "--slurm-tasks",
       "--memory", "--show",       "--env"}};
  TournamentParse parse;
  TournamentRequest& request = parse.request;
  bool collect = false;
  const ParsedCommandLine parsed = parseCommandLine(
      arguments, options,
      [&](const std::string& option, const std::optional<std::string>& value) -> std::string {
        if (!value) {
          applyFlag(option, request, collect);
          return "";
        }
        return applyOption(option, *value, request);
      });
  if (parsed.help) {
    request.mode = ToolMode::kHelp;
    return parse;
  }
  parse.error = parsed.error;
  if (!parse.error.empty()) return parse;
  if (collect) {
    if (request.mode == ToolMode::kWriteJobs) {
      parse.error = "Volby --collect a --write-jobs se vylucuji!";
      return parse;
    }
    request.mode = ToolMode::kCollect;
  }
  parse.error = checkCombination(request);
  return parse;
}

std::string tournamentUsage() {
  return "Pouziti: tessor_tournament [volby]\n"
         "Odehraje kazdeho hrace na kazde plose skutecnym tessor_judge, kazdy zapas ve vlastni\n"
         "slozce, a zapise vysledky (results.csv) a poradi (leaderboard.md, leaderboard.html).\n"
         "Zapasy, ktere uz maji vysledek, znovu nehraje: preruseny turnaj dokonci stejny prikaz.\n"
         "\n"
         "  -p, --players SOUBOR   soubor hracu, na kazdem radku JMENO = PRIKAZ; '#' uvozuje\n"
         "                         poznamku; {here} v prikazu je slozka souboru hracu\n"
         "      --player JMENO=PRIKAZ\n"
         "                         jeden hrac; {here} je aktualni slozka\n"
         "  -b, --board SOUBOR     soubor s herni plochou\n"
         "      --boards SLOZKA    kazdy soubor *.txt ve slozce je plocha, v poradi jmen\n"
         "      --seeds OD-DO      plochy z tessor_board --seed N --require-move (nebo jen N)\n"
         "  -m, --moves N          nejvyssi pocet tahu kazdeho zapasu\n"
         "  -o, --output SLOZKA    slozka turnaje (vytvori se; pri dalsim spusteni se dohraje)\n"
         "  -j, --jobs N           soubezne zapasy (vychozi polovina jader, alespon 1)\n"
         "      --write-jobs SOUBOR\n"
         "                         nehrat, jen zapsat jeden prikaz shellu na zapas (GNU parallel,\n"
         "                         pole uloh planovace)\n"
         "      --slurm-script SOUBOR\n"
         "                         k --write-jobs: zapsat i skript pole uloh pro sbatch (Slurm)\n"
         "      --slurm-tasks N    nejvyse N uloh pole, kazda s podilem zapasu (vychozi 1000)\n"
         "      --compress-records ulozit zaznam kazdeho dohraneho zapasu jako zaznam.txt.gz\n"
         "      --keep-player-files\n"
         "                         soubory, ktere hrac nechal ve slozce zapasu, zabalit do\n"
         "                         player-files.tar.gz (jinak se po zapasu smazou)\n"
         "      --collect          jen zapsat vysledky a poradi ze slozky --output\n"
         "      --no-preflight     nezkouset pred prvnim zapasem kazdeho hrace jednim tahem\n"
         "      --drop-failing     hrace, ktery ve zkusce neodpovi, vynechat (jeho zapasy se\n"
         "                         nehraji, poradi ho uvede s duvodem) a hrat s ostatnimi\n"
         "      --no-replays       nedelat stranky s prehravanim zapasu (tessor_replay)\n"
         "      --judge CESTA      tessor_judge (vychozi: vedle tohoto programu nebo ze stejneho\n"
         "                         sestaveni)\n"
         "      --board-tool CESTA nepouziva se (plochy --seeds vytvari turnaj sam)\n"
         "      --sandbox          kazdy tah hrace v tessor_sandbox (jen Linux): bez site, bez\n"
         "                         pristupu k plocham a cizim souborum, s limity; pro souteze\n"
         "      --memory VELIKOST  pamet hrace v sandboxu (vychozi 1G)\n"
         "      --show CESTA       se --sandbox: slozka (nebo soubor) jen ke cteni pro kazdeho\n"
         "                         hrace (lze opakovat); modul tessor ukazuje sandbox sam\n"
         "      --env JMENO[=HODNOTA]\n"
         "                         se --sandbox: promenna prostredi pro kazdeho hrace (lze\n"
         "                         opakovat); PYTHONPATH modulu tessor nastavuje sandbox sam\n"
         "  -h, --help             vypsat tuto napovedu\n"
         "\n"
         "Volby -p, --player, -b a --seeds lze opakovat; poradi hracu a ploch je poradim "
         "tabulek.\n"
         "Navratovy kod: 0 kdyz ma kazdy zapas vysledek, 1 pri chybe vstupu nebo zapisu,\n"
         "2 pri chybne volbe, 3 kdyz nektery zapas vysledek nema; po Ctrl-C konci signalem.\n";
}

}  // namespace tessor::tournament
