"""The module tessor checked against the judge itself: the real tessor_judge plays the matches,
and the module must see the same boards and points. Run by CTest (python_tessor), which sets
PYTHONPATH to the built module and names the programs in the environment."""
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile
import unittest

import tessor

SOURCE = pathlib.Path(os.environ["TESSOR_SOURCE_DIR"])
BINARY = pathlib.Path(os.environ["TESSOR_BINARY_DIR"])
JUDGE = os.environ["TESSOR_JUDGE"]
EXAMPLE_PLAYER = os.environ["TESSOR_EXAMPLE_PLAYER"]
BOARDS = SOURCE / "examples" / "boards"
WORKED = BOARDS / "worked-match.txt"


def run_judge(folder, board, moves, command):
    """Plays a match in folder; returns (report lines, record turns), the turns read by the
    module's own reader of zaznam.txt."""
    run = subprocess.run([JUDGE, str(board), str(moves), command], cwd=folder, capture_output=True,
                         text=True, timeout=300, check=True)
    turns = tessor.readMatchRecord(os.path.join(folder, "zaznam.txt"))
    return run.stdout.splitlines(), turns


class WorkedMatch(unittest.TestCase):
    """The worked match: 3 1 3 2, then 4 1 4 2, each a triple in row 1 worth 3 points."""

    def test_the_module_sees_the_judges_boards_and_points(self):
        with tempfile.TemporaryDirectory() as folder:
            answers = {2: "3 1 3 2", 1: "4 1 4 2"}
            script = pathlib.Path(folder) / "answer.sh"
            script.write_text('case "$(head -n 1 vstup.txt | tr -d "\\r")" in\n' +
                              "".join(f'  {left}) echo "{move}" > vystup.txt ;;\n'
                                      for left, move in answers.items()) + "esac\n")
            report, turns = run_judge(folder, WORKED, 2, "sh answer.sh")
            self.assertEqual(report, ["Hra byla ukoncena po vycerpani poctu tahu.",
                                      "Pocet uspesne odehranych tahu: 2",
                                      "Pocet ziskanych bodu: 6"])
            # The judge's last vstup.txt is the second turn's board.
            moves_left, last_input = tessor.readAiInput(os.path.join(folder, "vstup.txt"))

        self.assertEqual([t.movesLeft for t in turns], [2, 1])
        self.assertEqual(moves_left, 1)
        self.assertEqual(last_input.rows(), turns[1].rows())
        self.assertEqual(turns[1].rows()[:2], ["56434562", "34246123"])

        board = tessor.readBoardFile(str(WORKED))
        search_board = tessor.toSearchBoard(board)
        simulator = tessor.knownRefills(board)
        for turn in turns:
            self.assertEqual(board.rows(), turn.rows())
            self.assertEqual(search_board.rows(), turn.rows())
            move = turn.move
            self.assertIn(move, tessor.findValidMoves(board))
            self.assertEqual(tessor.findValidMoves(search_board), tessor.findValidMoves(board))
            self.assertEqual(tessor.applyMove(board, move), turn.points[0])
            self.assertEqual(tessor.applyMove(simulator, search_board, move), turn.points[0])
            self.assertEqual(search_board.refillPos, board.refillPos)
        self.assertEqual(board.refillPos, [1, 1, 2, 1, 1, 0, 0, 0])  # triples in row 1: columns 1-3, then 3-5

    def test_a_greedy_playout_is_the_example_players_match(self):
        # With the board file's refills, a greedy playout makes the choices of
        # tessor_example_player, so it must score what the judge reports for it.
        for name in ("seed-7.txt", "seed-99-short-refills.txt"):
            with tempfile.TemporaryDirectory() as folder:
                report, turns = run_judge(folder, BOARDS / name, 100, shlex.quote(EXAMPLE_PLAYER))
            board = tessor.readBoardFile(str(BOARDS / name))
            result = tessor.playout(tessor.knownRefills(board), tessor.toSearchBoard(board),
                                    tessor.PlayoutPolicy.kGreedy, 100)
            self.assertEqual(report[1], f"Pocet uspesne odehranych tahu: {result.moves}", name)
            self.assertEqual(report[2], f"Pocet ziskanych bodu: {result.points}", name)
            self.assertEqual(result.points, sum(t.points[0] for t in turns))


class Search(unittest.TestCase):
    def setUp(self):
        self.board = tessor.toSearchBoard(tessor.readBoardFile(str(BOARDS / "seed-7.txt")))

    def test_unknown_refills_leave_unknown_stones_that_no_move_uses(self):
        move = tessor.findValidMoves(self.board)[0]
        after = self.board.copy()
        points = tessor.applyMove(tessor.unknownRefills(), after, move)
        self.assertGreaterEqual(points, 3)
        self.assertNotEqual(after, self.board)  # the copy played, the original did not
        self.assertIn(tessor.kUnknownStone, after.cells)
        for found in tessor.findValidMoves(after):
            for row, col in zip(found.rows, found.cols):
                self.assertNotEqual(after.cellAt(row, col), tessor.kUnknownStone)

    def test_sampled_refills_repeat_with_the_seed(self):
        def game(seed):
            simulator = tessor.sampledRefills(seed)
            return [tessor.playout(simulator, self.board, policy, 40).points
                    for policy in (tessor.PlayoutPolicy.kRandom, tessor.PlayoutPolicy.kGreedy)]
        self.assertEqual(game(4), game(4))
        self.assertNotEqual(game(4), game(5))
        simulator = tessor.sampledRefills(1)
        after = self.board.copy()
        tessor.applyMove(simulator, after, tessor.findValidMoves(after)[0])
        self.assertNotIn(tessor.kUnknownStone, after.cells)
        self.assertEqual(tessor.countValidMoves(simulator, after), len(tessor.findValidMoves(after)))

    def test_playouts_respect_the_budget_and_stop_when_stuck(self):
        simulator = tessor.sampledRefills(3)
        result = tessor.playout(simulator, self.board, tessor.PlayoutPolicy.kRandom, 7)
        self.assertEqual((result.moves, result.stuck), (7, False))
        stuck = tessor.SearchBoard.fromRows(["13513513", "24624624", "35135135", "46246246",
                                             "51351351", "62462462", "13513513", "24624624"])
        self.assertEqual(tessor.countValidMoves(simulator, stuck), 0)
        result = tessor.playout(simulator, stuck)
        self.assertEqual((result.points, result.moves, result.stuck), (0, 0, True))


class Files(unittest.TestCase):
    def test_answers_are_written_and_read_as_the_judge_does(self):
        move = tessor.Move(rows=(0, 1), cols=(2, 2))
        self.assertEqual(str(move), "3 1 3 2")
        self.assertEqual(tessor.writeMove(move), "3 1 3 2\r\n")
        self.assertEqual(tessor.readMove("\t+03 1 3 2 \r"), move)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "vystup.txt")
            tessor.writeAnswer(move, path)
            self.assertEqual(pathlib.Path(path).read_bytes(), b"3 1 3 2\r\n")

    def test_faults_raise_the_judges_messages(self):
        cases = [
            (lambda: tessor.readMove("3 1 3"), "Radek s popisem tahu neobsahuje 4 kladna cisla!"),
            (lambda: tessor.readMove("3 1 3 9"),
             "Popis tahu obsahuje neplatnou souradnici radku '9'!"),
            (lambda: tessor.readBoardFile("missing.txt"),
             "Nelze nacist soubor 'missing.txt' s herni plochou!"),
            (lambda: tessor.applyMove(tessor.readBoardFile(str(WORKED)),
                                      tessor.Move(rows=(0, 0), cols=(0, 1))),
             "Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!"),
            (lambda: tessor.applyMove(tessor.unknownRefills(), tessor.SearchBoard(),
                                      tessor.Move(rows=(8, 0), cols=(0, 0))),
             "Souradnice zvoleneho tahu jsou mimo hraci plochu!"),
        ]
        for call, message in cases:
            with self.assertRaises(tessor.RuntimeException) as caught:
                call()
            self.assertEqual(str(caught.exception), message)
        self.assertTrue(issubclass(tessor.RuntimeException, RuntimeError))
        with self.assertRaises(ValueError):
            tessor.SearchBoard().cells = [1] * 63
        # A board built by hand without refills cannot be played: refused, never read past.
        board = tessor.readBoardFile(str(WORKED))
        empty = tessor.GameBoard()
        empty.cells = board.cells
        with self.assertRaises(ValueError):
            tessor.applyMove(empty, tessor.Move(rows=(0, 1), cols=(2, 2)))
        with self.assertRaises(tessor.RuntimeException):
            tessor.knownRefills(empty)


class SearchPythonPlayer(unittest.TestCase):
    """The Python search example plays a short match through the real judge."""

    def test_plays_a_match_without_an_error(self):
        player = SOURCE / "examples" / "search_python_player" / "player.py"
        with tempfile.TemporaryDirectory() as folder:
            command = f"{shlex.quote(sys.executable)} {shlex.quote(str(player))} --time-ms 50"
            report, turns = run_judge(folder, BOARDS / "seed-7.txt", 8, command)
        self.assertEqual(report[:2], ["Hra byla ukoncena po vycerpani poctu tahu.",
                                      "Pocet uspesne odehranych tahu: 8"])
        self.assertEqual(len(turns), 8)

    def test_refuses_a_missing_input_and_a_bad_option(self):
        player = SOURCE / "examples" / "search_python_player" / "player.py"
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run([sys.executable, str(player)], cwd=folder, capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr, "Nelze nacist hraci plochu ze souboru vstup.txt!\n")
            run = subprocess.run([sys.executable, str(player), "--time-ms", "9000"], cwd=folder,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 2)
            self.assertFalse(os.path.exists(os.path.join(folder, "vystup.txt")))


class MatchRecordReading(unittest.TestCase):
    """readMatchRecord reads a record as the replay page does: every part of a turn, an
    unfinished last turn, and a refusal with the reader's message."""

    def test_reads_an_unfinished_last_turn_and_refuses_a_damaged_record(self):
        worked = (SOURCE / "tests" / "fixtures" / "worked-record.txt").read_bytes()
        lines = worked.split(b"\r\n")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "zaznam.txt")
            # The second turn ran in time but its move was never read.
            pathlib.Path(path).write_bytes(b"\r\n".join(lines[:22]) + b"\r\n")
            first, second = tessor.readMatchRecord(path)
            self.assertEqual((first.movesLeft, first.elapsedMs, first.points), (2, 153, (3, 3)))
            self.assertEqual(str(first.move), "3 1 3 2")
            self.assertEqual((second.elapsedMs, second.move, second.points), (147, None, None))
            pathlib.Path(path).write_bytes(b"")
            with self.assertRaisesRegex(tessor.RuntimeException, "neobsahuje zadny tah"):
                tessor.readMatchRecord(path)


class Installed(unittest.TestCase):
    """cmake --install puts the module where the prefix's Python finds it."""

    def test_imports_from_an_installed_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([os.environ["TESSOR_CMAKE"], "--install", str(BINARY), "--prefix", prefix,
                            "--component", "tessor_python"], check=True, capture_output=True,
                           timeout=120)
            site = os.path.join(prefix, os.environ["TESSOR_PYTHON_INSTALL_DIR"])
            environment = dict(os.environ, PYTHONPATH=site)
            run = subprocess.run(
                [sys.executable, "-c",
                 "import tessor; print(tessor.__file__); print(tessor.findValidMoves.__doc__)"],
                cwd=prefix, env=environment, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(run.stdout.startswith(site + os.sep), run.stdout)
            self.assertIn("in the judge's order", run.stdout)


if __name__ == "__main__":
    unittest.main()
