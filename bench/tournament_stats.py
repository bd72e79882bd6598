#!/usr/bin/env python3
"""Mean points of a tournament's players with 95 % intervals, and paired comparisons.

    python3 bench/tournament_stats.py FOLDER [--compare A B]... [--resamples N] [--seed N]

FOLDER is a folder that tessor_tournament filled (its results.csv). For every player: the mean
points per match over the boards with a 95 % bootstrap interval (percentile method, boards
resampled with replacement), and how its matches ended. For every pair (each --compare A B, or
all pairs): the mean of the per-board differences A - B with its 95 % bootstrap interval, the
boards A won, drew and lost, and the two-sided p-value of a paired sign-flip permutation test
(under "no difference" each board's difference is as likely negative as positive). Only boards
that both players played are paired. Standard library only; the seed makes every figure
repeatable.
"""
import argparse
import csv
import itertools
import pathlib
import random
import statistics
import sys


def read_points(folder):
    points = {}
    endings = {}
    with open(pathlib.Path(folder) / "results.csv", newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            points.setdefault(row["player"], {})[row["board"]] = int(row["points"])
            player_endings = endings.setdefault(row["player"], {})
            player_endings[row["ending"]] = player_endings.get(row["ending"], 0) + 1
    return points, endings


def bootstrap_interval(values, resamples, rng):
    n = len(values)
    means = sorted(sum(rng.choices(values, k=n)) / n for _ in range(resamples))
    return means[int(0.025 * resamples)], means[int(0.975 * resamples) - 1]


def sign_flip_p_value(differences, resamples, rng):
    """The p-value as text; "< 1/resamples" when no resample was as extreme as the data."""
    observed = abs(sum(differences))
    extreme = 0
    for _ in range(resamples):
        total = sum(d if rng.random() < 0.5 else -d for d in differences)
        extreme += abs(total) >= observed
    if extreme == 0:
        return f"< {1 / resamples:.2g}"
    # Counting the observed assignment too, as a permutation test does.
    return f"{(extreme + 1) / (resamples + 1):.2g}"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--compare", nargs=2, action="append", metavar=("A", "B"))
    parser.add_argument("--resamples", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args(argv)
    rng = random.Random(options.seed)
    points, endings = read_points(options.folder)
    players = sorted(points, key=lambda p: -statistics.fmean(points[p].values()))

    print("| player | boards | mean points | 95 % interval | sd | endings |")
    print("|---|---|---|---|---|---|")
    for player in players:
        values = list(points[player].values())
        low, high = bootstrap_interval(values, options.resamples, rng)
        ends = ", ".join(f"{k} {v}" for k, v in sorted(endings[player].items()))
        print(f"| {player} | {len(values)} | {statistics.fmean(values):.1f} | "
              f"{low:.1f} to {high:.1f} | {statistics.stdev(values):.1f} | {ends} |")

    pairs = options.compare or list(itertools.combinations(players, 2))
    print()
    print("| A - B | boards | mean difference | 95 % interval | A won / drew / lost | "
          "paired p (sign flip) |")
    print("|---|---|---|---|---|---|")
    for a, b in pairs:
        if a not in points or b not in points:
            sys.exit(f"no such player: {a if a not in points else b}")
        boards = sorted(set(points[a]) & set(points[b]))
        differences = [points[a][board] - points[b][board] for board in boards]
        low, high = bootstrap_interval(differences, options.resamples, rng)
        won = sum(d > 0 for d in differences)
        drew = sum(d == 0 for d in differences)
        p = sign_flip_p_value(differences, options.resamples, rng)
        print(f"| {a} - {b} | {len(boards)} | {statistics.fmean(differences):+.1f} | "
              f"{low:+.1f} to {high:+.1f} | {won} / {drew} / {len(boards) - won - drew} | "
              f"{p} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
