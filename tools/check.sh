#!/usr/bin/env bash
# Builds everything and runs every test: the release build with the unit and end-to-end tests,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers for a short
# while, and the extra suites in tests/suites/. Installs whatever is missing first.
#
# Prints one line per stage (result, time, counts); each stage's full output is kept in
# build/logs/STAGE.log. A failing stage is named with its failing tests, what they printed and the
# end of its log; a test that failed once and passed when run again is named as flaky.
# The last line is "N passed, M failed" over all stages (CI reads it); the exit status is 0 only
# when nothing failed.
#
#   tools/check.sh                    everything
#   TESSOR_FUZZ_SECONDS=5 tools/check.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log
jobs=$(nproc)

total_passed=0
total_failed=0
failed_stages=()

# Counts of the stage just run, set by count_* from its log.
stage_passed=0
stage_failed=0
stage_skipped=0
stage_failures=()
stage_notes=()
stage_flaky=()

# ctest's closing lines: "97% tests passed, 2 tests failed out of 192", the names of the failed
# ones under "The following tests FAILED:", the skipped ones marked "(Skipped)".
count_ctest() {  # LOG STATUS
  local log=$1 status=$2 line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z "$line" ]]; then
    count_status "$log" "$status"
    return
  fi
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  stage_skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log")
  mapfile -t stage_notes < <(grep -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log" |
    sed -E 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)/skipped: \1 (ctest -V -R on it says why)/')
  stage_failed=$failed
  stage_passed=$((total - failed - stage_skipped))
  mapfile -t stage_failures < <(sed -n '/^The following tests FAILED:/,/^Errors while running/p' \
    "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+[0-9]+ - //')
  # A test that failed and then passed when run again (--repeat until-pass) counts as passed, and
  # is named as flaky, with what it printed when it failed.
  local -A failed_at_last=()
  local name
  for name in "${stage_failures[@]}"; do failed_at_last["${name% (*}"]=1; done
  while IFS= read -r name; do
    [[ -n "$name" && -z "${failed_at_last[$name]:-}" ]] && stage_flaky+=("$name")
  done < <(grep -E '^ *([0-9]+/[0-9]+ )?Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)' "$log" |
    sed -E 's/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: (.*[^ ]) \.+.*$/\2/' | sort -u)
  # A test run that failed without naming a test (ctest itself broke) is still a failure.
  if ((status != 0 && stage_failed == 0)); then
    stage_failed=1
    stage_failures=("ctest ended with status $status")
  fi
}

# What ctest printed of one failed test (its output follows its result line), at most its last
# 40 lines: a failure seen only on CI must be readable from CI's output alone.
failed_test_output() {  # LOG NAME
  awk -v name="$2" '
    /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / { inside = index($0, " " name " ") > 0; next }
    /^ *Start +[0-9]+: / { next }
    /^[0-9]+% tests passed/ { inside = 0 }
    inside { print }' "$1" | tail -n 40
}

# A suite ends with "NAME: N passed, M failed" and names each failure "FAIL CASE"; a skipped
# case says "SKIP CASE: why". Without such a line the suite counts as one check.
count_suite() {  # LOG STATUS
  local log=$1 status=$2 line
  line=$(grep -E '^([A-Za-z0-9_ -]+: )?[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  if [[ -z "$line" ]]; then
    count_status "$log" "$status"
    return
  fi
  stage_passed=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+')
  stage_failed=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+')
  stage_skipped=$(grep -cE '^SKIP ' "$log")
  mapfile -t stage_failures < <(grep -E '^FAIL ' "$log" | sed 's/^FAIL //')
  if ((status != 0 && stage_failed == 0)); then
    stage_failed=1
    stage_failures=("ended with status $status")
  fi
}

# A stage without counts of its own is one check, passed when its command succeeded.
count_status() {  # LOG STATUS
  if (($2 == 0)); then stage_passed=1; else stage_failed=1; fi
}

# Runs one stage with its output in build/logs/NAME.log and prints its line.
stage() {  # NAME COUNTER COMMAND...
  local name=$1 counter=$2 log="$logs/$1.log" start=$SECONDS status
  shift 2
  stage_passed=0 stage_failed=0 stage_skipped=0 stage_failures=() stage_notes=() stage_flaky=()
  "$@" >"$log" 2>&1
  status=$?
  "$counter" "$log" "$status"
  total_passed=$((total_passed + stage_passed))
  total_failed=$((total_failed + stage_failed))
  local result=PASS counts="$stage_passed passed, $stage_failed failed"
  ((stage_skipped > 0)) && counts+=", $stage_skipped skipped"
  ((${#stage_flaky[@]} > 0)) && counts+=", ${#stage_flaky[@]} flaky"
  if ((stage_failed > 0)); then
    result=FAIL
    failed_stages+=("$name")
  fi
  printf '%-4s %-22s %5d s   %s\n' "$result" "$name" $((SECONDS - start)) "$counts"
  # What a reader of CI's output must see: skipped cases with their reason, failures by name.
  grep -E '^SKIP ' "$log" | sed 's/^/       /'
  ((${#stage_notes[@]} == 0)) || printf '       %s\n' "${stage_notes[@]}"
  local flaky
  for flaky in "${stage_flaky[@]}"; do
    echo "       flaky: $flaky (failed, then passed when run again); when it failed it printed:"
    failed_test_output "$log" "$flaky" | sed 's/^/       > /'
  done
  if ((stage_failed > 0)); then
    local failure
    for failure in "${stage_failures[@]}"; do
      echo "       failed: $failure"
      failed_test_output "$log" "${failure% (*}" | sed 's/^/       > /'
    done
    echo "       last lines of $log:"
    tail -n 15 "$log" | sed 's/^/       | /'
  fi
  return "$status"
}

build_preset() {  # PRESET
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"
}

fuzz() {
  tests/fuzz/run_fuzzers.sh build/fuzz "${TESSOR_FUZZ_SECONDS:-30}"
}

echo "Stages (full logs in $logs/):"
stage setup count_status tools/setup.sh
for preset in release sanitize; do
  # Tests of a build that failed would only repeat its failure.
  if stage "$preset-build" count_status build_preset "$preset"; then
    # A failed test runs once more: one that then passes is reported as flaky, not hidden.
    stage "$preset-tests" count_ctest ctest --preset "$preset" --repeat until-pass:2
  fi
done
if stage fuzz-build count_status build_preset fuzz; then
  stage fuzz-run count_status fuzz
fi
for suite in tests/suites/*.sh; do
  [[ -e "$suite" ]] || continue
  stage "suite-$(basename "$suite" .sh)" count_suite bash "$suite"
done

if ((${#failed_stages[@]} > 0)); then
  echo "Failed stages: ${failed_stages[*]}"
fi
echo "$total_passed passed, $total_failed failed"
((total_failed == 0))
