#include "tools/tournament/board_folder.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "common/runtime_exception.h"

namespace tessor::tournament {
namespace fs = std::filesystem;
namespace {

bool isDigit(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }

}  // namespace

bool namesInNaturalOrder(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Leading zeros do not make a number larger; then the longer run is the larger number.
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      std::size_t startA = i;
      std::size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string_view numberA(a.data() + startA, endA - startA);
      const std::string_view numberB(b.data() + startB, endB - startB);
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal as numbers ("7" and "07"): still one order
}

std::vector<fs::path> boardFilesInFolder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw RuntimeException("Slozka ploch '" + folder.string() + "' neexistuje nebo neni slozka!");
  }
  std::vector<fs::path> files;
  fs::directory_iterator entries(folder, error);
  if (error) throw RuntimeException("Slozku ploch '" + folder.string() + "' nelze precist!");
  for (const fs::directory_entry& entry : entries) {
    if (entry.path().extension() != ".txt") continue;
    if (!fs::is_regular_file(entry.path(), error)) continue;
    files.push_back(entry.path());
  }
  if (files.empty()) {
    throw RuntimeException("Slozka ploch '" + folder.string() +
                           "' neobsahuje zadny soubor *.txt s plochou!");
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return namesInNaturalOrder(a.filename().string(), b.filename().string());
  });
  return files;
}

std::vector<BoardSource> withBoardFolders(const std::vector<BoardSource>& sources) {
  std::vector<BoardSource> expanded;
  for (const BoardSource& source : sources) {
    if (!source.isFolder) {
      expanded.push_back(source);
      continue;
    }
    for (const fs::path& file : boardFilesInFolder(source.path)) {
      BoardSource board;
      board.path = file.string();
      expanded.push_back(board);
    }
  }
  return expanded;
}

}  // namespace tessor::tournament
