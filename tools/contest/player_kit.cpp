#include "tools/contest/player_kit.h"

#include <cstdlib>

#include "common/runtime_exception.h"
#include "tools/common/whole_file.h"
#include "tools/tournament/shell_words.h"

namespace tessor::contest {
namespace fs = std::filesystem;

namespace {

// The folders of headers a player includes from ("rules/search.h"), as the installed kit has them.
constexpr const char* kHeaderFolders[] = {"common", "rules", "files"};
constexpr char kCompilerFile[] = "compiler.txt";  // the compiler line the kit's library wants
constexpr char kPythonFile[] = "python.txt";      // the interpreter the module tessor is for

std::string kitLine(const fs::path& contestFolder, const char* file, const std::string& otherwise) {
  const std::optional<std::string> text =
      readWholeFile(contestFolder / kKitFolder / file, FileKind::kRegularNotLink);
  if (!text || text->empty()) return otherwise;
  return text->substr(0, text->find('\n'));
}

// The build's interpreter, for which the module is built; else the system's. A bare python3 on
// the PATH may be a version manager's shim, which the sandbox cannot run.
std::string defaultPython() {
#ifdef TESSOR_KIT_PYTHON
  if (!std::string_view(TESSOR_KIT_PYTHON).empty()) return TESSOR_KIT_PYTHON;
#endif
  std::error_code error;
  if (fs::exists("/usr/bin/python3", error)) return "/usr/bin/python3";
  return programOnPath("python3");
}

std::string kitCompilerLine(const fs::path& contestFolder) {
  return kitLine(contestFolder, kCompilerFile, programOnPath("g++"));
}

void copyHeaders(const fs::path& from, const fs::path& to) {
  for (const char* name : kHeaderFolders) {
    fs::create_directories(to / name);
    for (const fs::directory_entry& entry : fs::directory_iterator(from / name)) {
      if (entry.path().extension() == ".h") {
        fs::copy_file(entry.path(), to / name / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    }
  }
}

}  // namespace

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    std::error_code error;
    if (candidate.is_absolute() && fs::is_regular_file(candidate, error)) {
      return fs::canonical(candidate, error).string();
    }
    start = end + 1;
  }
  return name;
}

void installKit(const fs::path& contestFolder, const fs::path& programFolder) {
  const fs::path kit = contestFolder / kKitFolder;
  const fs::path prefix = programFolder.parent_path();
  std::error_code error;
  fs::create_directories(kit / "include", error);
  fs::create_directories(kit / "lib", error);
  fs::create_directories(kit / "python", error);
  std::string compiler = programOnPath("g++");
  if (fs::exists(prefix / "include/tessor/rules", error) &&
      fs::exists(prefix / "lib/libtessor_core.a", error)) {
    copyHeaders(prefix / "include/tessor", kit / "include");
    fs::copy_file(prefix / "lib/libtessor_core.a", kit / "lib/libtessor_core.a",
                  fs::copy_options::overwrite_existing);
  } else {
#if defined(TESSOR_KIT_SOURCE_DIR) && defined(TESSOR_KIT_CORE_LIBRARY)
    copyHeaders(TESSOR_KIT_SOURCE_DIR, kit / "include");
    fs::copy_file(TESSOR_KIT_CORE_LIBRARY, kit / "lib/libtessor_core.a",
                  fs::copy_options::overwrite_existing);
#else
    throw RuntimeException("Nelze najit knihovnu tessor_core pro preklad hracu!");
#endif
#if defined(TESSOR_KIT_CXX)
    // The build tree's library wants the compiler (and the sanitizers) it was built with.
    compiler = std::string(TESSOR_KIT_CXX) + TESSOR_KIT_CXX_FLAGS;
#endif
  }
#ifdef TESSOR_KIT_PYTHON_DIR
  if (!std::string_view(TESSOR_KIT_PYTHON_DIR).empty() &&
      fs::exists(TESSOR_KIT_PYTHON_DIR, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(TESSOR_KIT_PYTHON_DIR)) {
      if (entry.path().filename().string().starts_with("tessor") &&
          entry.path().extension() == ".so") {
        fs::copy_file(entry.path(), kit / "python" / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    }
  }
#endif
  writeFileAtomically(kit / kCompilerFile, compiler + "\n");
  writeFileAtomically(kit / kPythonFile, defaultPython() + "\n");
}

std::vector<std::string> buildCommand(const fs::path& contestFolder, const std::string& language,
                                      const fs::path& source, const fs::path& buildDir) {
  const fs::path kit = contestFolder / kKitFolder;
  if (language == "python") {
    // Compiling finds every syntax error without running a line of the player.
    return {kitLine(contestFolder, kPythonFile, defaultPython()), "-c",
            "import sys; compile(open(sys.argv[1], 'rb').read(), sys.argv[1], 'exec')",
            source.string()};
  }
  std::vector<std::string> command;
  std::string word;
  for (const char ch : kitCompilerLine(contestFolder) + " ") {
    if (ch == ' ') {
      if (!word.empty()) command.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  for (const std::string& more :
       {std::string("-O2"), std::string("-std=c++20"), "-I" + (kit / "include").string(),
        source.string(), (kit / "lib/libtessor_core.a").string(), std::string("-o"),
        (buildDir / "player").string()}) {
    command.push_back(more);
  }
  return command;
}

std::vector<std::string> buildShownPaths(const fs::path& contestFolder, const fs::path& source) {
  return {(contestFolder / kKitFolder).string(), source.parent_path().string()};
}

PlayerProgram playerProgram(const fs::path& contestFolder, const std::string& language,
                            const fs::path& source, const fs::path& buildDir) {
  if (language == "cpp") {
    return {tournament::shellQuoted((buildDir / "player").string()), {buildDir.string()}};
  }
  const fs::path modules = contestFolder / kKitFolder / "python";
  return {"PYTHONPATH=" + tournament::shellQuoted(modules.string()) + " " +
              tournament::shellQuoted(kitLine(contestFolder, kPythonFile, defaultPython())) + " " +
              tournament::shellQuoted(source.string()),
          {source.parent_path().string(), modules.string()}};
}

}  // namespace tessor::contest
