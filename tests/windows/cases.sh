# shellcheck shell=bash
# shellcheck disable=SC2154  # the variables named below come from the suite that sources this
# The end-to-end cases of the Wine suite, sourced by tests/suites/windows.sh, which sets:
#   windows_dir   this folder (players, programs)
#   fixtures_dir  tests/fixtures (the worked match)
#   scratch       a temporary folder that is removed afterwards
#   win_judge win_player win_board win_programs   the cross-built programs (Linux paths)
#   linux_judge linux_player linux_board          the Linux builds of the same programs
# and WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES for a prepared Wine prefix.
#
# Every case runs in a fresh folder of its own, case_dir, and reports what went wrong with fail.

readonly normal_end='Hra byla ukoncena po vycerpani poctu tahu.'
readonly no_answer='Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!'
readonly too_slow_prefix='Hra byla ukoncena z duvodu chyby: Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: '

# A judge that hangs fails its case instead of the whole suite.
readonly judge_timeout_s=90

fail() { case_failures+=("$*"); }

expect_eq() {  # WHAT ACTUAL EXPECTED
  [[ "$2" == "$3" ]] || fail "$1: expected '$3', got '$2'"
}

expect_range() {  # WHAT NUMBER LOW HIGH
  if [[ ! "$2" =~ ^[0-9]+$ ]] || (($2 < $3 || $2 > $4)); then
    fail "$1: expected $3 to $4, got '$2'"
  fi
}

expect_same_file() {  # WHAT ACTUAL EXPECTED
  cmp -s "$2" "$3" || fail "$1 differ: $(diff <(od -c "$3") <(od -c "$2") | head -n 6 | tr '\n' ' ')"
}

# The milliseconds are the only part of a record that may differ between two runs.
normalise_record() {  # RECORD OUTPUT
  sed -E 's/^(Pocitacova inteligence dobehla za )[0-9]+ms\r$/\1Nms\r/' "$1" >"$2"
}

file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Copies the named players and helper programs into the case folder, as a player is deployed.
deploy() {
  local name
  for name; do
    case $name in
      *.exe) cp "$win_programs/$name" "$case_dir/" ;;
      *) cp "$windows_dir/players/$name" "$case_dir/" ;;
    esac
  done
}

# Runs a judge in the case folder and waits for it. Sets judge_rc and judge_wall_ms; the standard
# output goes to stdout.raw as written and to report.txt without carriage returns.
run_judge() {  # PROGRAM... (the judge command, e.g. wine "$win_judge" board.txt 2 player.bat)
  local start
  start=$(now_ms)
  (cd "$case_dir" && timeout -k 5 "$judge_timeout_s" "$@" >stdout.raw 2>stderr.txt)
  judge_rc=$?
  judge_wall_ms=$(($(now_ms) - start))
  tr -d '\r' <"$case_dir/stdout.raw" >"$case_dir/report.txt"
}

# The three lines of the judge's report, which end its standard output.
report_line() { tail -n 3 "$case_dir/report.txt" | sed -n "${1}p"; }

expect_report() {  # END_MESSAGE MOVES_PLAYED POINTS
  expect_eq "exit status" "$judge_rc" 0
  expect_eq "end message" "$(report_line 1)" "$1"
  expect_eq "moves played" "$(report_line 2)" "Pocet uspesne odehranych tahu: $2"
  expect_eq "points" "$(report_line 3)" "Pocet ziskanych bodu: $3"
}

too_slow_ms() { report_line 1 | sed -n "s/^${too_slow_prefix}\([0-9]*\)ms!\$/\1/p"; }

# Each marker must have been written (its ticker ran) and must not grow any more once the judge
# has returned: a live ticker appends every 200 ms, so a second of silence means it has gone. The
# first look waits a moment, so that a write already under way when the judge returned is not
# taken for a survivor.
expect_tickers_stopped() {  # MARKER...
  local marker sizes=()
  sleep 0.3
  for marker; do
    [[ -s "$case_dir/$marker" ]] || fail "$marker was never written, so the check proves nothing"
    sizes+=("$(file_size "$case_dir/$marker")")
  done
  sleep 1.2
  local i=0
  for marker; do
    expect_eq "size of $marker a second after the judge returned" \
      "$(file_size "$case_dir/$marker")" "${sizes[$i]}"
    i=$((i + 1))
  done
}

# --- the cases --------------------------------------------------------------------------------

# The match of the worked example, played by a .bat that answers fixed moves: the record, the last
# AI input and the report are exactly the expected bytes, and the Linux judge with the same moves
# writes the same record.
case_worked_match() {
  cp "$fixtures_dir/worked-board.txt" "$case_dir/board.txt"
  deploy turns.bat
  run_judge wine "$win_judge" board.txt 2 turns.bat
  expect_report "$normal_end" 2 6
  normalise_record "$case_dir/zaznam.txt" "$case_dir/windows-record.txt"
  normalise_record "$fixtures_dir/worked-record.txt" "$case_dir/expected-record.txt"
  expect_same_file "record and the worked example" "$case_dir/windows-record.txt" \
    "$case_dir/expected-record.txt"
  expect_same_file "last vstup.txt and the worked example" "$case_dir/vstup.txt" \
    "$fixtures_dir/worked-last-input.txt"

  mkdir "$case_dir/linux"
  cp "$case_dir/board.txt" "$windows_dir/players/turns.sh" "$case_dir/linux/"
  (cd "$case_dir/linux" && timeout "$judge_timeout_s" "$linux_judge" board.txt 2 ./turns.sh \
    >/dev/null 2>&1)
  normalise_record "$case_dir/linux/zaznam.txt" "$case_dir/linux-record.txt"
  expect_same_file "Windows and Linux records" "$case_dir/windows-record.txt" \
    "$case_dir/linux-record.txt"
}

# The Windows builds of the board generator and the example player against their Linux builds: the
# same board file, then a 30-move match with the same record but for the milliseconds and the same
# report. The judge and the player run from a folder that holds nothing else, as on a contest
# machine with no MinGW installed.
case_example_player_matches_linux() {
  (cd "$case_dir" && wine "$win_board" --seed 2024 --refill 200 --require-move --output board.txt \
    >/dev/null 2>board-stderr.txt)
  mkdir "$case_dir/linux"
  "$linux_board" --seed 2024 --refill 200 --require-move --output "$case_dir/linux/board.txt"
  expect_same_file "board files of tessor_board.exe and tessor_board" "$case_dir/board.txt" \
    "$case_dir/linux/board.txt"

  (cd "$case_dir/linux" && timeout "$judge_timeout_s" "$linux_judge" board.txt 30 "$linux_player" \
    >report.txt 2>/dev/null)
  cp "$win_judge" "$case_dir/tessor_judge.exe"
  cp "$win_player" "$case_dir/player.exe"
  run_judge wine ./tessor_judge.exe board.txt 30 player.exe
  expect_eq "end message" "$(report_line 1)" "$normal_end"
  expect_eq "moves played" "$(report_line 2)" "Pocet uspesne odehranych tahu: 30"
  expect_eq "points" "$(report_line 3)" "$(tail -n 1 "$case_dir/linux/report.txt")"
  normalise_record "$case_dir/zaznam.txt" "$case_dir/windows-record.txt"
  normalise_record "$case_dir/linux/zaznam.txt" "$case_dir/linux-record.txt"
  expect_same_file "Windows and Linux records" "$case_dir/windows-record.txt" \
    "$case_dir/linux-record.txt"
}

# Every executable for Windows links the MinGW runtime in, so it runs with no DLL beside it.
case_executables_are_static() {
  local exe dlls
  for exe in "$win_judge" "$win_board" "$win_player"; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
    [[ -n "$dlls" ]] || fail "$(basename "$exe"): no imports found, so the check proves nothing"
    if grep -qiE 'lib(stdc\+\+|gcc_s|winpthread)[^ ]*\.dll' <<<"$dlls"; then
      fail "$(basename "$exe") needs MinGW DLLs: $dlls"
    fi
  done
}

# One move on the worked board in a folder of its own: what comes of the command line.
expect_outcome() {  # COMMAND_LINE END_MESSAGE MOVES_PLAYED POINTS
  case_dir=$(mktemp -d "$scratch/outcome.XXXXXX")
  cp "$fixtures_dir/worked-board.txt" "$case_dir/board.txt"
  deploy answer.bat answer_then_fail.bat silent.bat
  local before=${#case_failures[@]}
  # shellcheck disable=SC2086  # the words of the command line are separate arguments of the judge
  run_judge wine "$win_judge" board.txt 1 $1
  expect_report "$2" "$3" "$4"
  ((${#case_failures[@]} == before)) || fail "... those with the command line '$1'"
}

case_command_outcomes() {
  # The judge joins the words again and cmd.exe splits them for the .bat.
  expect_outcome "answer.bat 3 1 3 2" "$normal_end" 1 3
  # A failing exit status does not matter, only the answer does.
  expect_outcome answer_then_fail.bat "$normal_end" 1 3
  expect_outcome silent.bat "$no_answer" 0 0
  expect_outcome no_such_player.exe "$no_answer" 0 0
}

# A player that answers in a second is timed and accepted; one that needs 5.6 s loses with the
# time-limit message and the record stops after the board of that turn.
case_time_limit() {
  cp "$fixtures_dir/worked-board.txt" "$case_dir/board.txt"
  deploy slow.bat sleep_ms.exe
  run_judge wine "$win_judge" board.txt 1 slow.bat 1000
  expect_report "$normal_end" 1 3
  local ms
  ms=$(sed -n 's/^Pocitacova inteligence dobehla za \([0-9]*\)ms\r$/\1/p' "$case_dir/zaznam.txt")
  expect_range "ms of a 1000 ms player" "$ms" 1000 5000

  run_judge wine "$win_judge" board.txt 1 slow.bat 5600
  expect_eq "exit status" "$judge_rc" 0
  expect_range "ms in the time-limit message" "$(too_slow_ms)" 5600 9999
  expect_eq "record lines" "$(grep -c '' "$case_dir/zaznam.txt")" 9
  expect_eq "moves played" "$(report_line 2)" "Pocet uspesne odehranych tahu: 0"
}

# A player that never ends is stopped at twice the limit, with every process it started.
case_never_ends() {
  cp "$fixtures_dir/worked-board.txt" "$case_dir/board.txt"
  deploy hang.bat tick_forever.exe
  run_judge wine "$win_judge" board.txt 1 hang.bat
  expect_eq "exit status" "$judge_rc" 0
  expect_range "ms in the time-limit message" "$(too_slow_ms)" 10000 60000
  expect_range "wall time of the judge in ms" "$judge_wall_ms" 10000 60000
  expect_tickers_stopped foreground.txt background.txt
}

# A process that the player left running after it answered is stopped when the command ends, so
# it cannot write a later turn's answer.
case_leftover_is_stopped() {
  cp "$fixtures_dir/worked-board.txt" "$case_dir/board.txt"
  deploy leave_behind.bat tick_forever.exe
  run_judge wine "$win_judge" board.txt 1 leave_behind.bat
  expect_report "$normal_end" 1 3
  expect_range "wall time of the judge in ms" "$judge_wall_ms" 0 9000
  expect_tickers_stopped background.txt
}

# Ctrl-C on the judge (Wine turns SIGINT into CTRL_C_EVENT) stops the player's processes, and the
# turn is judged as a command that wrote no answer; the judge itself goes on to its report.
case_ctrl_c_stops_player() {
  cp "$fixtures_dir/worked-board.txt" "$case_dir/board.txt"
  deploy hang.bat tick_forever.exe
  (cd "$case_dir" && exec wine "$win_judge" board.txt 1 hang.bat >stdout.raw 2>stderr.txt) &
  local judge=$! deadline
  deadline=$(($(now_ms) + 20000))
  while [[ ! -s "$case_dir/foreground.txt" ]] && (($(now_ms) < deadline)); do sleep 0.1; done
  [[ -s "$case_dir/foreground.txt" ]] || fail "the player did not start within 20 s"
  local sent
  sent=$(now_ms)
  kill -INT "$judge"
  deadline=$((sent + 30000))
  while kill -0 "$judge" 2>/dev/null && (($(now_ms) < deadline)); do sleep 0.1; done
  if kill -0 "$judge" 2>/dev/null; then
    fail "the judge was still running 30 s after Ctrl-C"
    kill -KILL "$judge"
  fi
  wait "$judge"
  judge_rc=$?
  local returned_after=$(($(now_ms) - sent))
  tr -d '\r' <"$case_dir/stdout.raw" >"$case_dir/report.txt"
  expect_report "$no_answer" 0 0
  # Well before the 10 s at which the judge would have stopped the player on its own.
  expect_range "ms from Ctrl-C until the judge ended" "$returned_after" 0 7000
  expect_tickers_stopped foreground.txt background.txt
}

# The organiser's guide's commands for a match under Wine, run as written there: the programs and the board
# copied into a folder, then WINEDEBUG=-all in front of wine. With it the judge's report is all
# that is printed (Wine's own messages would otherwise come first on the terminal), and it is the
# report of the Linux judge with the Linux player. How much Wine prints without it is shown.
case_guide_wine_command() {
  local guide_command="WINEDEBUG=-all wine tessor_judge.exe seed-7.txt 100 tessor_example_player.exe"
  grep -qF -- "$guide_command" "$root/docs/organiser-guide.md" ||
    fail "the organiser's guide does not give: $guide_command"
  cp "$win_judge" "$win_player" "$root/examples/boards/seed-7.txt" "$case_dir/"
  echo "    $guide_command"
  local start
  start=$(now_ms)
  (cd "$case_dir" && timeout -k 5 "$judge_timeout_s" env -u WINEDEBUG sh -c "$guide_command" \
    >stdout.raw 2>stderr.txt)
  judge_rc=$?
  judge_wall_ms=$(($(now_ms) - start))
  tr -d '\r' <"$case_dir/stdout.raw" >"$case_dir/report.txt"
  expect_eq "lines on standard output" "$(wc -l <"$case_dir/report.txt")" 3
  expect_eq "standard error" "$(cat "$case_dir/stderr.txt")" ""
  mkdir "$case_dir/linux"
  (cd "$case_dir/linux" && timeout "$judge_timeout_s" "$linux_judge" "$root/examples/boards/seed-7.txt" \
    100 "$linux_player" >report.txt 2>/dev/null)
  expect_eq "report against the Linux judge's" "$(cat "$case_dir/report.txt")" \
    "$(cat "$case_dir/linux/report.txt")"

  (cd "$case_dir" && timeout -k 5 "$judge_timeout_s" env -u WINEDEBUG wine tessor_judge.exe \
    seed-7.txt 1 tessor_example_player.exe >noisy-stdout.raw 2>noisy-stderr.txt)
  echo "    without WINEDEBUG=-all: $(wc -l <"$case_dir/noisy-stderr.txt") lines of Wine's" \
    "messages on standard error ($judge_wall_ms ms for the 100 moves above)"
}
