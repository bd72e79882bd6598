#!/usr/bin/env python3
"""A Monte Carlo player for tessor_judge in Python, a starting point for a player that looks ahead.

    /usr/bin/python3 player.py [--time-ms N] [--horizon N] [--seed N]

It needs the module tessor (the project's own rules, built from python/): from a build tree run it
with PYTHONPATH=build/release/python, after `cmake --install` it is found on its own (see
docs/writing-a-player.md).

Every turn the judge writes vstup.txt (the moves left and the board) and runs this program; it
answers one line in vystup.txt. For every valid move it plays many short futures: the move, then
greedy moves up to --horizon moves (default 20) or the end of the match, with the unknown refill
stones drawn at random. It answers the move whose futures score most on average. Futures are
played round by round, one per move, until --time-ms (default 1000) has passed since the program
started; the judge allows 5000 ms, and the interpreter's start-up counts too.

The k-th future of every move uses the same seed (common random numbers), so that the moves are
compared on the same luck. The futures are played by tessor.playout, in C++; the loop here costs
little beside them, so this player searches about as deep as the C++ one
(examples/search_cpp_player/player.cpp) in the same time.

Ideas: a better playout policy, dropping moves that are clearly behind, several processes or
threads (tessor.playout releases the GIL; give each thread its own Simulator).
"""
import argparse
import sys
import time

try:
    import tessor
except ImportError:
    # Built for one interpreter (cmake names it, /usr/bin/python3 by default): another Python
    # version does not find it even on the right PYTHONPATH.
    sys.exit(f"Nelze nacist modul tessor v {sys.executable} (Python {sys.version.split()[0]}): "
             "PYTHONPATH=build/release/python, nebo cmake --install; modul je sestaven pro "
             "interpret, ktery vypsal cmake (standardne /usr/bin/python3)!")


def number(lowest, highest):
    def parse(text):
        if not text.isdigit() or not lowest <= int(text) <= highest:
            raise argparse.ArgumentTypeError(f"a number from {lowest} to {highest}")
        return int(text)
    return parse


def parse_options(argv):
    parser = argparse.ArgumentParser(description="Monte Carlo player for tessor_judge")
    parser.add_argument("--time-ms", type=number(0, 4500), default=1000,
                        help="thinking time per turn, 0-4500 (default 1000)")
    parser.add_argument("--horizon", type=number(0, 1000), default=20,
                        help="moves a future plays after the move, 0-1000 (default 20)")
    parser.add_argument("--seed", type=number(0, 2**63), default=0,
                        help="mixed into every turn's seed")
    return parser.parse_args(argv)


def turn_seed(board, moves_left, seed):
    """The same turn gives the same seed, so the same answer."""
    value = 1469598103934665603 ^ seed
    for stone in board.cells + [moves_left]:
        value = ((value ^ stone) * 1099511628211) % (1 << 64)
    return value


def choose_move(board, moves_left, options, deadline):
    moves = tessor.findValidMoves(board)
    if len(moves) == 1:
        return moves[0]
    future_moves = min(options.horizon, moves_left - 1)
    seed = turn_seed(board, moves_left, options.seed)
    simulator = tessor.sampledRefills(seed)
    totals = [0] * len(moves)
    rounds = 0
    while True:  # at least one round, however small the budget
        for i, move in enumerate(moves):
            tessor.reseed(simulator, (seed + rounds) % (1 << 64))
            future = board.copy()
            try:
                points = tessor.applyMove(simulator, future, move)
                points += tessor.playout(simulator, future, tessor.PlayoutPolicy.kGreedy,
                                         future_moves).points
            except tessor.RuntimeException:
                points = 0  # a drawn cascade that never settles would end the match
            totals[i] += points
        rounds += 1
        if time.monotonic() >= deadline:
            break
    best = max(range(len(moves)), key=lambda i: (totals[i], -i))  # the earlier move keeps a tie
    return moves[best]


def main(argv):
    start = time.monotonic()
    options = parse_options(argv)
    try:
        moves_left, board = tessor.readAiInput()
    except tessor.RuntimeException:
        print("Nelze nacist hraci plochu ze souboru vstup.txt!", file=sys.stderr)
        return 1
    if not tessor.findValidMoves(board):
        # The judge asks only while a valid move exists; with none, any answer would be illegal.
        print("Hraci plocha nenabizi zadny platny tah!", file=sys.stderr)
        return 1
    move = choose_move(board, moves_left, options, start + options.time_ms / 1000)
    tessor.writeAnswer(move)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
