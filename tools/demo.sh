#!/usr/bin/env bash
# Builds everything and plays one match of the judge against the example C++ player in
# build/demo/ (emptied first, kept afterwards so that the record can be looked at; build/ is not
# in git), then shows the report and where the record is. Needs no root: what the build needs is
# installed by tools/setup.sh.
#
#   tools/demo.sh [BOARD_FILE [MOVES]]    (defaults: examples/boards/seed-7.txt, 100)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

board=${1:-$root/examples/boards/seed-7.txt}
moves=${2:-100}
# The match runs elsewhere, so a relative board path is taken from where the demo was started.
case $board in
  /*) ;;
  *) board=$PWD/$board ;;
esac
if [[ ! -f $board ]]; then
  echo "Soubor s herni plochou '$board' neexistuje." >&2
  exit 1
fi
# Refused here, before a build that would only end in the judge's own refusal.
if [[ ! $moves =~ ^[0-9]+$ ]]; then
  echo "Zadany pocet tahu '$moves' neni kladne cele cislo." >&2
  exit 1
fi

for tool in cmake ninja c++; do
  if ! command -v "$tool" >/dev/null; then
    echo "Chybi $tool: nainstalujte balicky prikazem tools/setup.sh --minimal (jako root)." >&2
    exit 1
  fi
done

cd "$root"
echo "== Sestaveni (build/release)"
cmake --preset release >/dev/null
cmake --build --preset release

judge=$root/build/release/judge/tessor_judge
player=$root/build/release/examples/cpp_player/tessor_example_player
match=$root/build/demo
rm -rf "$match"
mkdir -p "$match"
cp "$board" "$match/board.txt"

echo "== Zapas: $moves tahu na plose $(basename "$board"), hraje tessor_example_player"
cd "$match"
# The judge hands its command to /bin/sh, so a path with spaces must arrive quoted.
printf -v command '%q' "$player"
"$judge" board.txt "$moves" "$command"
echo "== Zaznam zapasu: $match/zaznam.txt"
