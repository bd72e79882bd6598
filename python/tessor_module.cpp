// The Python module tessor: the project's own rules and search support for players written in
// Python, so that what a Python player simulates is exactly what the judge does. The names are
// those of the C++ library (findValidMoves, applyMove, SearchBoard, ...); errors of the rules
// raise tessor.RuntimeException with the judge's own Czech message.

#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "files/ai_input.h"
#include "files/answer_file.h"
#include "files/board_file.h"
#include "files/match_record.h"
#include "rules/resolution.h"
#include "rules/search.h"
#include "rules/valid_moves.h"

namespace py = pybind11;

namespace {

using tessor::GameBoard;
using tessor::Move;
using tessor::MoveList;
using tessor::SearchBoard;

// The range is that of the byte, not of the board: 8 passes here and is refused only when the move
// is played. Without the check, 256 would silently turn into 0.
std::uint8_t coordinate(int value) {
  if (value < 0 || value > 255) throw py::value_error("a coordinate is a number from 0 to 255");
  return static_cast<std::uint8_t>(value);
}

// The pairs group rows and columns, not cells: rows (0, 1) with cols (3, 3) means the cells (0, 3)
// and (1, 3). The constructor and both property setters come through here, so they share one range
// check.
Move makeMove(std::pair<int, int> rows, std::pair<int, int> cols) {
  Move move;
  move.rows = {coordinate(rows.first), coordinate(rows.second)};
  move.cols = {coordinate(cols.first), coordinate(cols.second)};
  return move;
}

// The text comes from the library's own writer and still has its line end, which __str__ cuts off.
std::string answerText(const Move& move) {
  std::ostringstream out;
  tessor::writeMove(move, out);
  return out.str();
}

// The result reads as a constructor call, for example Move(rows=(0, 1), cols=(3, 3)), so it can be
// pasted back into Python.
std::string moveRepr(const Move& move) {
  return "Move(rows=(" + std::to_string(move.rows[0]) + ", " + std::to_string(move.rows[1]) +
         "), cols=(" + std::to_string(move.cols[0]) + ", " + std::to_string(move.cols[1]) + "))";
}

// Takes int rather than bytes so that a number out of range is still visible and can be refused
// under the name in what. The length must match exactly; nothing is padded or cut.
template <std::size_t N>
std::array<std::uint8_t, N> bytesFrom(const std::vector<int>& values, const char* what) {
  if (values.size() != N) {
    throw py::value_error(std::string(what) + " must hold " + std::to_string(N) + " numbers");
  }
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    if (values[i] < 0 || values[i] > 255) {
      throw py::value_error(std::string(what) + " holds numbers from 0 to 255");
    }
    bytes[i] = static_cast<std::uint8_t>(values[i]);
  }
  return bytes;
}

// Python receives a new list, so changing one element of it does not reach the board; the whole
// list has to be assigned back to the property.
template <std::size_t N>
std::vector<int> numbersOf(const std::array<std::uint8_t, N>& bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

// Negative numbers are refused as well: -1 raises IndexError and does not count from the end, as
// it would in a Python list.
void checkCell(int row, int col) {
  if (row < 0 || row >= tessor::kBoardSize || col < 0 || col >= tessor::kBoardSize) {
    throw py::index_error("row and column are 0 to 7");
  }
}

// The board as 8 strings of digits, row 0 (the top row) first: how vstup.txt shows it.
std::vector<std::string> rowsOf(const std::array<std::uint8_t, tessor::kCellCount>& cells) {
  std::vector<std::string> rows;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    std::string row;
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      // Gives a digit for the values 0 to 9 only. The cells are row-major, so row 2, column 3 is
      // read from index 2 * 8 + 3 = 19.
      row += static_cast<char>('0' + cells[r * tessor::kBoardSize + c]);
    }
    rows.push_back(row);
  }
  return rows;
}

// The reverse of rowsOf. The number of rows and the length of each row are checked before they are
// indexed, so rows[r][c] stays in range.
std::array<std::uint8_t, tessor::kCellCount> cellsFromRows(const std::vector<std::string>& rows) {
  if (rows.size() != tessor::kBoardSize) throw py::value_error("a board has 8 rows");
  std::array<std::uint8_t, tessor::kCellCount> cells{};
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    if (rows[r].size() != tessor::kBoardSize) throw py::value_error("a row has 8 digits");
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      const char ch = rows[r][c];
      // Stricter than the cells property, which takes any byte: here only 0 and the six colours
      // pass.
      if (ch < '0' || ch > '6') throw py::value_error("a cell is a digit from 0 to 6");
      cells[r * tessor::kBoardSize + c] = static_cast<std::uint8_t>(ch - '0');
    }
  }
  return cells;
}

// The engine deals refill[c][refillPos[c]] without a check: a board built by hand must hold a
// stone there before it is played.
void checkRefills(const GameBoard& board) {
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    // An empty sequence fails too, since position 0 is not below size 0. Only the next stone of
    // each column is looked at.
    if (board.refillPos[c] >= board.refill[c].size()) {
      throw py::value_error("refill[" + std::to_string(c) + "] needs a stone at refillPos[" +
                            std::to_string(c) + "]");
    }
  }
}

// Both Python overloads of findValidMoves end here, so a GameBoard and a SearchBoard with the same
// cells list their moves in the same order.
std::vector<Move> validMoves(const GameBoard& board) {
  MoveList moves;
  tessor::findValidMoves(board, moves);
  return moves;
}

std::vector<Move> validSearchMoves(const SearchBoard& board) {
  GameBoard cellsOnly;  // the generator reads the cells only
  cellsOnly.cells = board.cells;
  return validMoves(cellsOnly);
}

// The stream is binary so that the readers see the line ends as they stand in the file; text mode
// on Windows would turn each CRLF into a single newline first.
GameBoard readBoardFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    throw tessor::RuntimeException(tessor::EndingKind::kBoardFileUnopenable, {path});
  }
  GameBoard board;
  // Both readers share one stream and each goes on where the last one stopped, so the board lines
  // must be read before the refill lines.
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  return board;
}

// Has the same name as the library function, so the call inside needs its tessor:: prefix; without
// it the name would find this function, which takes a path and not a stream.
std::tuple<std::int32_t, SearchBoard> readAiInput(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw tessor::RuntimeException("Nelze otevrit soubor " + path + "!");
  const tessor::AiInput read = tessor::readAiInput(in);
  // Only the cells are filled in. The AI input holds the moves left and the stones, so the refill
  // positions keep the values that a new SearchBoard has.
  SearchBoard board;
  board.cells = read.cells;
  return {read.movesLeft, board};
}

// Wraps the text in a stream so that a line given by a Python player goes through the library's
// own parser. A line it refuses raises from there.
Move readMove(const std::string& line) {
  std::istringstream in(line);
  Move move;
  tessor::readMove(move, in);
  return move;
}

std::vector<tessor::RecordTurn> readMatchRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw tessor::RuntimeException("Nelze otevrit soubor " + path + "!");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return tessor::parseMatchRecord(bytes.str(), path).turns;
}

// The library reports a failed write by returning false, which a script could easily overlook;
// here it becomes an exception.
void writeAnswer(const Move& move, const std::string& path) {
  if (!tessor::writeAnswerFile(move, path))
    throw tessor::RuntimeException("Nelze zapsat tah do souboru " + path + "!");
}

}  // namespace

PYBIND11_MODULE(tessor, m) {
  m.doc() =
      "The rules of tessor_judge for players written in Python: the judge's own engine, so a\n"
      "simulation here is exactly what the judge will do with the stones it knows.\n\n"
      "A turn:\n\n"
      "    movesLeft, board = tessor.readAiInput()          # vstup.txt\n"
      "    moves = tessor.findValidMoves(board)\n"
      "    simulator = tessor.unknownRefills()\n"
      "    after = board.copy()\n"
      "    points = tessor.applyMove(simulator, after, moves[0])\n"
      "    tessor.writeAnswer(moves[0])                     # vystup.txt\n\n"
      "Coordinates are 0-based, row 0 the top row; the answer file and the judge's messages\n"
      "count from 1, and writeAnswer converts.";

  py::register_exception<tessor::RuntimeException>(m, "RuntimeException", PyExc_RuntimeError);

  m.attr("kBoardSize") = tessor::kBoardSize;
  m.attr("kCellCount") = tessor::kCellCount;
  m.attr("kFirstColour") = tessor::kFirstColour;
  m.attr("kLastColour") = tessor::kLastColour;
  m.attr("kPointsPerTriple") = tessor::kPointsPerTriple;
  m.attr("kTimeLimitMs") = tessor::kTimeLimitMs;
  m.attr("kMaxCascadePasses") = tessor::kMaxCascadePasses;
  m.attr("kUnknownStone") = tessor::kUnknownStone;
  m.attr("kAiInputFileName") = tessor::kAiInputFileName;
  m.attr("kAiAnswerFileName") = tessor::kAiAnswerFileName;

  py::class_<Move>(m, "Move",
                   "One exchange of two cells, 0-based: (rows[0], cols[0]) with (rows[1], "
                   "cols[1]).\nstr(move) is its answer form 'x1 y1 x2 y2' (column first, "
                   "1-based).")
      .def(py::init(&makeMove), py::arg("rows"), py::arg("cols"),
           "Move(rows=(r1, r2), cols=(c1, c2)), 0-based.")
      .def_property(
          "rows", [](const Move& move) { return std::pair<int, int>(move.rows[0], move.rows[1]); },
          [](Move& move, std::pair<int, int> rows) {
            move = makeMove(rows, {move.cols[0], move.cols[1]});
          },
          "(row of the first cell, row of the second)")
      .def_property(
          "cols", [](const Move& move) { return std::pair<int, int>(move.cols[0], move.cols[1]); },
          [](Move& move, std::pair<int, int> cols) {
            move = makeMove({move.rows[0], move.rows[1]}, cols);
          },
          "(column of the first cell, column of the second)")
      .def(py::self == py::self)
      .def(py::self != py::self)
      .def("__hash__",
           [](const Move& move) {
             return (move.rows[0] << 24) | (move.rows[1] << 16) | (move.cols[0] << 8) |
                    move.cols[1];
           })
      .def("__repr__", &moveRepr)
      .def("__str__", [](const Move& move) {
        std::string text = answerText(move);
        return text.substr(0, text.size() - 2);
      });

  py::class_<GameBoard>(m, "GameBoard",
                        "The whole state of a game: the stones and what will fall into each "
                        "column.\ncells: 64 numbers, row-major (cell (r, c) is cells[r * 8 + c]); "
                        "refill: 8 lists of stones, dealt into columns 0 to 7 as rings; "
                        "refillPos: 8 positions of the next stone to deal.")
      .def(py::init<>())
      .def_property(
          "cells", [](const GameBoard& board) { return numbersOf(board.cells); },
          [](GameBoard& board, const std::vector<int>& cells) {
            board.cells = bytesFrom<tessor::kCellCount>(cells, "cells");
          })
      .def_property(
          "refill",
          [](const GameBoard& board) {
            std::vector<std::vector<int>> refill;
            for (const auto& sequence : board.refill)
              refill.emplace_back(sequence.begin(), sequence.end());
            return refill;
          },
          [](GameBoard& board, const std::vector<std::vector<int>>& refill) {
            if (refill.size() != tessor::kBoardSize)
              throw py::value_error("refill holds 8 sequences");
            for (int c = 0; c < tessor::kBoardSize; ++c) {
              if (refill[c].empty())
                throw py::value_error("a refill sequence holds a stone at least");
              board.refill[c].clear();
              for (const int stone : refill[c]) {
                if (stone < 0 || stone > 255) throw py::value_error("a stone is 0 to 255");
                board.refill[c].push_back(static_cast<std::uint8_t>(stone));
              }
            }
          })
      .def_property(
          "refillPos", [](const GameBoard& board) { return numbersOf(board.refillPos); },
          [](GameBoard& board, const std::vector<int>& positions) {
            board.refillPos = bytesFrom<tessor::kBoardSize>(positions, "refillPos");
          })
      .def(
          "cellAt",
          [](const GameBoard& board, int row, int col) {
            checkCell(row, col);
            return static_cast<int>(tessor::cellAt(board, row, col));
          },
          py::arg("row"), py::arg("col"), "The stone in row, column (0-based).")
      .def(
          "rows", [](const GameBoard& board) { return rowsOf(board.cells); },
          "The board as 8 strings of digits, the top row first.")
      .def(
          "copy", [](const GameBoard& board) { return board; },
          "A copy, refill sequences included.")
      .def("__eq__", [](const GameBoard& a, const GameBoard& b) {
        return a.cells == b.cells && a.refill == b.refill && a.refillPos == b.refillPos;
      });

  py::class_<SearchBoard>(m, "SearchBoard",
                          "A board of a search: the stones and refill positions without the refill "
                          "sequences, which stay with the Simulator. Copying it costs 72 bytes.")
      .def(py::init<>())
      .def_static(
          "fromRows",
          [](const std::vector<std::string>& rows) {
            SearchBoard board;
            board.cells = cellsFromRows(rows);
            return board;
          },
          py::arg("rows"), "A board from 8 strings of digits, the top row first (0: unknown).")
      .def_property(
          "cells", [](const SearchBoard& board) { return numbersOf(board.cells); },
          [](SearchBoard& board, const std::vector<int>& cells) {
            board.cells = bytesFrom<tessor::kCellCount>(cells, "cells");
          })
      .def_property(
          "refillPos", [](const SearchBoard& board) { return numbersOf(board.refillPos); },
          [](SearchBoard& board, const std::vector<int>& positions) {
            board.refillPos = bytesFrom<tessor::kBoardSize>(positions, "refillPos");
          })
      .def(
          "cellAt",
          [](const SearchBoard& board, int row, int col) {
            checkCell(row, col);
            return static_cast<int>(tessor::cellAt(board, row, col));
          },
          py::arg("row"), py::arg("col"), "The stone in row, column (0-based); 0 is unknown.")
      .def(
          "rows", [](const SearchBoard& board) { return rowsOf(board.cells); },
          "The board as 8 strings of digits, the top row first; 0 is an unknown stone.")
      .def(
          "copy", [](const SearchBoard& board) { return board; }, "A copy.")
      .def("__copy__", [](const SearchBoard& board) { return board; })
      .def(py::self == py::self)
      .def(py::self != py::self)
      .def("__repr__", [](const SearchBoard& board) {
        std::string text = "SearchBoard.fromRows([";
        for (const std::string& row : rowsOf(board.cells)) text += "'" + row + "', ";
        return text.substr(0, text.size() - 2) + "])";
      });

  py::enum_<tessor::RefillModel>(m, "RefillModel", "What a Simulator deals into emptied cells.")
      .value("kUnknown", tessor::RefillModel::kUnknown, "kUnknownStone (0), no colour")
      .value("kSampled", tessor::RefillModel::kSampled, "colours drawn from a seeded source")
      .value("kKnown", tessor::RefillModel::kKnown, "a board file's refill sequences");

  py::enum_<tessor::PlayoutPolicy>(m, "PlayoutPolicy", "How a playout chooses its moves.")
      .value("kRandom", tessor::PlayoutPolicy::kRandom, "a valid move drawn at random")
      .value("kGreedy", tessor::PlayoutPolicy::kGreedy,
             "the valid move with the most points with unknown refills, the first among equals");

  py::class_<tessor::PlayoutResult>(m, "PlayoutResult")
      .def_readonly("points", &tessor::PlayoutResult::points)
      .def_readonly("moves", &tessor::PlayoutResult::moves, "moves played")
      .def_readonly("stuck", &tessor::PlayoutResult::stuck,
                    "True when it ended for want of a valid move, False when the budget ran out")
      .def("__repr__", [](const tessor::PlayoutResult& r) {
        return "PlayoutResult(points=" + std::to_string(r.points) +
               ", moves=" + std::to_string(r.moves) + ", stuck=" + (r.stuck ? "True" : "False") +
               ")";
      });

  py::class_<tessor::Simulator>(m, "Simulator",
                                "The engine's workspace for a search and what it assumes about "
                                "the refills. Make one with unknownRefills, sampledRefills or "
                                "knownRefills and reuse it; one per thread.")
      .def_property_readonly("model", [](const tessor::Simulator& s) { return s.model; });

  m.def("unknownRefills", &tessor::unknownRefills, py::arg("seed") = 0,
        "A Simulator that deals kUnknownStone (0) into emptied cells: a move scores the triples "
        "of the stones known today. seed drives the random playouts' moves.");
  m.def("sampledRefills", &tessor::sampledRefills, py::arg("seed"),
        "A Simulator that deals colours 1 to 6 drawn from a seeded random source, a fresh draw "
        "for every stone: the same seed, the same stones.");
  m.def("knownRefills", &tessor::knownRefills, py::arg("board"), py::arg("seed") = 0,
        "A Simulator that deals the board's refill sequences as the judge does, from the "
        "SearchBoard's refillPos.");
  m.def("reseed", &tessor::reseed, py::arg("simulator"), py::arg("seed"),
        "Starts the simulator's random source again from seed (sampled stones drawn anew).");
  m.def("toSearchBoard", &tessor::toSearchBoard, py::arg("board"),
        "The stones and refill positions of a GameBoard.");

  m.def("findValidMoves", &validMoves, py::arg("board"),
        "The exchanges of neighbouring cells that form a triple, in the judge's order: by the "
        "upper or left cell in reading order, the downward exchange first.");
  m.def("findValidMoves", &validSearchMoves, py::arg("board"),
        "The same for a SearchBoard; cells holding 0 never take part.");
  m.def(
      "countValidMoves",
      [](tessor::Simulator& simulator, const SearchBoard& board) {
        return tessor::countValidMoves(simulator, board);
      },
      py::arg("simulator"), py::arg("board"), "How many valid moves the board offers.");
  m.def(
      "applyMove",
      [](GameBoard& board, const Move& move) {
        checkRefills(board);
        const tessor::MoveResult result = tessor::applyMove(board, move);
        if (result.refusal) throw tessor::RuntimeException(*result.refusal);
        return result.points;
      },
      py::arg("board"), py::arg("move"),
      "The judge's move: exchanges the two cells, removes triples, lets stones fall and deals "
      "the board's refills until it rests; changes the board in place and returns the points. "
      "Raises RuntimeException with the judge's message for a cell off the board, an exchange "
      "that forms no triple, or a cascade beyond the bound.");
  m.def(
      "applyMove",
      [](tessor::Simulator& simulator, SearchBoard& board, const Move& move) {
        return tessor::applyMove(simulator, board, move);
      },
      py::arg("simulator"), py::arg("board"), py::arg("move"),
      "The same move on a SearchBoard, in place, with the simulator's refills (unknown, sampled "
      "or known). Copy the board first (board.copy()) to keep it.");
  m.def(
      "playout",
      [](tessor::Simulator& simulator, const SearchBoard& board, tessor::PlayoutPolicy policy,
         int moveBudget) { return tessor::playout(simulator, board, policy, moveBudget); },
      py::arg("simulator"), py::arg("board"), py::arg("policy") = tessor::PlayoutPolicy::kGreedy,
      py::arg("moveBudget") = 100, py::call_guard<py::gil_scoped_release>(),
      "Plays up to moveBudget moves from a copy of the board, as a match goes on (it stops when "
      "no valid move is left), and returns their PlayoutResult. Releases the GIL while it plays.");

  py::class_<tessor::RecordTurn>(m, "RecordTurn",
                                 "One turn of a match record (zaznam.txt): the board before the "
                                 "move and what the judge wrote after it. Only the last turn can "
                                 "lack its time, move or points: the turn that ended the match.")
      .def_readonly("movesLeft", &tessor::RecordTurn::movesLeft,
                    "Moves left before this turn's move, as the record's first line says.")
      .def(
          "rows", [](const tessor::RecordTurn& turn) { return rowsOf(turn.cells); },
          "The board before the move as 8 strings of digits, as the record shows it.")
      .def_readonly("elapsedMs", &tessor::RecordTurn::elapsedMs,
                    "The player's time in ms; None when it did not end within the limit.")
      .def_readonly("move", &tessor::RecordTurn::move, "The move read; None when none was.")
      .def_property_readonly(
          "points",
          [](const tessor::RecordTurn& turn) -> std::optional<std::tuple<int, int>> {
            if (!turn.points) return std::nullopt;
            return std::tuple<int, int>{turn.points->move, turn.points->total};
          },
          "(points of the move, points in all); None when the move was not scored.");
  m.def("readMatchRecord", &readMatchRecord, py::arg("path") = tessor::kRecordFileName,
        "The turns of a match record (zaznam.txt), read as the replay page and the tournament "
        "read it; raises RuntimeException for anything the judge cannot have written.");
  m.def("readBoardFile", &readBoardFile, py::arg("path"),
        "The GameBoard of a board file (8 board lines, 8 refill lines), checked as the judge "
        "checks it.");
  m.def("readAiInput", &readAiInput, py::arg("path") = tessor::kAiInputFileName,
        "Reads vstup.txt: returns (movesLeft, SearchBoard). movesLeft counts this turn's move.");
  m.def("readMove", &readMove, py::arg("line"),
        "The Move of an answer line 'x1 y1 x2 y2' (1-based, column first), with the judge's "
        "checks and messages.");
  m.def("writeMove", &answerText, py::arg("move"),
        "The answer line of the move, 'x1 y1 x2 y2\\r\\n', as the judge writes it.");
  m.def("writeAnswer", &writeAnswer, py::arg("move"), py::arg("path") = tessor::kAiAnswerFileName,
        "Writes the move's answer line to vystup.txt (or path).");
}
