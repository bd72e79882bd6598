#include "tools/sandbox/options.h"

#include <limits>

#include "tools/common/command_line.h"
#include "tools/common/whole_number.h"

namespace tessor::sandbox {
namespace {

// Far above anything a player needs and far below what would overflow a byte count.
constexpr std::int64_t kLargestSize = std::int64_t{1} << 50;
constexpr std::int64_t kMostProcesses = 1 << 20;
constexpr std::int64_t kMostOpenFiles = 1 << 20;
constexpr std::int64_t kMostCpus = 4096;
// Root's id is no player's; (uid_t)-1 means "no change" to the calls that set ids, and 65535 is
// the traditional error value of 16-bit ids.
constexpr std::uint64_t kLastUserId = 4294967294;

// "FIRST-LAST", both ordinary user ids, FIRST no larger than LAST.
std::optional<UserIdRange> parseUserIdRange(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::optional<std::uint64_t> first = parseWholeNumber(text.substr(0, dash), 1, kLastUserId);
  const std::optional<std::uint64_t> last = parseWholeNumber(text.substr(dash + 1), 1, kLastUserId);
  if (!first || !last || *first > *last) return std::nullopt;
  return UserIdRange{static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last)};
}

// The lower bound of 1 means zero is not accepted as a way to switch a limit off. The cast back to
// a signed type relies on `most` being a positive int64 value, as it is in each call here.
std::optional<std::int64_t> parseCount(const std::string& text, std::int64_t most) {
  const std::optional<std::uint64_t> count =
      parseWholeNumber(text, 1, static_cast<std::uint64_t>(most));
  if (!count) return std::nullopt;
  return static_cast<std::int64_t>(*count);
}

// A protected name is one entry of the working folder, never a path that leads out of it.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string applyOption(const std::string& option, const std::string& value,
                        SandboxRequest& request) {
  if (value.empty()) return emptyValueMessage(option);
  const auto sizeOption = [&](std::int64_t& target) -> std::string {
    const std::optional<std::int64_t> size = parseSize(value);
    if (!size) {
      return "Velikost '" + value + "' (volba " + option +
             ") neni kladne cislo bajtu, pripadne s K, M nebo G!";
    }
    target = *size;
    return "";
  };
  const auto countOption = [&](std::int64_t& target, std::int64_t most) -> std::string {
    const std::optional<std::int64_t> count = parseCount(value, most);
    if (!count)
      return wholeNumberMessage("Pocet", option, value, 1, static_cast<std::uint64_t>(most));
    target = *count;
    return "";
  };
  if (option == "--memory") return sizeOption(request.limits.memoryBytes);
  if (option == "--file-size") return sizeOption(request.limits.fileSizeBytes);
  if (option == "--log-size") return sizeOption(request.logSizeBytes);
  if (option == "--folder-size") return sizeOption(request.limits.folderBytes);
  if (option == "--processes") return countOption(request.limits.processes, kMostProcesses);
  if (option == "--open-files") return countOption(request.limits.openFiles, kMostOpenFiles);
  if (option == "--cpus") return countOption(request.limits.cpus, kMostCpus);
  if (option == "--user-ids") {
    const std::optional<UserIdRange> range = parseUserIdRange(value);
    if (!range) {
      return "Rozsah '" + value + "' (volba --user-ids) neni OD-DO, dve cisla uzivatelu od 1 do " +
             std::to_string(kLastUserId) + ", OD nejvyse DO!";
    }
    request.userIds = *range;
    return "";
  }
  if (option == "--program") {
    request.programFolders.push_back(value);
  } else if (option == "--show") {
    request.shownPaths.push_back(value);
  } else if (option == "--protect") {
    if (!isPlainName(value)) {
      return "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: '" + value + "'!";
    }
    request.protectedNames.push_back(value);
  } else if (option == "--env") {
    if (value.front() == '=') return "Promenna prostredi '" + value + "' nema jmeno!";
    request.environment.push_back(value);
  } else if (option == "--log") {
    request.logFile = value;
  } else {
    request.metaFile = value;
  }
  return "";
}

}  // namespace

// Reads a byte count with an optional K, M or G in either case, as powers of 1024: "64M" becomes
// 64 << 20 = 67108864. Any other last character stays in the digits for parseCount to judge.
std::optional<std::int64_t> parseSize(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int shift = 0;
  std::string digits = text;
  switch (text.back()) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    default:
      break;
  }
  if (shift != 0) digits.pop_back();
  // The bound is shifted down before parsing, not checked after multiplying, so the shift below
  // cannot overflow. With G the count may be at most 2^50 >> 30 = 1048576.
  const std::optional<std::int64_t> count = parseCount(digits, kLargestSize >> shift);
  if (!count) return std::nullopt;
  return *count << shift;
}

SandboxParse parseSandboxArguments(const std::vector<std::string>& arguments) {
  static const OptionTable options = {
      {"--check", "--keeper"},
      {"--memory", "--processes", "--file-size", "--open-files", "--folder-size", "--cpus",
       "--program", "--show", "--protect", "--env", "--log", "--log-size", "--meta", "--user-ids"},
      PlainWords::kEndOptions};
  SandboxParse parse;
  SandboxRequest& request = parse.request;
  const ParsedCommandLine parsed = parseCommandLine(
      arguments, options,
      [&request](const std::string& option, const std::optional<std::string>& value) {
        if (!value) {
          (option == "--keeper" ? request.keeper : request.check) = true;
          return std::string();
        }
        return applyOption(option, *value, request);
      });
  request.help = parsed.help;
  parse.error = parsed.error;
  if (parsed.help || !parse.error.empty()) return parse;
  request.command = parsed.words;
  if (request.check && request.keeper) {
    parse.error = "Volby --check a --keeper nejdou spolu!";
  } else if ((request.check || request.keeper) && !request.command.empty()) {
    parse.error = std::string("Volba ") + (request.check ? "--check" : "--keeper") +
                  " nespousti zadny prikaz!";
  } else if (!request.check && !request.keeper && request.command.empty()) {
    parse.error = "Chybi prikaz hrace: tessor_sandbox [VOLBY] -- PRIKAZ [ARGUMENTY]";
  }
  return parse;
}

std::string sandboxUsage() {
  return "Pouziti: tessor_sandbox [volby] -- PRIKAZ [ARGUMENTY]\n"
         "        tessor_sandbox --check\n"
         "Spusti prikaz hrace v oddelenem prostoru: vlastni procesy, zadna sit, jen systemove\n"
         "slozky a slozka programu ke cteni, pracovni slozka k zapisu (krome zaznam.txt a\n"
         "vstup.txt), vlastni /tmp, bez opravneni a s limity. Pouziti s rozhodcim:\n"
         "  tessor_judge plocha.txt 100 tessor_sandbox -- python3 hrac.py\n"
         "\n"
         "      --program CESTA    slozka programu hrace (nebo jen jeho soubor), jen ke cteni;\n"
         "                         lze opakovat; vychozi: slozka programu a skriptu, ktere\n"
         "                         prikaz jmenuje cestou\n"
         "      --show CESTA       slozka (nebo soubor) jen ke cteni navic ke slozce programu;\n"
         "                         lze opakovat\n"
         "      --memory VELIKOST  pamet vsech procesu dohromady (vychozi 1G)\n"
         "      --processes N      procesy a vlakna najednou (vychozi 64)\n"
         "      --file-size VELIKOST\n"
         "                         nejvetsi zapsany soubor (vychozi 64M)\n"
         "      --open-files N     otevrene soubory na proces (vychozi 256)\n"
         "      --folder-size VELIKOST\n"
         "                         misto pracovni slozky na disku po behu (vychozi 8x\n"
         "                         --file-size); nad ni se soubory zapsane behem mazou,\n"
         "                         nejvetsi prvni\n"
         "      --cpus N           cas procesoru vsech procesu dohromady, v procesorech\n"
         "                         (vychozi 1)\n"
         "      --protect JMENO    soubor pracovni slozky jen ke cteni (lze opakovat); co hrac\n"
         "                         pod timto jmenem vytvori, je po behu smazano\n"
         "      --env JMENO[=HODNOTA]\n"
         "                         promenna prostredi pro hrace (lze opakovat)\n"
         "      --log SOUBOR       sem se pripisuje vystup hrace (vychozi: zahodit)\n"
         "      --log-size VELIKOST\n"
         "                         nad tuto velikost se log nezvetsuje (vychozi 4M); po\n"
         "                         dalsich 4M vystupu behu zapis hrace selze (EPIPE)\n"
         "      --meta SOUBOR      sem se pripise radek s namerenymi hodnotami kazdeho behu\n"
         "      --user-ids OD-DO   cisla uzivatelu (a skupin) hracu, kdyz prostor spousti root:\n"
         "                         kazdy prostor pod svym, cisla uctu se vynechaji\n"
         "                         (vychozi 60000-60999)\n"
         "      --check            vypsat, co tento pocitac dovoli; kod 0, kdyz prostor jde\n"
         "      --keeper           spravce prostoru jednoho mista turnaje (spousti ho\n"
         "                         tessor_tournament; jen root)\n"
         "  -h, --help             vypsat tuto napovedu\n"
         "\n"
         "Modul tessor pro Python z tohoto sestaveni nebo instalace vidi hrac jen ke cteni a\n"
         "najde ho pres PYTHONPATH (--env PYTHONPATH=... ho nahradi).\n"
         "VELIKOST je pocet bajtu, pripadne s K, M nebo G (nasobky 1024).\n"
         "Navratovy kod: kod hrace, 128+N po signalu N; 125 kdyz prostor nejde vytvorit,\n"
         "2 pri chybne volbe.\n";
}

}  // namespace tessor::sandbox
