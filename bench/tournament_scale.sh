#!/usr/bin/env bash
# --collect, the CSV and the leaderboards on a very large tournament folder. Plays a few real
# matches of 1000 moves (the example C++ player on four boards, the sleeper on four), makes from
# them synthetic folders of PLAYERS x BOARDS finished matches (bench/make_synthetic_tournament.py)
# with plain and with compressed records, and measures on each:
#   - tessor_tournament --collect --no-replays with /usr/bin/time -v: wall time and peak memory
#     (the replay pages, one tessor_replay run per match, are a cost of their own);
#   - the parts of it (tournament_collect_bench): reading the results, the CSV, the ranking with
#     the Markdown leaderboard, the HTML leaderboard;
# and how much the compression saves on the real records.
#
#   bash bench/tournament_scale.sh [PLAYERS BOARDS [PLAYERS BOARDS]...]
#
# Default: 25 x 1000 and 100 x 1000, so that the figures show how the cost grows. Needs the
# release build, python3 and GNU time (Debian's package "time"); about 5 GB of inodes' worth of
# folders are made and removed in the temporary folder (the files themselves are hard links).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release
tool=$build/tools/tournament/tessor_tournament
bench=$build/bench/tournament_collect_bench
for program in "$tool" "$bench" /usr/bin/time; do
  [[ -x "$program" ]] || { echo "missing: $program (the release build; Debian's time)" >&2; exit 1; }
done
sizes=("$@")
((${#sizes[@]} > 0)) || sizes=(25 1000 100 1000)

work=$(mktemp -d "${TMPDIR:-/tmp}/tessor-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== the real matches"
PATH="$build/examples/cpp_player:$PATH" "$tool" --player cpp=tessor_example_player \
  --player "sleeper=$root/examples/tournament/sleeper.sh" --seeds 1-4 --moves 1000 \
  -o "$work/source" -j 4 >"$work/source.log"
plain=0
packed=0
for record in "$work"/source/matches/*/*/zaznam.txt; do
  size=$(stat -c %s "$record")
  gz=$(gzip -nc "$record" | wc -c)
  plain=$((plain + size))
  packed=$((packed + gz))
  printf '  %-28s %8d bytes, gzip %7d bytes\n' "${record#"$work"/source/matches/}" "$size" "$gz"
done
awk -v p="$plain" -v g="$packed" 'BEGIN {
  printf "  records: %d bytes, compressed %d bytes: %.1f %% of the size, %.1fx smaller\n",
    p, g, 100 * g / p, p / g }'

measure() {  # FOLDER LABEL
  local log=$work/time.log
  /usr/bin/time -v "$tool" --collect --no-replays -o "$1" >"$work/collect.out" 2>"$log" || true
  local wall rss
  wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  rss=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$log")
  printf '  --collect %-11s wall %8s, peak memory %7d kB\n' "$2" "$wall" "$rss"
  head -n 1 "$work/collect.out" | sed 's/^/    /'
  ls -l "$1/results.csv" "$1/leaderboard.md" "$1/leaderboard.html" |
    awk '{ printf "    %-18s %10d bytes\n", $NF, $5 }' | sed "s|$1/||"
  TESSOR_TOURNAMENT_FOLDER=$1 "$bench" --benchmark_format=console 2>/dev/null |
    grep '^BM_' | sed 's/^/    /'
}

for ((i = 0; i < ${#sizes[@]}; i += 2)); do
  players=${sizes[i]}
  boards=${sizes[i + 1]}
  for kind in plain compressed; do
    folder=$work/synthetic-$players-$boards-$kind
    echo "== $players players x $boards boards, $kind records"
    python3 "$root/bench/make_synthetic_tournament.py" --tool "$tool" --source "$work/source" \
      --players "$players" --boards "$boards" -o "$folder" \
      $([[ $kind == compressed ]] && echo --compressed) | sed 's/^/  /'
    # Once to fill the page cache with the folders, then measured.
    "$tool" --collect --no-replays -o "$folder" >/dev/null 2>&1 || true
    measure "$folder" "$kind"
    rm -rf "$folder" "$folder.records"
  done
done
