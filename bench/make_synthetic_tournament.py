#!/usr/bin/env python3
"""Makes a tournament folder of very many finished matches from the few real ones of another.

The plan is a real one, written by tessor_tournament itself (PLAYERS players named p1, p2, ...
on BOARDS boards from tessor_board's seeds 1 to BOARDS); every match folder then gets the
report, the record and the standard error of one of the source folder's finished matches, in
turn. The files are hard links to the source's, so 100 000 matches take the disk space of the
few source matches: --collect then reads the same few files from the page cache over and over,
which measures its own work (parsing, the tables, memory), not the disk.

    bench/make_synthetic_tournament.py --tool build/release/tools/tournament/tessor_tournament \
        --source FINISHED_TOURNAMENT --players 100 --boards 1000 -o FOLDER [--compressed]

With --compressed each match keeps the record as zaznam.txt.gz (gzip without name or time, as
--compress-records writes it), made once per source record.
"""

import argparse
import gzip
import os
import subprocess
import sys


def source_matches(source):
    """The finished matches of the source folder: (report, record, stderr) paths."""
    matches = []
    top = os.path.join(source, "matches")
    for player in sorted(os.listdir(top)):
        for board in sorted(os.listdir(os.path.join(top, player))):
            folder = os.path.join(top, player, board)
            report = os.path.join(folder, "report.txt")
            record = os.path.join(folder, "zaznam.txt")
            if os.path.isfile(report) and os.path.isfile(record):
                matches.append((report, record, os.path.join(folder, "stderr.txt")))
    return matches


def compressed_copy(record, scratch, index):
    target = os.path.join(scratch, f"record-{index}.txt.gz")
    with open(record, "rb") as plain, open(target, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as out:
            out.write(plain.read())
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--source", required=True, help="a finished tournament's folder")
    parser.add_argument("--players", type=int, default=100)
    parser.add_argument("--boards", type=int, default=1000)
    parser.add_argument("--moves", type=int, default=1000)
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--compressed", action="store_true")
    args = parser.parse_args()

    sources = source_matches(args.source)
    if not sources:
        sys.exit(f"no finished match in {args.source}")
    output = os.path.abspath(args.output)
    # The planned players never play (their results are copied in), so they are not tried first.
    command = [args.tool, "--seeds", f"1-{args.boards}", "--moves", str(args.moves), "-o", output,
               "--write-jobs", output + ".jobs", "--no-preflight"]
    for number in range(1, args.players + 1):
        command += ["--player", f"p{number}=true"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    os.remove(output + ".jobs")

    records = [record for _, record, _ in sources]
    if args.compressed:
        scratch = output + ".records"
        os.makedirs(scratch, exist_ok=True)
        records = [compressed_copy(record, scratch, i) for i, record in enumerate(records)]
    record_name = "zaznam.txt.gz" if args.compressed else "zaznam.txt"

    made = 0
    for number in range(1, args.players + 1):
        for seed in range(1, args.boards + 1):
            folder = os.path.join(output, "matches", f"p{number}", f"seed-{seed}")
            os.makedirs(folder)
            which = made % len(sources)
            report, _, stderr = sources[which]
            os.link(report, os.path.join(folder, "report.txt"))
            os.link(records[which], os.path.join(folder, record_name))
            if os.path.exists(stderr):
                os.link(stderr, os.path.join(folder, "stderr.txt"))
            made += 1
    print(f"{made} finished matches in {output} from {len(sources)} real ones"
          f"{' (records compressed)' if args.compressed else ''}")


if __name__ == "__main__":
    main()
