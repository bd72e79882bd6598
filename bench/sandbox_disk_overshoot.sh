#!/usr/bin/env bash
# How far past the folder bound a player gets onto the disk within one turn, and what output past
# the log's limit costs the launcher. Plays one move through the judge and tessor_sandbox with the
# hostile test player (tests/e2e/players/sandbox_hostile.cpp):
#
#   fill    W processes write 1 MiB blocks as fast as they can, --file-size 8M (a bound of
#           64 MiB): prints the most the disk held for them ("peak", what they had written when
#           killed) and what the run left there
#   held    4 processes each write 12 files of 8 MiB and keep them with no name left, each way the
#           player knows (removed while open, O_TMPFILE, mapped alone, by threads with tables of
#           descriptors of their own, handed from process to process), --file-size 8M: prints the
#           most the disk held for them when killed
#   spew    64 KiB blocks on standard output for 3 s, by write and by vmsplice, --log-size 1M:
#           prints the launcher's own CPU time (sampled from /proc every 50 ms) and the box's
#
#   bash bench/sandbox_disk_overshoot.sh [ROUNDS] [WRITERS...]      (defaults: 3, 1 4 16 60)
#
# SANDBOX=PATH measures another build of tessor_sandbox (an older one, say) instead.
#
# Needs the release build, root (or a machine where tessor_sandbox --check passes) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/release
rounds=${1:-3}
shift || true
writers=("$@")
[[ ${#writers[@]} -gt 0 ]] || writers=(1 4 16 60)

judge=$build/judge/tessor_judge
sandbox=${SANDBOX:-$build/tools/sandbox/tessor_sandbox}
player=$build/tests/test_player_sandbox_hostile
for program in "$judge" "$sandbox" "$player"; do
  [[ -x "$program" ]] || { echo "Build the release preset first: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tessor-overshoot.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 755 "$work/player"
cp "$player" "$work/player/hostile"
printf '%s\r\n' 62163315 31366253 41655654 54543263 52155122 24351353 53424616 31653556 \
  6515346221526243332244415233666515162465141456 3344541141666111525535356346252153211634633 \
  615444333462655213615256643615142462462123362646434 \
  66244451543221441161244653225131446662564152426236 1552245152421562656565124415614151641 \
  2113436425256356454526464243323532651633233334 54122322155525462525446216126116444625 \
  2655124232664362236234531532641355153435113226114 >"$work/board.txt"

# Plays one move in a fresh match folder with the sandbox options and the player's arguments.
play() {
  local options=$1
  shift
  rm -rf "$work/match" "$work/meta.txt"
  mkdir -m 755 "$work/match"
  (cd "$work/match" && "$judge" ../board.txt 1 \
    "$sandbox --program $work/player $options --meta $work/meta.txt -- $work/player/hostile $*" \
    >/dev/null)
}

echo "fill: --file-size 8M, a bound of 64 MiB; MiB on the disk"
for count in "${writers[@]}"; do
  peaks=()
  lefts=()
  for ((round = 0; round < rounds; ++round)); do
    play "--file-size 8M" fill /box/fill 4294967296 "$count"
    peaks+=("$(sed -n 's/^filled-mib: //p' "$work/match/hostile.txt" | sort -n | tail -1)")
    lefts+=("$(du -sm "$work/match/fill" | cut -f1)")
  done
  printf '  %2d writers  peak %-18s left %s\n' "$count" "${peaks[*]}" "${lefts[*]}"
done

echo "held: 4 holders of 12 removed files of 8 MiB, a bound of 64 MiB; MiB on the disk"
for how in open tmpfile mapped threads chain; do
  peaks=()
  for ((round = 0; round < rounds; ++round)); do
    play "--file-size 8M" hold-removed "$how" /box/held 4 12 8388608
    peaks+=("$(sed -n 's/^held-mib: //p' "$work/match/hostile.txt" | sort -n | tail -1)")
  done
  printf '  %-8s  peak %s\n' "$how" "${peaks[*]}"
done

echo "spew: 64 KiB blocks for 3 s, --log-size 1M; CPU ms"
for how in write vmsplice; do
  for ((round = 0; round < rounds; ++round)); do
    rm -f "$work/log.txt"
    play "--log-size 1M --log $work/log.txt" spew 3 "$how" &
    job=$!
    launcher_ms=$(python3 - "$sandbox" "$job" <<'EOF'
import os, sys, time
sandbox, job = os.path.realpath(sys.argv[1]), int(sys.argv[2])
def own_ms(pid):
    try:
        stat = open(f"/proc/{pid}/stat").read()
    except OSError:
        return None
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) * 1000 // os.sysconf("SC_CLK_TCK")
def outermost_launcher():
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{name}/exe") != sandbox:
                continue
            parent = int(open(f"/proc/{name}/stat").read().rsplit(")", 1)[1].split()[1])
            if os.path.realpath(f"/proc/{parent}/exe") != sandbox:
                return int(name)
        except (OSError, ValueError):
            pass
    return None
def running(pid):
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
most, launcher = 0, None
while running(job):
    launcher = launcher or outermost_launcher()
    used = own_ms(launcher) if launcher else None
    most = max(most, used or 0)
    time.sleep(0.05)
print(most)
EOF
)
    wait "$job"
    box_ms=$(sed -n 's/.*cpu_ms=\([0-9]*\).*/\1/p' "$work/meta.txt")
    printf '  %-8s  launcher %5s  box %5s\n' "$how" "$launcher_ms" "$box_ms"
  done
done
