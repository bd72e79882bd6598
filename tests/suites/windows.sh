#!/usr/bin/env bash
# The Windows build, tested under Wine. Cross-builds tessor_judge.exe, the board generator, the
# example player and the unit tests with mingw-w64 in build/windows, runs the unit tests under
# Wine, and plays real matches of tessor_judge.exe against Windows players (the example player and
# .bat files), comparing the records with those of the Linux judge (built in build/h-windows-linux).
# Ends with the line "windows: N passed, N failed" and a non-zero status if anything failed.
#
#   bash tests/suites/windows.sh              everything
#   bash tests/suites/windows.sh CASE...      only these cases (unit_tests, never_ends, ...)
set -uo pipefail

# Debian's Wine comes without the preloader that keeps the addresses Wine needs free before Linux
# maps anything, so with address randomisation a program under Wine now and then fails to start
# ("failed to map the shared user data: c0000018", hidden by WINEDEBUG=-all). In a match that is
# a turn whose player never ran, which the judge rightly ends with "Nelze otevrit soubor
# vystup.txt": on two busy processors 9 turns in 18 550, and none in 14 400 without
# randomisation. So everything below runs without it; every process started from here inherits
# that, Wine's included.
readonly no_randomisation=0x0040000  # ADDR_NO_RANDOMIZE; /proc shows the personality in hex
if ! ((0x$(cat /proc/self/personality 2>/dev/null || echo 0) & no_randomisation)) &&
  setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
suite_start=$SECONDS

win_build=$root/build/windows
linux_build=$root/build/h-windows-linux
windows_dir=$root/tests/windows
fixtures_dir=$root/tests/fixtures

passed=0
failed=0

finish() {
  echo "== windows suite took $((SECONDS - suite_start)) s"
  echo "windows: $passed passed, $failed failed"
  exit $((failed > 0 ? 1 : 0))
}

# A step that the rest depends on: when it fails there is nothing left to test.
require() {  # WHAT COMMAND...
  local what=$1 log
  shift
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    rm -f "$log"
    return
  fi
  tail -n 40 "$log"
  rm -f "$log"
  echo "FAIL $what"
  failed=$((failed + 1))
  finish
}

selected=("$@")
chosen() {  # NAME
  ((${#selected[@]} == 0)) || [[ " ${selected[*]} " == *" $1 "* ]]
}

# Runs one case in a fresh folder; the case reports what went wrong with fail (tests/windows/).
run_case() {  # NAME FUNCTION
  chosen "$1" || return 0
  case_failures=()
  case_dir=$(mktemp -d "$scratch/$1.XXXXXX")
  "$2"
  if ((${#case_failures[@]} == 0)); then
    passed=$((passed + 1))
    echo "PASS $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1"
    printf '    %s\n' "${case_failures[@]}"
  fi
}

have_tools() {
  command -v x86_64-w64-mingw32-g++-posix && command -v x86_64-w64-mingw32-objdump &&
    command -v wine && command -v wineboot && command -v wineserver
} >/dev/null

((0x$(cat /proc/self/personality 2>/dev/null || echo 0) & no_randomisation)) &&
  echo "== windows: without address randomisation"
echo "== windows: tools"
have_tools || tools/setup.sh || true
require "mingw-w64 and Wine (g++-mingw-w64-x86-64, wine, wine64) are installed" have_tools

echo "== windows: cross build in build/windows"
require "configure build/windows" cmake -S . -B "$win_build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DTESSOR_TESTS=ON -DTESSOR_BENCH=OFF -DTESSOR_FUZZ=OFF
# Only what runs on Windows: other tools' tests may drive POSIX processes.
win_targets=(tessor_judge tessor_board tessor_example_player tessor_tests sleep_ms tick_forever)
unit_tests=(tests/tessor_tests.exe)
if ninja -C "$win_build" -t query tessor_board_tests >/dev/null 2>&1; then
  win_targets+=(tessor_board_tests)
  unit_tests+=(tools/board/tessor_board_tests.exe)
fi
require "cross build of ${win_targets[*]}" cmake --build "$win_build" --target "${win_targets[@]}"

echo "== windows: Linux build in build/h-windows-linux, to compare records with"
require "configure build/h-windows-linux" cmake -S . -B "$linux_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DTESSOR_TESTS=OFF -DTESSOR_BENCH=OFF -DTESSOR_FUZZ=OFF
require "Linux build" cmake --build "$linux_build" \
  --target tessor_judge tessor_board tessor_example_player

echo "== windows: fresh Wine prefix"
# WINEDEBUG=-all keeps Wine's own messages ("fixme:...") off the terminal, as the organiser's guide
# tells anyone who runs the programs under Wine; the case guide_wine_command runs that command.
export WINEPREFIX=$win_build/wine-prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono and no Gecko: nothing here needs them, and their installers would wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessor-windows-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Wine keeps its server's socket folder under TMPDIR and never removes it: keep it in ours.
mkdir "$scratch/tmp"
export TMPDIR=$scratch/tmp
require "wineboot --init" wineboot --init

echo "== windows: unit tests under Wine"
for exe in "${unit_tests[@]}"; do
  chosen unit_tests || break
  log=$scratch/$(basename "$exe").log
  if wine "$win_build/$exe" --gtest_brief=1 >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "PASS $(basename "$exe"): $(grep -m 1 '^\[==========\]' "$log" | tr -d '\r')"
  else
    failed=$((failed + 1))
    echo "FAIL $(basename "$exe")"
    tail -n 30 "$log" | sed 's/^/    /'
  fi
done

echo "== windows: matches of tessor_judge.exe under Wine"
win_judge=$win_build/judge/tessor_judge.exe
win_board=$win_build/tools/board/tessor_board.exe
win_player=$win_build/examples/cpp_player/tessor_example_player.exe
win_programs=$win_build/tests/windows
linux_judge=$linux_build/judge/tessor_judge
linux_board=$linux_build/tools/board/tessor_board
linux_player=$linux_build/examples/cpp_player/tessor_example_player
# shellcheck source=tests/windows/cases.sh
source "$windows_dir/cases.sh"

run_case executables_are_static case_executables_are_static
run_case worked_match case_worked_match
run_case example_player_matches_linux case_example_player_matches_linux
run_case command_outcomes case_command_outcomes
run_case time_limit case_time_limit
run_case never_ends case_never_ends
run_case leftover_is_stopped case_leftover_is_stopped
run_case ctrl_c_stops_player case_ctrl_c_stops_player
run_case guide_wine_command case_guide_wine_command

# The prefix's wineserver ends on its own a few seconds after its last program. Anything of the
# prefix still running after that is a process a broken judge failed to stop (a case has failed
# for it): every program in this prefix was started by this suite, so its server ends them all.
timeout 20 wineserver -w || wineserver -k
finish
