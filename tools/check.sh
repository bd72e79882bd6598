#!/usr/bin/env bash
# Builds everything and runs every test: the release build with the unit and end-to-end tests,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers for a short
# while, and the extra suites in tests/suites/. Installs whatever is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

jobs=$(nproc)
run_preset() {
  echo "== $1 build and tests"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1"
}

run_preset release
run_preset sanitize

echo "== fuzzers"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
tests/fuzz/run_fuzzers.sh build/fuzz "${TESSOR_FUZZ_SECONDS:-30}"

for suite in tests/suites/*.sh; do
  [[ -e "$suite" ]] || continue
  echo "== suite $(basename "$suite" .sh)"
  bash "$suite"
done
echo "== all checks passed"
