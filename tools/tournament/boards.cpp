#include "tools/tournament/boards.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "rules/game_board.h"
#include "tools/board/generator.h"
#include "tools/common/input_file.h"
#include "tools/tournament/names.h"

namespace tessor::tournament {

Board loadBoardFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw RuntimeException("Soubor s plochou '" + path.string() + "' neexistuje!");
  }
  Board board;
  board.name = boardNameOf(path);
  board.bytes = readInputFile(path, kMostBoardFileBytes,
                              "Soubor s plochou '" + path.string() + "' nelze precist!");
  board.origin = "soubor '" + path.string() + "'";
  checkBoardLoads(board);
  return board;
}

Board generatedBoard(std::uint64_t seed) {
  // The generator's own defaults, as tessor_board has them without options.
  GeneratorOptions options;
  options.seed = seed;
  options.requireValidMove = true;
  return Board{"seed-" + std::to_string(seed), formatBoardFile(generateBoard(options)),
               "tessor_board --seed " + std::to_string(seed)};
}

// Both readers take from one stream, so the refill rows start where the board rows ended and the
// order of the two calls matters. The loaded board is thrown away; only whether reading succeeds
// counts.
void checkBoardLoads(const Board& board) {
  std::istringstream in(board.bytes, std::ios::binary);
  GameBoard loaded;
  try {
    readBoardRows(loaded, in);
    readRefillRows(loaded, in);
  } catch (const RuntimeException& error) {
    throw RuntimeException("Plochu '" + board.name + "' (" + board.origin +
                           ") rozhodci nenacte: " + error.what());
  }
}

std::string boardNameOf(const std::filesystem::path& path) {
  std::string name = path.stem().string();
  for (char& ch : name) {
    if (!isPlainChar(ch)) ch = '_';
  }
  // The name becomes a folder, so it may be neither empty nor hidden: a ".a" that reaches this
  // line becomes "board.a".
  if (name.empty() || name.front() == '.') name.insert(0, "board");
  // Cutting comes after the prefix, so 64 bytes is the limit of the final name. Two long names
  // that differ only later become equal, which checkBoards then refuses.
  if (name.size() > 64) name.resize(64);
  return name;
}

void checkBoards(const std::vector<Board>& boards) {
  if (boards.empty()) {
    throw RuntimeException("Turnaj nema zadnou plochu: zadejte --board SOUBOR nebo --seeds OD-DO!");
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    // Looks only at earlier boards, so each pair is compared once. Files from different folders
    // can clash, as the folder is not part of the name.
    for (std::size_t j = 0; j < i; ++j) {
      if (boards[i].name == boards[j].name) {
        throw RuntimeException("Dve plochy maji stejne jmeno '" + boards[i].name + "' (" +
                               boards[j].origin + " a " + boards[i].origin +
                               "); prejmenujte jeden ze souboru!");
      }
    }
  }
}

}  // namespace tessor::tournament
