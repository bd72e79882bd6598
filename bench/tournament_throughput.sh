#!/usr/bin/env bash
# The tournament's built-in runner against GNU parallel on the same job list, side by side: for
# each example player, the same matches (the same boards, moves and number of matches at once)
# are played by `tessor_tournament -j N` and by `parallel --jobs N` on the list that
# `--write-jobs` wrote, in alternating order over a few rounds. Prints the wall time of each run,
# the ratio built-in / parallel (1.00: no cost over GNU parallel), and the matches and turns per
# second, in all and per match slot ("per core": a match keeps about one core busy).
#
#   bash bench/tournament_throughput.sh [-j JOBS] [-n BOARDS] [-m MOVES] [-r ROUNDS]
#
# Defaults: half the cores, 24 boards, 100 moves, 2 rounds. Needs the release build and GNU
# parallel. Run it on a quiet machine: every other load shows up in the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release

jobs=$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))
boards=24
moves=100
rounds=2
while getopts "j:n:m:r:" option; do
  case $option in
    j) jobs=$OPTARG ;;
    n) boards=$OPTARG ;;
    m) moves=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done

tool=$build/tools/tournament/tessor_tournament
for program in "$tool" "$build/tools/board/tessor_board" "$build/examples/cpp_player/tessor_example_player"; do
  [[ -x "$program" ]] || { echo "Build the release preset first: $program is missing" >&2; exit 1; }
done
command -v parallel >/dev/null || { echo "GNU parallel is missing (tools/setup.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessor-throughput.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The boards as files, so that neither runner's time includes generating them.
board_args=()
for seed in $(seq "$boards"); do
  "$build/tools/board/tessor_board" --seed "$seed" --require-move -o "$work/seed-$seed.txt"
  board_args+=(-b "$work/seed-$seed.txt")
done

# Python by its real path, as the example players file names it: a bare python3 may be a version
# manager's shim (pyenv) whose own start-up would be most of what is measured.
python=/usr/bin/python3
[[ -x "$python" ]] || python=$(python3 -c 'import sys; print(sys.executable)')
players=("cpp=$build/examples/cpp_player/tessor_example_player"
  "python=$python $root/examples/python_player/player.py")

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# Plays the tournament of one player with one runner in a fresh folder; prints the wall seconds.
run_builtin() {  # PLAYER FOLDER
  local start
  start=$(now)
  "$tool" --player "$1" "${board_args[@]}" --moves "$moves" -o "$2" -j "$jobs" >"$2.log" 2>&1
  calc "$(now) - $start"
}
run_parallel() {  # PLAYER FOLDER
  local start
  "$tool" --player "$1" "${board_args[@]}" --moves "$moves" -o "$2" --write-jobs "$2.jobs" \
    >"$2.log" 2>&1
  start=$(now)
  parallel --jobs "$jobs" --term-seq TERM,2000,KILL,25 <"$2.jobs"
  local seconds
  seconds=$(calc "$(now) - $start")
  "$tool" --collect -o "$2" >>"$2.log" 2>&1
  echo "$seconds"
}

# The turns played: the sum of the moves_played column.
turns_of() { tail -n +2 "$1/results.csv" | cut -d, -f3 | awk '{ sum += $1 } END { print sum }'; }

printf '%s\n' "Tournament throughput: $boards boards, $moves moves a match, $jobs matches at once, $(nproc) cores"
printf '%-7s %-5s %-9s %9s %9s %9s %11s %13s\n' player round runner wall_s ratio matches/s turns/s turns/s/core
summary=()
for entry in "${players[@]}"; do
  name=${entry%%=*}
  ratios=()
  for round in $(seq "$rounds"); do
    # Alternating order, so that a machine that warms up or gets busier favours neither.
    if ((round % 2 == 1)); then order=(builtin parallel); else order=(parallel builtin); fi
    declare -A wall=()
    for runner in "${order[@]}"; do
      folder=$work/$name-$round-$runner
      wall[$runner]=$("run_$runner" "$entry" "$folder")
      # Both runners must have played every match the same way.
      cut -d, -f1-5 "$folder/results.csv" >"$folder.results"
    done
    cmp -s "$work/$name-$round-builtin.results" "$work/$name-$round-parallel.results" ||
      echo "warning: the two runners' results differ for $name in round $round" >&2
    ratio=$(calc "${wall[builtin]} / ${wall[parallel]}")
    ratios+=("$ratio")
    for runner in builtin parallel; do
      folder=$work/$name-$round-$runner
      turns=$(turns_of "$folder")
      seconds=${wall[$runner]}
      printf '%-7s %-5s %-9s %9.2f %9s %9.2f %9.0f %13.1f\n' "$name" "$round" "$runner" "$seconds" \
        "$([[ $runner == builtin ]] && printf '%.3f' "$ratio" || echo -)" \
        "$(calc "$boards / $seconds")" "$(calc "$turns / $seconds")" \
        "$(calc "$turns / $seconds / $jobs")"
    done
    unset wall
  done
  # The geometric mean: a ratio of 2 and one of 0.5 average to 1.
  summary+=("$name: built-in / parallel $(printf '%s\n' "${ratios[@]}" |
    awk '{ sum += log($1) } END { printf "%.3f", exp(sum / NR) }') (geometric mean of ${#ratios[@]} rounds)")
done
printf '%s\n' "${summary[@]}"
