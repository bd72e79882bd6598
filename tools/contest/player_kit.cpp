#include "tools/contest/player_kit.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "common/runtime_exception.h"
#include "tools/common/whole_file.h"
#include "tools/tournament/shell_words.h"

extern char** environ;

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

// The CMake package of a kit taken from a build tree, laid out as `cmake --install` lays it: the
// imported target tessor::core over the kit's own library and headers, wherever it is unpacked.
constexpr char kBuildTreeTargets[] =
    "# The imported target tessor::core of a contestant's kit (tessor_contest).\n"
    "if(NOT TARGET tessor::core)\n"
    "  get_filename_component(_tessor_prefix \"${CMAKE_CURRENT_LIST_DIR}/../../..\" ABSOLUTE)\n"
    "  add_library(tessor::core STATIC IMPORTED)\n"
    "  set_target_properties(tessor::core PROPERTIES\n"
    "    IMPORTED_LOCATION \"${_tessor_prefix}/lib/libtessor_core.a\"\n"
    "    INTERFACE_INCLUDE_DIRECTORIES \"${_tessor_prefix}/include/tessor\"\n"
    "    INTERFACE_COMPILE_FEATURES cxx_std_20)\n"
    "  unset(_tessor_prefix)\n"
    "endif()\n";

void copyFileInto(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing);
}

void copyFolderFiles(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) copyFileInto(entry.path(), to);
  }
}

// The module tessor of an installed prefix: under lib/python3.X/site-packages or the like.
std::optional<fs::path> installedPythonFolder(const fs::path& prefix) {
  std::error_code error;
  if (!fs::is_directory(prefix / "lib", error)) return std::nullopt;
  for (fs::recursive_directory_iterator it(prefix / "lib", error), end; !error && it != end;
       it.increment(error)) {
    if (it.depth() > 3) it.disable_recursion_pending();
    const std::string name = it->path().filename().string();
    if (name.starts_with("tessor") && it->path().extension() == ".so" &&
        it->is_regular_file(error)) {
      return it->path().parent_path();
    }
  }
  return std::nullopt;
}

void copyPythonModule(const fs::path& from, const fs::path& kit) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    if (entry.path().filename().string().starts_with("tessor") &&
        entry.path().extension() == ".so") {
      copyFileInto(entry.path(), kit / "python");
    }
  }
}

// The CMake package and the pkg-config file: the installed prefix's, or made for the kit.
void copyPackage(const fs::path& prefix, bool installed, const fs::path& kit) {
  const fs::path package = kit / "lib/cmake/tessor";
  fs::create_directories(package);
  fs::create_directories(kit / "lib/pkgconfig");
  if (installed) {
    std::error_code error;
    if (fs::is_directory(prefix / "lib/cmake/tessor", error)) {
      copyFolderFiles(prefix / "lib/cmake/tessor", package);
    }
    if (fs::is_regular_file(prefix / "lib/pkgconfig/tessor.pc", error)) {
      copyFileInto(prefix / "lib/pkgconfig/tessor.pc", kit / "lib/pkgconfig");
    }
    return;
  }
#if defined(TESSOR_KIT_SOURCE_DIR) && defined(TESSOR_KIT_BINARY_DIR)
  copyFileInto(fs::path(TESSOR_KIT_SOURCE_DIR) / "cmake/tessorConfig.cmake", package);
  copyFileInto(fs::path(TESSOR_KIT_BINARY_DIR) / "tessorConfigVersion.cmake", package);
  copyFileInto(fs::path(TESSOR_KIT_BINARY_DIR) / "tessor.pc", kit / "lib/pkgconfig");
  writeFileAtomically(package / "tessorTargets.cmake", kBuildTreeTargets);
#endif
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
  const bool installed = fs::exists(prefix / "include/tessor/rules", error) &&
                         fs::exists(prefix / "lib/libtessor_core.a", error);
  if (installed) {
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
  copyPackage(prefix, installed, kit);
  const std::optional<fs::path> installedModule =
      installed ? installedPythonFolder(prefix) : std::nullopt;
  if (installedModule) {
    copyPythonModule(*installedModule, kit);
  }
#ifdef TESSOR_KIT_PYTHON_DIR
  else if (!std::string_view(TESSOR_KIT_PYTHON_DIR).empty() &&
           fs::exists(TESSOR_KIT_PYTHON_DIR, error)) {
    copyPythonModule(TESSOR_KIT_PYTHON_DIR, kit);
  }
#endif
  const fs::path installedGuide = prefix / "share/tessor_judge/docs" / kGuideFile;
  if (fs::is_regular_file(installedGuide, error)) {
    copyFileInto(installedGuide, kit);
  }
#ifdef TESSOR_KIT_SOURCE_DIR
  else {
    copyFileInto(fs::path(TESSOR_KIT_SOURCE_DIR) / "docs" / kGuideFile, kit);
  }
#endif
  writeFileAtomically(kit / kCompilerFile, compiler + "\n");
  writeFileAtomically(kit / kPythonFile, defaultPython() + "\n");
  packKit(contestFolder);
}

void packKit(const fs::path& contestFolder) {
  const fs::path kit = contestFolder / kKitFolder;
  const fs::path archive = kit / kKitArchive;
  const fs::path part = kit / (std::string(kKitArchive) + ".part");
  std::vector<std::string> words{"tar",
                                 "-czf",
                                 part.string(),
                                 "-C",
                                 kit.string(),
                                 "--owner=0",
                                 "--group=0",
                                 "--numeric-owner",
                                 "--sort=name",
                                 "--transform=s,^include,include/tessor,",
                                 "--transform=s,^,tessor-kit/,",
                                 "include",
                                 "lib",
                                 "python"};
  std::error_code error;
  if (fs::is_regular_file(kit / kGuideFile, error)) words.push_back(kGuideFile);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  const bool packed = posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) == 0 &&
                      waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
  if (!packed) {
    fs::remove(part, error);
    throw RuntimeException("Nelze zabalit sadu pro soutezici do '" + archive.string() + "'!");
  }
  fs::rename(part, archive);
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
