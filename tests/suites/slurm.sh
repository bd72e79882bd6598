#!/usr/bin/env bash
# The tournament on a real Slurm cluster: starts a cluster of one node on this machine (munged,
# slurmctld and slurmd from Debian's packages, everything in a temporary folder, on free ports),
# waits until the node is idle, plays the example tournament as the array job that
# tessor_tournament --write-jobs --slurm-script writes, through sbatch --wait, collects it, and
# compares everything with a local run of the same tournament: equal results, leaderboard and
# records, except the players' times. Then a small tournament with the script's own array. Stops
# exactly the daemons it started, by their pids.
#
# When the daemons cannot be started here (not installed, no munge key, a daemon that exits), it
# says why and is skipped: the last line is then "slurm: SKIPPED: reason" and the status 0.
# Otherwise the last line is "slurm: N passed, N failed". It takes about three minutes.
#
#   bash tests/suites/slurm.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
suite_start=$SECONDS

build=$root/build/release
tool=$build/tools/tournament/tessor_tournament
player_dir=$build/examples/cpp_player
node=tessor-node
# Generous: other builds and tests may share the machine.
node_wait_seconds=90
array_wait_seconds=600

passed=0
failed=0
daemon_pids=()
scratch=

stop_daemons() {
  local pid i
  # In the reverse order of their start: slurmd, slurmctld, munged.
  for ((i = ${#daemon_pids[@]} - 1; i >= 0; i--)); do
    pid=${daemon_pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  daemon_pids=()
}

cleanup() {
  # A job still running (the suite was interrupted) would outlive slurmd: its slurmstepd and the
  # judges under it. Cancelling it on this private cluster ends them.
  if [[ -n "${SLURM_CONF:-}" ]] && ((${#daemon_pids[@]} == 3)); then
    scancel --quiet --partition=tessor 2>/dev/null
    for _ in $(seq 50); do
      [[ -z "$(squeue -h -p tessor 2>/dev/null)" ]] && break
      sleep 0.2
    done
  fi
  stop_daemons
  [[ -n "$scratch" ]] && rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

took() { echo "== slurm suite took $((SECONDS - suite_start)) s"; }

skip() {  # REASON
  took
  echo "slurm: SKIPPED: $1"
  exit 0
}

finish() {
  took
  echo "slurm: $passed passed, $failed failed"
  exit $((failed > 0 ? 1 : 0))
}

check() {  # NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

log_tail() {  # FILE
  [[ -f "$1" ]] && tail -n 5 "$1" | sed 's/^/    /'
}

# --- the programs -----------------------------------------------------------------------------

for program in munged munge unmunge slurmctld slurmd sbatch sinfo squeue scancel scontrol python3; do
  command -v "$program" >/dev/null ||
    skip "$program is not installed (tools/setup.sh installs munge, slurmctld, slurmd and slurm-client)"
done
contest_tool=$build/tools/contest/tessor_contest
if [[ ! -x "$tool" || ! -x "$player_dir/tessor_example_player" || ! -x "$contest_tool" ]]; then
  echo "== building the release preset"
  { cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)"; } ||
    { echo "FAIL build"; failed=1; finish; }
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessor-slurm.XXXXXX")
# munged insists that every folder above its socket can be entered by everyone and that its key
# is readable by its own user only.
chmod 755 "$scratch"
mkdir -m 755 "$scratch/munge" "$scratch/log" "$scratch/state" "$scratch/spool"
mkdir -m 700 "$scratch/key"

# --- the cluster ------------------------------------------------------------------------------

# munged's key: any 1024 random bytes, shared by every daemon and client of the cluster.
head -c 1024 /dev/urandom >"$scratch/key/munge.key" && chmod 400 "$scratch/key/munge.key" ||
  skip "cannot write a munge key in $scratch"
socket=$scratch/munge/munge.socket
munged -F --key-file="$scratch/key/munge.key" --socket="$socket" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/log/munged.log" \
  --seed-file="$scratch/key/munged.seed" >>"$scratch/log/munged.out" 2>&1 &
daemon_pids+=($!)
for _ in $(seq 50); do
  [[ -S "$socket" ]] && break
  kill -0 "${daemon_pids[0]}" 2>/dev/null || break
  sleep 0.1
done
if ! munge -S "$socket" -n 2>/dev/null | unmunge -S "$socket" >/dev/null 2>&1; then
  echo "munged did not start; its log:"
  log_tail "$scratch/log/munged.log"
  log_tail "$scratch/log/munged.out"
  skip "munged could not start or does not answer on $socket"
fi

# Two free TCP ports for slurmctld and slurmd, so that the cluster meets nobody else's.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))')

# One node, this machine, with the process tracking and task plugins that need no cgroup (a
# container seldom lets a daemon manage cgroups); root runs the daemons and the jobs.
cpus=$(nproc)
export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=tessor
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=tessor Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -i >>"$scratch/log/slurmctld.out" 2>&1 &
daemon_pids+=($!)
slurmd -D -N "$node" >>"$scratch/log/slurmd.out" 2>&1 &
daemon_pids+=($!)

state=
for _ in $(seq $((node_wait_seconds * 2))); do
  for pid in "${daemon_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    echo "A daemon ended (pid $pid); the logs:"
    for log in slurmctld.log slurmctld.out slurmd.log slurmd.out; do log_tail "$scratch/log/$log"; done
    skip "slurmctld or slurmd could not start here"
  done
  state=$(sinfo -h -N -n "$node" -o %T 2>/dev/null)
  [[ "$state" == idle ]] && break
  sleep 0.5
done
if [[ "$state" != idle ]]; then
  for log in slurmctld.log slurmd.log; do log_tail "$scratch/log/$log"; done
  skip "the node did not become idle within $node_wait_seconds s (state '${state:-unknown}')"
fi
echo "== a cluster of one node ($cpus CPUs) is up after $((SECONDS - suite_start)) s"

# --- the example tournament, locally and as an array job ---------------------------------------

export PATH="$player_dir:$PATH"
tournament=(-p "$root/examples/tournament/players.txt" --seeds 1-6 --moves 30)
local_run=$scratch/local
cluster=$scratch/cluster
jobs=$scratch/jobs.txt
script=$scratch/tournament.sbatch

"$tool" "${tournament[@]}" -o "$local_run" -j 4 >"$scratch/local.out" 2>&1
check local_run_completes test $? -eq 0

# The script's own array: five tasks for 24 matches (shares of five, the last of four). The
# records are compressed.
"$tool" "${tournament[@]}" -o "$cluster" --write-jobs "$jobs" --slurm-script "$script" \
  --slurm-tasks 5 --compress-records >"$scratch/write.out" 2>&1
check writes_the_script_and_the_job_list \
  grep -q -- '^#SBATCH --array=1-5$' "$script"

# Submitted with an array of sbatch's own, 0 to 3 instead of the script's 1 to 5: each task works
# out its share from the array it runs in (Slurm's SLURM_ARRAY_TASK_MIN and _COUNT).
timeout "$array_wait_seconds" sbatch --wait --quiet --array=0-3 "$script" >"$scratch/sbatch.out" 2>&1
status=$?
check array_job_succeeds test "$status" -eq 0
if ((status != 0)); then
  cat "$scratch/sbatch.out"
  log_tail "$scratch/log/slurmctld.log"
fi

# Each task's log ends with how many of its matches have a result: 6 each, none without.
shares_played() {
  local logs=("$cluster"/slurm/*.out)
  ((${#logs[@]} == 4)) || { echo "    ${#logs[@]} task logs"; return 1; }
  local shares
  shares=$(sed -n 's/^Uloha [0-9]*: s vysledkem \([0-9]*\), bez vysledku 0$/\1/p' "${logs[@]}" |
    sort | tr '\n' ' ')
  [[ "$shares" == "6 6 6 6 " ]] || { echo "    shares with results: $shares"; return 1; }
}
check every_task_played_its_share shares_played

"$tool" --collect -o "$cluster" >"$scratch/collect.out" 2>&1
check collect_finds_every_result test $? -eq 0
check collect_prints_the_summary grep -q '^\[24/24\] 100 %, .* zapasu/min, hotovo, bez vysledku 0, chybou hrace 12$' "$scratch/collect.out"

# Everything but the players' times: the CSV without its last column and with the time in the
# time limit's message masked, the Markdown leaderboard with its move times ("5 ms") masked, and
# every record without its timed lines.
without_times() { cut -d, -f1-6 "$1" | sed 's/: [0-9]*ms!$/: Nms!/'; }
check same_results_csv cmp -s <(without_times "$local_run/results.csv") \
  <(without_times "$cluster/results.csv")
# The leaderboard shows the players' move times too (median, slowest): masked like the CSV's.
without_move_times() { sed -E 's/[0-9]+ms!/Nms!/g; s/[0-9]+ ms/N ms/g' "$1"; }
check same_leaderboard cmp -s <(without_move_times "$local_run/leaderboard.md") \
  <(without_move_times "$cluster/leaderboard.md")

records_match() {
  local dir name compared=0
  for dir in "$local_run"/matches/*/*; do
    name=${dir#"$local_run"/}
    [[ -f "$cluster/$name/zaznam.txt.gz" && ! -e "$cluster/$name/zaznam.txt" ]] || {
      echo "    $name: no compressed record"
      return 1
    }
    cmp -s <(grep -v '^Pocitacova inteligence dobehla za' "$dir/zaznam.txt") \
      <(gzip -dc "$cluster/$name/zaznam.txt.gz" | grep -v '^Pocitacova inteligence dobehla za') || {
      echo "    $name: the records differ"
      return 1
    }
    compared=$((compared + 1))
  done
  ((compared == 24))
}
check same_records_compressed records_match

"$tool" "${tournament[@]}" -o "$cluster" --write-jobs "$jobs" >"$scratch/rewrite.out" 2>&1
check nothing_left_to_play grep -q '^Zapsano 0 uloh' "$scratch/rewrite.out"

# The script's own array, as written: six short matches in at most four tasks, so three of two.
small=$scratch/small
"$tool" --player cpp=tessor_example_player --seeds 1-6 --moves 10 -o "$small" \
  --write-jobs "$scratch/small.txt" --slurm-script "$scratch/small.sbatch" --slurm-tasks 4 \
  >"$scratch/small-write.out" 2>&1 &&
  timeout "$array_wait_seconds" sbatch --wait --quiet "$scratch/small.sbatch" \
    >"$scratch/small-sbatch.out" 2>&1 &&
  "$tool" --collect -o "$small" >"$scratch/small-collect.out" 2>&1
check own_array_plays_everything test $? -eq 0
check own_array_has_three_tasks_of_two bash -c '
  logs=("$1"/slurm/*.out)
  [[ ${#logs[@]} -eq 3 ]] && [[ $(cat "${logs[@]}" | grep -c "s vysledkem 2, bez vysledku 0$") -eq 3 ]]
' _ "$small"

# --- the contest server on the cluster ---------------------------------------------------------

# The contest server runs every build and turn in the sandbox and refuses to start without it.
if ! "$build/tools/sandbox/tessor_sandbox" --check >"$scratch/sandbox-check.out" 2>&1 &&
  [[ "${CI:-}" != true ]]; then
  echo "SKIP contest_on_the_cluster: the sandbox does not work here"
  log_tail "$scratch/sandbox-check.out"
else
  echo "== the contest server's final run and queue on the cluster"
  mkdir -m 755 "$scratch/contest"
  contest_start=$SECONDS
  python3 "$root/tests/suites/slurm_contest.py" "$root" "$build" "$scratch/contest" \
    >"$scratch/contest.out" 2>&1
  contest_status=$?
  cat "$scratch/contest.out"
  contest_passed=$(grep -c '^PASS ' "$scratch/contest.out")
  contest_failed=$(grep -c '^FAIL ' "$scratch/contest.out")
  passed=$((passed + contest_passed))
  failed=$((failed + contest_failed))
  # A script that stopped before its checks (a server that did not start) is one failure.
  if ((contest_status != 0 && contest_failed == 0)); then
    failed=$((failed + 1))
    echo "FAIL contest_on_the_cluster_runs"
    for log in "$scratch"/contest/serve-*.txt; do
      [[ -f "$log" ]] && { echo "-- $log"; tail -n 20 "$log"; }
    done
  fi
  echo "== the contest on the cluster took $((SECONDS - contest_start)) s"
fi

if ((failed > 0)); then
  for file in local.out write.out collect.out; do
    echo "-- $file"
    head -n 20 "$scratch/$file"
  done
  echo "-- results.csv, local and on the cluster"
  cat "$local_run/results.csv" "$cluster/results.csv"
fi
finish
