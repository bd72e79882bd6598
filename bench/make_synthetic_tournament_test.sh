#!/usr/bin/env bash
# The synthetic folder of bench/tournament_scale.sh is made from a small real tournament: the
# generator must still make a folder that --collect reads in full (the players it plans with are
# placeholders that never play).
#
#   bash bench/make_synthetic_tournament_test.sh TESSOR_TOURNAMENT TESSOR_EXAMPLE_PLAYER
set -uo pipefail
tool=$1
player=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessor-synthetic.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" --player "cpp=$player" --seeds 1-2 --moves 5 -o "$work/source" -j 2 >"$work/source.out" 2>&1 ||
  { echo "FAIL: the source tournament"; cat "$work/source.out"; exit 1; }
for kind in plain compressed; do
  python3 "$root/bench/make_synthetic_tournament.py" --tool "$tool" --source "$work/source" \
    --players 3 --boards 4 --moves 5 -o "$work/$kind" \
    $([[ $kind == compressed ]] && echo --compressed) >"$work/$kind.out" 2>&1 ||
    { echo "FAIL: the generator, $kind records"; cat "$work/$kind.out"; exit 1; }
  "$tool" --collect -o "$work/$kind" >"$work/$kind.collect" 2>&1 ||
    { echo "FAIL: --collect, $kind records"; cat "$work/$kind.collect"; exit 1; }
  rows=$(($(wc -l <"$work/$kind/results.csv") - 1))
  ((rows == 12)) || { echo "FAIL: $rows results instead of 12, $kind records"; exit 1; }
done
echo "PASS: 12 synthetic results, plain and compressed, collected"
