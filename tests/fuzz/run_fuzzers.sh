#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time on a copy of its seed corpus. Any crash,
# sanitizer report or leak makes the fuzzer, and so this script, fail.
#
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for name in board_file answer_file match_record engine; do
  mkdir -p "$work/$name"
  cp "$here/corpus/$name"/* "$work/$name"/
  echo "-- ${name}_fuzz for ${seconds}s"
  (cd "$work" && "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work/$name" 2>"$work/$name.log") || {
    tail -n 60 "$work/$name.log"
    echo "${name}_fuzz failed" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "$work/$name.log" || true
done
