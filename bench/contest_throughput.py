#!/usr/bin/env python3
"""The contest server's judging throughput against tessor_tournament's, side by side.

Each round makes a fresh contest (tessor_contest init, users), starts `tessor_contest serve` on a
free port of 127.0.0.1 with W workers, hands in N copies of the example C++ player through the
JSON API (one account each) and times their judging until every one is done; then plays the same
built players (the server's own binaries of the round) on the same boards and moves with
`tessor_tournament --sandbox -j W`. The rounds alternate which of the two goes first, so that a
machine that warms up or gets busier favours neither.

It prints, per round, the matches per second of:
  server      from the first submission to the last result, builds and pre-flights included;
  server-play the matches alone: each job's time from its first match to its result, summed and
              shared among the W workers (what a worker costs per match, beside a slot of -j W);
  tournament  the whole run of tessor_tournament;
and the ratios tournament / server-play and tournament / server (1.00: as fast). The results of
both must agree (points and endings per player and board), or it says so.

  python3 bench/contest_throughput.py [-n SUBMISSIONS] [-w WORKERS] [-b BOARDS] [-m MOVES]
                                      [-r ROUNDS] [--build build/release]

Needs the release build (tessor_contest among it) and a machine where tessor_sandbox --check
passes. Run it on a quiet machine: every other load shows up in the figures.
"""

import argparse
import http.client
import json
import math
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
POLL_SECONDS = 0.02


class Visitor:
    """One browser: its own cookies, over one connection to the server."""

    def __init__(self, port):
        self.port = port
        self.cookies = {}

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = dict(headers or {})
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        text = response.read().decode("utf-8", "replace")
        for name, value in response.getheaders():
            if name.lower() == "set-cookie":
                pair = value.split(";", 1)[0]
                key, _, cookie = pair.partition("=")
                self.cookies[key] = cookie
        connection.close()
        return response.status, text

    def form(self, path, fields):
        from urllib.parse import urlencode
        return self.request("POST", path, urlencode(fields),
                            {"Content-Type": "application/x-www-form-urlencoded"})

    @staticmethod
    def csrf(page):
        return re.search(r'name="csrf" value="([0-9a-f]{64})"', page).group(1)

    def api_token(self, login, password):
        _, page = self.request("GET", "/prihlaseni")
        status, _ = self.form("/prihlaseni", {"csrf": self.csrf(page), "login": login,
                                              "password": password})
        if status != 303:
            raise SystemExit(f"log-in of {login} failed ({status})")
        _, page = self.request("GET", "/token")
        _, page = self.form("/token", {"csrf": self.csrf(page)})
        return re.search(r"<pre>([0-9a-f]{64})</pre>", page).group(1)


def run(argv, cwd, **more):
    done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, **more)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, argv))} failed ({done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
    return done.stdout


def make_contest(tools, work, submissions, boards, moves):
    folder = work / "soutez"
    run([tools["contest"], "init", folder], work)
    config = (folder / "contest.txt").read_text()
    config = config.replace("moves = 100", f"moves = {moves}")
    config = config.replace("public_seeds = 1-5", f"public_seeds = 1-{boards}")
    config = config.replace("submit_interval_seconds = 60", "submit_interval_seconds = 0")
    (folder / "contest.txt").write_text(config)
    logins = [f"hrac{i:02d}" for i in range(1, submissions + 1)]
    (work / "ucty.csv").write_text("login,name\n" + "".join(f"{l},{l}\n" for l in logins))
    printed = run([tools["contest"], "users", folder, "--add", work / "ucty.csv"], work)
    passwords = dict(re.findall(r"^(hrac\d+),(\S+)$", printed, re.M))
    return folder, [(login, passwords[login]) for login in logins]


def start_server(tools, folder, work, workers):
    out = open(work / "serve.out", "w")
    server = subprocess.Popen([tools["contest"], "serve", folder, "--listen", "127.0.0.1:0",
                               "--workers", str(workers)], cwd=work, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", (work / "serve.out").read_text())
        if found:
            return server, int(found.group(1))
        time.sleep(0.05)
    server.kill()
    raise SystemExit("the server did not start:\n" + (work / "serve.out").read_text())


def stop_server(server):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def judge_on_server(tools, work, options):
    """Returns (whole seconds, play seconds summed over jobs, folder, {submission: login})."""
    folder, accounts = make_contest(tools, work, options.submissions, options.boards,
                                    options.moves)
    server, port = start_server(tools, folder, work, options.workers)
    try:
        tokens = [(login, Visitor(port).api_token(login, password))
                  for login, password in accounts]
        source = (ROOT / "examples/cpp_player/player.cpp").read_text()
        owners = {}
        start = time.monotonic()
        for login, token in tokens:
            # Each its own source, as each contestant's is.
            status, body = Visitor(port).request(
                "POST", "/api/submit?language=cpp", f"// {login}\n{source}",
                {"Authorization": f"Bearer {token}", "Content-Type": "text/plain"})
            if status != 201:
                raise SystemExit(f"submission of {login} refused ({status}): {body}")
            owners[json.loads(body)["id"]] = login
        db = sqlite3.connect(f"file:{folder / 'contest.sqlite'}?mode=ro", uri=True, timeout=30)
        first_match = {}
        finished = {}
        while len(finished) < len(owners):
            now = time.monotonic()
            for job, submission, state in db.execute(
                    "SELECT id, submission_id, state FROM jobs WHERE kind = 'public'"):
                if state == "playing" and job not in first_match:
                    first_match[job] = now
                if state in ("done", "build_error", "refused", "failed") and job not in finished:
                    if state != "done":
                        raise SystemExit(f"submission {submission} ended as {state}")
                    finished[job] = now
                    first_match.setdefault(job, now)
            time.sleep(POLL_SECONDS)
        whole = max(finished.values()) - start
        play = sum(finished[job] - first_match[job] for job in finished)
        db.close()
    finally:
        stop_server(server)
    return whole, play, folder, owners


def results_of_server(folder, owners):
    db = sqlite3.connect(f"file:{folder / 'contest.sqlite'}?mode=ro", uri=True)
    rows = db.execute("SELECT j.submission_id, r.board, r.points, r.ending FROM results r "
                      "JOIN jobs j ON j.id = r.job_id WHERE j.kind = 'public'").fetchall()
    db.close()
    return sorted((owners[s], board, points, ending) for s, board, points, ending in rows)


def built_players(folder, owners):
    """The players file of the server's own binaries of the round, one player per account."""
    db = sqlite3.connect(f"file:{folder / 'contest.sqlite'}?mode=ro", uri=True)
    lines = []
    for job, submission, attempt in db.execute(
            "SELECT id, submission_id, attempt FROM jobs WHERE kind = 'public'"):
        binary = folder / "jobs" / f"job-{job}-{attempt}" / "build" / "player"
        lines.append(f"{owners[submission]} = {binary}\n")
    db.close()
    return "".join(sorted(lines))


def judge_with_tournament(tools, work, options, players_text):
    players = work / "players.txt"
    players.write_text(players_text)
    out = work / "turnaj"
    start = time.monotonic()
    run([tools["tournament"], "-p", players, "--seeds", f"1-{options.boards}", "--moves",
         str(options.moves), "-o", out, "-j", str(options.workers), "--sandbox",
         "--memory", "512M"], work)
    return time.monotonic() - start, out


def results_of_tournament(out):
    lines = (out / "results.csv").read_text().splitlines()
    header = lines[0].split(",")
    index = {name: header.index(name) for name in ("player", "board", "points", "ending")}
    rows = []
    for line in lines[1:]:
        cells = line.split(",")
        rows.append((cells[index["player"]], cells[index["board"]],
                     int(cells[index["points"]]), cells[index["ending"]]))
    return sorted(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--submissions", type=int, default=4)
    parser.add_argument("-w", "--workers", type=int, default=2)
    parser.add_argument("-b", "--boards", type=int, default=6)
    parser.add_argument("-m", "--moves", type=int, default=100)
    parser.add_argument("-r", "--rounds", type=int, default=2)
    parser.add_argument("--build", default=str(ROOT / "build/release"))
    options = parser.parse_args()
    build = Path(options.build).resolve()
    tools = {"contest": build / "tools/contest/tessor_contest",
             "tournament": build / "tools/tournament/tessor_tournament"}
    for program in tools.values():
        if not os.access(program, os.X_OK):
            raise SystemExit(f"Build the release preset first: {program} is missing")
    matches = options.submissions * options.boards
    print(f"Contest throughput: {options.submissions} submissions x {options.boards} boards = "
          f"{matches} matches of {options.moves} moves, {options.workers} workers / -j "
          f"{options.workers}, {os.cpu_count()} cores")
    print(f"{'round':<6}{'runner':<12}{'wall_s':>9}{'matches/s':>11}")
    play_ratios, whole_ratios = [], []
    for round_number in range(1, options.rounds + 1):
        work = Path(tempfile.mkdtemp(prefix="tessor-contest-bench-"))
        try:
            figures = {}
            server_first = round_number % 2 == 1
            # The tournament needs the server's binaries: in a round where it goes first, it
            # plays those of a server run made just for them, untimed.
            if not server_first:
                seed_work = work / "builds"
                seed_work.mkdir()
                _, _, folder, owners = judge_on_server(tools, seed_work, options)
                players = built_players(folder, owners)
                figures["tournament"], out = judge_with_tournament(tools, work, options, players)
                server_work = work / "server"
                server_work.mkdir()
                whole, play, folder, owners = judge_on_server(tools, server_work, options)
            else:
                whole, play, folder, owners = judge_on_server(tools, work, options)
                players = built_players(folder, owners)
                figures["tournament"], out = judge_with_tournament(tools, work, options, players)
            figures["server"] = whole
            figures["server-play"] = play / options.workers
            ours, theirs = results_of_server(folder, owners), results_of_tournament(out)
            if ours != theirs:
                print(f"warning: the server's and the tournament's results differ in round "
                      f"{round_number}: server only {sorted(set(ours) - set(theirs))}, "
                      f"tournament only {sorted(set(theirs) - set(ours))}", file=sys.stderr)
            for runner in ("server", "server-play", "tournament"):
                print(f"{round_number:<6}{runner:<12}{figures[runner]:>9.2f}"
                      f"{matches / figures[runner]:>11.2f}")
            play_ratios.append(figures["server-play"] / figures["tournament"])
            whole_ratios.append(figures["server"] / figures["tournament"])
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def mean(ratios):  # geometric: a ratio of 2 and one of 0.5 average to 1
        return math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"server-play / tournament (seconds per match): {mean(play_ratios):.3f}, "
          f"server / tournament: {mean(whole_ratios):.3f} "
          f"(geometric means of {len(play_ratios)} rounds; 1.00: as fast)")


if __name__ == "__main__":
    main()
