// tessor_contest: a contest on one machine. Contestants hand in players over the web, workers
// build and play them in the sandbox through the tournament's match path, and the leaderboard
// shows how they do.
//
//   tessor_contest init DIR [--config FILE]
//   tessor_contest users DIR --add FILE
//   tessor_contest serve DIR [--listen 127.0.0.1:8080] [--workers N] [--secure-cookies]
//   tessor_contest backup DIR FILE
//   tessor_contest restore FILE NEW_DIR

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tools/common/text_lines.h"
#include "tools/common/tool_main.h"
#include "tools/common/whole_file.h"
#include "tools/common/whole_number.h"
#include "tools/contest/accounts.h"
#include "tools/contest/backup.h"
#include "tools/contest/config.h"
#include "tools/contest/player_kit.h"
#include "tools/contest/schema.h"
#include "tools/contest/server.h"
#include "tools/contest/worker.h"
#include "tools/tournament/boards.h"

namespace {

namespace fs = std::filesystem;
using namespace tessor::contest;

constexpr char kToolName[] = "tessor_contest";
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

std::string usage() {
  return "Pouziti: tessor_contest init SLOZKA [--config SOUBOR]\n"
         "        tessor_contest users SLOZKA --add SOUBOR.csv\n"
         "        tessor_contest serve SLOZKA [--listen ADRESA:PORT] [--workers N]\n"
         "                             [--secure-cookies]\n"
         "        tessor_contest backup SLOZKA SOUBOR\n"
         "        tessor_contest restore SOUBOR NOVA_SLOZKA\n"
         "Soutez na jednom pocitaci: soutezici odevzdavaji hrace pres web, hodnotitele je\n"
         "prekladaji a hraji v sandboxu na verejnych plochach, poradi se ukazuje prubezne.\n"
         "\n"
         "  init    zalozi slozku souteze ze souboru souteze (bez --config zapise vzorovy\n"
         "          contest.txt s komentari a dvema nahodnymi tajnymi plochami)\n"
         "  users   prida ucty ze souboru CSV \"login,jmeno[,role]\" (role contestant nebo\n"
         "          organiser) a vypise jejich vygenerovana hesla; jen jednou\n"
         "  serve   spusti server (vychozi --listen 127.0.0.1:8080, --workers 1); za proxy\n"
         "          s TLS pridejte --secure-cookies (cookies jen pres HTTPS)\n"
         "  backup  zaloha bezici souteze do jednoho souboru (tar): databaze, zdrojove\n"
         "          soubory, preklady, zaznamy a stranky zapasu\n"
         "  restore obnovi zalohu do nove slozky, ze ktere serve slouzi stejne stranky\n";
}

int refuse(const std::string& message) {
  std::cerr << kToolName << ": " << message << " (napoveda: tessor_contest --help)" << std::endl;
  return kExitUsage;
}

fs::path programPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw tessor::RuntimeException("Nelze zjistit cestu k programu tessor_contest!");
  return self;
}

fs::path existingContest(const std::string& dir) {
  std::error_code error;
  const fs::path folder = fs::canonical(dir, error);
  if (error || !fs::exists(folder / kConfigFile, error) ||
      !fs::exists(folder / kDatabaseFile, error)) {
    throw tessor::RuntimeException("Slozka '" + dir +
                                   "' neni slozka souteze; zalozte ji: tessor_contest init " + dir);
  }
  return folder;
}

// The config with every board file copied into the contest folder, and its lines naming the
// copies: the secret boards then live only there.
std::string copyBoards(const std::string& text, const fs::path& configFolder,
                       const fs::path& contest) {
  std::string rewritten;
  for (const std::string_view line : tessor::splitLines(text, tessor::CarriageReturn::kDrop)) {
    const std::size_t equals = line.find('=');
    std::string key(line.substr(0, equals == std::string_view::npos ? 0 : equals));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
    if (key != "public_board" && key != "secret_board") {
      rewritten += std::string(line) + "\n";
      continue;
    }
    std::string value(line.substr(equals + 1));
    value = value.substr(0, value.find('#'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    const tessor::tournament::Board board = tessor::tournament::loadBoardFile(configFolder / value);
    const fs::path copy =
        fs::path("boards") / (key == "public_board" ? "public" : "secret") / (board.name + ".txt");
    tessor::writeFileAtomically(contest / copy, board.bytes);
    rewritten += key + " = " + copy.string() + "\n";
  }
  return rewritten;
}

int init(const std::vector<std::string>& args) {
  if (args.empty()) return refuse("chybi slozka souteze");
  std::string configFile;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      configFile = args[++i];
    } else {
      return refuse("neznama volba '" + args[i] + "'");
    }
  }
  const fs::path folder = fs::absolute(args[0]).lexically_normal();
  std::error_code error;
  if (fs::exists(folder / kDatabaseFile, error)) {
    throw tessor::RuntimeException("Ve slozce '" + folder.string() + "' uz soutez je!");
  }
  fs::create_directories(folder / "boards/public", error);
  fs::create_directories(folder / "boards/secret", error);
  if (error) throw tessor::RuntimeException("Nelze vytvorit slozku '" + folder.string() + "'!");
  fs::permissions(folder, fs::perms::owner_all, error);
  initialiseCrypto();
  std::string text;
  if (!configFile.empty()) {
    const std::string given = tessor::readFileBytes(configFile);
    parseContestConfig(given, configFile);
    text = copyBoards(given, fs::absolute(configFile).parent_path(), folder);
  } else {
    text = contestConfigTemplate(static_cast<std::int64_t>(std::time(nullptr)));
    for (int i = 1; i <= 2; ++i) {
      // A seed nobody knows, so that nobody can make the board again.
      std::uint64_t seed = 0;
      for (const char digit : randomToken().substr(0, 15))
        seed = seed * 16 + (digit <= '9' ? digit - '0' : digit - 'a' + 10);
      tessor::writeFileAtomically(folder / ("boards/secret/secret-" + std::to_string(i) + ".txt"),
                                  tessor::tournament::generatedBoard(seed).bytes);
    }
  }
  const ContestConfig config = parseContestConfig(text, kConfigFile);
  publicBoards(config, folder);
  secretBoards(config, folder);
  tessor::writeFileAtomically(folder / kConfigFile, text);
  installKit(folder, programPath().parent_path());
  openContestDatabase(folder);
  std::cout << "Soutez '" << config.name << "' zalozena ve slozce '" << folder.string()
            << "'. Ucty: tessor_contest users '" << folder.string()
            << "' --add ucty.csv; server: tessor_contest serve '" << folder.string() << "'."
            << std::endl;
  return 0;
}

int users(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "--add") return refuse("cekam: users SLOZKA --add SOUBOR");
  const fs::path folder = existingContest(args[0]);
  initialiseCrypto();
  const auto db = openContestDatabase(folder);
  const std::vector<NewAccount> added = addAccounts(*db, tessor::readFileBytes(args[2]), args[2]);
  // The passwords are shown here once and kept nowhere: the database has their hashes only.
  std::cout << "login,heslo\n";
  for (const NewAccount& account : added) {
    std::cout << account.login << "," << account.password << "\n";
  }
  std::cout << std::flush;
  std::cerr << "Pridano uctu: " << added.size() << "; hesla jsou vypsana jen ted." << std::endl;
  return 0;
}

int serve(const std::vector<std::string>& args) {
  if (args.empty()) return refuse("chybi slozka souteze");
  ServeOptions options;
  options.folder = existingContest(args[0]);
  options.program = programPath();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--listen" && i + 1 < args.size()) {
      const std::string listen = args[++i];
      const std::size_t colon = listen.rfind(':');
      const std::optional<std::uint64_t> port =
          colon == std::string::npos ? std::nullopt
                                     : tessor::parseWholeNumber(listen.substr(colon + 1), 0, 65535);
      if (!port || colon == 0) return refuse("--listen cheka ADRESA:PORT, ne '" + listen + "'");
      options.host = listen.substr(0, colon);
      options.port = static_cast<int>(*port);
    } else if (args[i] == "--secure-cookies") {
      options.secureCookies = true;
    } else if (args[i] == "--workers" && i + 1 < args.size()) {
      const std::optional<std::uint64_t> workers = tessor::parseWholeNumber(args[++i], 1, 64);
      if (!workers) return refuse("--workers cheka cislo 1 az 64");
      options.workers = static_cast<int>(*workers);
    } else {
      return refuse("neznama volba '" + args[i] + "'");
    }
  }
  initialiseCrypto();
  return serveContest(options);
}

int backup(const std::vector<std::string>& args) {
  if (args.size() != 2) return refuse("cekam: backup SLOZKA SOUBOR");
  const fs::path folder = existingContest(args[0]);
  const BackupSummary summary = backupContest(folder, args[1]);
  std::cout << "Zaloha souteze '" << folder.string() << "' zapsana do '" << args[1]
            << "' (reseni: " << summary.submissions << ", bajtu: " << summary.archiveBytes
            << "). Obnova: tessor_contest restore '" << args[1] << "' NOVA_SLOZKA" << std::endl;
  return 0;
}

int restore(const std::vector<std::string>& args) {
  if (args.size() != 2) return refuse("cekam: restore SOUBOR NOVA_SLOZKA");
  const BackupSummary summary = restoreContest(args[0], args[1]);
  std::cout << "Soutez obnovena ze zalohy '" << args[0] << "' do slozky '" << args[1]
            << "' (reseni: " << summary.submissions << "); server: tessor_contest serve '"
            << args[1] << "'." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  return tessor::runTool(kToolName, kExitError, [&] {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return refuse("chybi prikaz init, users, serve, backup nebo restore");
    if (args[0] == "-h" || args[0] == "--help") {
      std::cout << usage();
      return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "init") return init(rest);
    if (args[0] == "users") return users(rest);
    if (args[0] == "serve") return serve(rest);
    if (args[0] == "backup") return backup(rest);
    if (args[0] == "restore") return restore(rest);
    if (args[0] == "work" && rest.size() == 1) {
      initialiseCrypto();
      runWorker(existingContest(rest[0]));
      return 0;
    }
    return refuse("neznamy prikaz '" + args[0] + "'");
  });
}
