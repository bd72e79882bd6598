#!/usr/bin/env python3
"""Load on tessor_contest: a contest's last minutes, played against a server of its own.

The bench makes a fresh contest folder, starts `tessor_contest serve` on 127.0.0.1 (a free port)
and plays contestants against it through the server's own pages and API: each logs in, fetches
an API token, hands in one player within the burst (the example players, some that do not build,
some that let the pre-flight turn run out of time) and polls its status and the leaderboard until
it is judged, while viewers load the leaderboard page at a fixed rate. It samples the server's
resident memory, stops the server by its pid, reads the database, and plays the same matches
again with `tessor_tournament --sandbox` (the same built players, boards, moves and number of
matches at once) for the judging throughput beside it.

`--phase leaderboard` measures the leaderboard alone at its size: a contest of many boards whose
database gets one judged submission per contestant written straight into it (no judging), API
tokens likewise, and a new result every `--result-interval` seconds while the viewers and the
contestants' polls run, so that the server's kept leaderboard is ranked again between results.

Only the standard library; every loop is bounded in count and time; it talks to 127.0.0.1 only.
Figures go to standard output (and to --json FILE).
"""

import argparse
import hashlib
import http.client
import json
import multiprocessing
import os
import random
import re
import secrets
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HOST = "127.0.0.1"  # the only address the bench ever talks to
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FINAL_STATES = {"done", "build_error", "refused", "failed"}
REQUEST_TIMEOUT = 60.0
# Browsers keep their connections; --close-connections sends each request on a connection of its
# own (set before the load's processes fork).
KEEP_ALIVE = True

BROKEN_CPP = '#include "rules/game_board.h"\nint main() { return nope; }\n'
# Sleeps past the turn's 5 s: the pre-flight turn runs out of time and the submission is refused.
TIMEOUT_PYTHON = "import time\ntime.sleep(30)\n"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def players():
    """The kinds of submission: name -> (language, source)."""
    return {
        "python": ("python", read(os.path.join(ROOT, "examples/python_player/player.py"))),
        "cpp": ("cpp", read(os.path.join(ROOT, "examples/cpp_player/player.cpp"))),
        "broken": ("cpp", BROKEN_CPP),
        "timeout": ("python", TIMEOUT_PYTHON),
    }


def parse_mix(text):
    mix = {}
    for part in text.split(","):
        name, _, share = part.partition("=")
        mix[name.strip()] = float(share)
    unknown = set(mix) - set(players())
    if unknown:
        raise SystemExit(f"unknown player kinds in --mix: {sorted(unknown)}")
    return mix


def plan_kinds(count, mix, rng):
    """Exactly round(share * count) of each kind (the rest python), shuffled."""
    total = sum(mix.values())
    kinds = []
    for name, share in mix.items():
        kinds += [name] * int(round(share / total * count))
    kinds = (kinds + ["python"] * count)[:count]
    rng.shuffle(kinds)
    return kinds


# ---- figures ------------------------------------------------------------------------------------


class Recorder:
    """Latencies by kind of request, and the requests refused (no answer, 5xx, or an answer that
    was not the one the request expects), by kind and reason."""

    def __init__(self):
        self.lock = threading.Lock()
        self.latencies = {}
        self.refused = {}

    def note(self, kind, ms):
        with self.lock:
            self.latencies.setdefault(kind, []).append(ms)

    def refuse(self, kind, reason):
        with self.lock:
            key = f"{kind}: {reason}"
            self.refused[key] = self.refused.get(key, 0) + 1

    def as_dict(self):
        with self.lock:
            return {"latencies": dict(self.latencies), "refused": dict(self.refused)}


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def summary(values):
    return {
        "count": len(values),
        "median_ms": percentile(values, 0.5),
        "p99_ms": percentile(values, 0.99),
        "worst_ms": max(values) if values else float("nan"),
    }


def merge(recordings):
    latencies, refused = {}, {}
    for recording in recordings:
        for kind, values in recording["latencies"].items():
            latencies.setdefault(kind, []).extend(values)
        for key, count in recording["refused"].items():
            refused[key] = refused.get(key, 0) + count
    return latencies, refused


# ---- HTTP ---------------------------------------------------------------------------------------


class Client:
    """One visitor on one kept-alive connection, with its cookies, as a browser keeps them."""

    def __init__(self, port, recorder):
        self.port = port
        self.recorder = recorder
        self.connection = None
        self.cookies = {}

    def _connect(self):
        self.connection = http.client.HTTPConnection(HOST, self.port, timeout=REQUEST_TIMEOUT)

    def request(self, kind, method, path, body=None, headers=None, expect=(200,)):
        """(status, headers, body) or None when the request was refused."""
        headers = dict(headers or {})
        if not KEEP_ALIVE:
            headers["Connection"] = "close"
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        if isinstance(body, str):
            body = body.encode()
        started = time.monotonic()
        answer = None
        # A kept-alive connection the server has closed meanwhile is opened again, once.
        for attempt in range(2):
            if self.connection is None:
                self._connect()
            try:
                self.connection.request(method, path, body=body, headers=headers)
                response = self.connection.getresponse()
                answer = (response.status, response.msg, response.read())
                if not KEEP_ALIVE or response.getheader("Connection", "").lower() == "close":
                    self.connection.close()
                    self.connection = None
                break
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError) as e:
                self.connection.close()
                self.connection = None
                if attempt == 1:
                    self.recorder.refuse(kind, type(e).__name__)
                    return None
            except (OSError, http.client.HTTPException) as e:
                if self.connection is not None:
                    self.connection.close()
                self.connection = None
                self.recorder.refuse(kind, type(e).__name__)
                return None
        ms = (time.monotonic() - started) * 1000.0
        status, message, content = answer
        for value in message.get_all("Set-Cookie") or []:
            pair = value.split(";", 1)[0]
            name, _, cookie = pair.partition("=")
            if "Max-Age=0" in value:
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = cookie
        if status not in expect:
            self.recorder.refuse(kind, f"HTTP {status}")
            return None
        self.recorder.note(kind, ms)
        return status, message, content

    def close(self):
        if self.connection is not None:
            self.connection.close()


CSRF = re.compile(rb'name="csrf" value="([0-9a-f]{64})"')
TOKEN = re.compile(rb"<pre>([0-9a-f]{64})</pre>")


def form(fields):
    return urllib.parse.urlencode(fields), {"Content-Type": "application/x-www-form-urlencoded"}


def log_in(client, login, password):
    """The browser's way in, then an API token: None when any step was refused."""
    page = client.request("login_form", "GET", "/prihlaseni")
    found = page and CSRF.search(page[2])
    if not found:
        return None
    body, headers = form({"csrf": found.group(1).decode(), "login": login, "password": password})
    if not client.request("login", "POST", "/prihlaseni", body, headers, expect=(303,)):
        return None
    page = client.request("token_form", "GET", "/token")
    found = page and CSRF.search(page[2])
    if not found:
        return None
    body, headers = form({"csrf": found.group(1).decode()})
    page = client.request("token", "POST", "/token", body, headers)
    found = page and TOKEN.search(page[2])
    return found.group(1).decode() if found else None


# ---- the contestants and the viewers (each in a process of its own) -----------------------------


def contestant(port, plan, recorder, outcome, stop_at):
    """One contestant's last minutes: log in, submit at its moment, poll until judged."""
    client = Client(port, recorder)
    rng = random.Random(plan["seed"])
    try:
        time.sleep(max(0.0, plan["login_at"] - time.time()))
        token = plan.get("token") or log_in(client, plan["login"], plan["password"])
        if not token:
            outcome["state"] = "no_login"
            return
        bearer = {"Authorization": f"Bearer {token}"}
        submission = plan.get("submission")
        if submission is None:
            time.sleep(max(0.0, plan["submit_at"] - time.time()))
            path = "/api/submit?language=" + plan["language"]
            answer = client.request("submit", "POST", path, plan["source"],
                                    {**bearer, "Content-Type": "text/plain"}, expect=(201,))
            if not answer:
                outcome["state"] = "not_accepted"
                return
            submission = json.loads(answer[2])["id"]
            outcome["accepted_at"] = time.time()
        outcome["submission"] = submission
        polls = 0
        while time.time() < stop_at and polls < plan["max_polls"]:
            polls += 1
            time.sleep(plan["poll_seconds"] * rng.uniform(0.75, 1.25))
            answer = client.request("status", "GET", f"/api/submissions/{submission}", None,
                                    bearer)
            if polls % plan["leaderboard_every"] == 0:
                client.request("leaderboard_api", "GET", "/api/leaderboard", None, bearer)
            if answer:
                state = json.loads(answer[2]).get("state", "")
                outcome["state"] = state
                if state in FINAL_STATES and not plan.get("keep_polling"):
                    outcome["final_at"] = time.time()
                    return
    finally:
        client.close()


def run_contestants(port, plans, stop_at, result_file):
    recorder = Recorder()
    outcomes = [dict(login=p["login"], kind=p["kind"], state="") for p in plans]
    threads = [threading.Thread(target=contestant, args=(port, p, recorder, o, stop_at),
                                daemon=True) for p, o in zip(plans, outcomes)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(max(0.0, stop_at - time.time()) + REQUEST_TIMEOUT + 5)
    with open(result_file, "w") as f:
        json.dump({"recording": recorder.as_dict(), "outcomes": outcomes}, f)


def run_viewers(port, rate, start_at, stop_at, stop_event, threads, result_file):
    """The leaderboard page, `rate` views a second from start_at, open loop: view i is due at
    start_at + i / rate whether or not the earlier ones have been answered (lateness is kept)."""
    recorder = Recorder()
    lock = threading.Lock()
    next_view = [0]
    late = []
    bound = int((stop_at - start_at) * rate) + 1

    def viewer():
        client = Client(port, recorder)
        while True:
            with lock:
                i = next_view[0]
                next_view[0] += 1
            due = start_at + i / rate
            if i >= bound or due > stop_at or stop_event.is_set():
                break
            wait = due - time.time()
            if wait > 0:
                time.sleep(wait)
            else:
                late.append(-wait * 1000.0)
            client.request("leaderboard_page", "GET", "/poradi")
        client.close()

    pool = [threading.Thread(target=viewer, daemon=True) for _ in range(threads)]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join(max(0.0, stop_at - time.time()) + REQUEST_TIMEOUT + 5)
    with open(result_file, "w") as f:
        json.dump({"recording": recorder.as_dict(), "views": min(next_view[0], bound),
                   "late": len(late), "worst_late_ms": max(late) if late else 0.0}, f)


# ---- the server ---------------------------------------------------------------------------------


class Server:
    """`tessor_contest serve` on 127.0.0.1:0, stopped by its pid; its resident memory sampled."""

    def __init__(self, contest, folder, workers, log_dir):
        name = os.path.basename(folder)
        self.out = open(os.path.join(log_dir, f"serve-{name}.out"), "w")
        self.err = open(os.path.join(log_dir, f"serve-{name}.err"), "w")
        self.process = subprocess.Popen(
            [contest, "serve", folder, "--listen", f"{HOST}:0", "--workers", str(workers)],
            stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.port = None
        deadline = time.time() + 60
        while time.time() < deadline and self.port is None:
            line = self.process.stdout.readline()
            if not line:
                break
            self.out.write(line)
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.port = int(found.group(1))
        if self.port is None:
            self.stop()
            raise SystemExit("the server did not start; see " + self.err.name)
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()
        self.samples = []
        self.sampling = threading.Event()
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _drain(self):
        for line in self.process.stdout:
            self.out.write(line)

    def _status(self, key):
        try:
            with open(f"/proc/{self.process.pid}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def _sample(self):
        started = time.time()
        # Bounded: at most one sample every 0.2 s for three hours.
        for _ in range(3 * 3600 * 5):
            if self.sampling.wait(0.2):
                return
            rss = self._status("VmRSS")
            if rss is None:
                return
            self.samples.append((time.time() - started, rss))

    def rss_between(self, start, end, started_at):
        return [kib for t, kib in self.samples if start <= t + started_at <= end]

    def rss_timeline(self, start, end, started_at, points=10):
        """The resident memory at `points` even steps from start to end: a server whose memory
        grows with the requests shows it here, one that has settled shows a flat line."""
        timeline = []
        for i in range(1, points + 1):
            at = start + (end - start) * i / points
            values = self.rss_between(start, at, started_at)
            if values:
                timeline.append(values[-1])
        return timeline

    def stop(self):
        peak = self._status("VmHWM")
        if hasattr(self, "sampling"):
            self.sampling.set()
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(90)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(30)
        self.out.close()
        self.err.close()
        return peak


# ---- the contest folder -------------------------------------------------------------------------


def utc(at):
    return time.strftime("%Y-%m-%d %H:%M", time.gmtime(at))


def make_contest(args, folder, boards, moves):
    subprocess.run([args.contest, "init", folder], check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(folder, "contest.txt")
    settings = {
        "start": utc(time.time() - 3600), "end": utc(time.time() + 86400), "moves": str(moves),
        "public_seeds": f"1-{boards}", "submit_interval_seconds": "0", "counting": "latest",
    }
    lines = []
    for line in read(path).splitlines():
        key = line.split("=", 1)[0].strip()
        if key == "public_board":
            continue
        lines.append(f"{key} = {settings.pop(key)}" if key in settings else line)
    lines += [f"{key} = {value}" for key, value in settings.items()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    accounts = os.path.join(os.path.dirname(folder), "accounts.csv")
    with open(accounts, "w") as f:
        f.write("login,name\n")
        for i in range(1, args.contestants + 1):
            f.write(f"c{i:04d},Soutezici {i}\n")
    added = subprocess.run([args.contest, "users", folder, "--add", accounts], check=True,
                           capture_output=True, text=True).stdout
    return dict(re.findall(r"^(c\d{4}),(\S+)$", added, re.M))


def database_rows(folder, sql, parameters=()):
    db = sqlite3.connect(f"file:{os.path.join(folder, 'contest.sqlite')}?mode=ro", uri=True,
                         timeout=30)
    try:
        return db.execute(sql, parameters).fetchall()
    finally:
        db.close()


# ---- the judging phase --------------------------------------------------------------------------


def judging_phase(args, work):
    folder = os.path.join(work, "soutez")
    passwords = make_contest(args, folder, args.boards, args.moves)
    rng = random.Random(args.seed)
    kinds = plan_kinds(args.contestants, parse_mix(args.mix), rng)
    sources = players()
    server = Server(args.contest, folder, args.workers, work)
    started_at = time.time()
    login_start = started_at + 2
    burst_start = login_start + args.login_seconds + 5
    burst_end = burst_start + args.burst_seconds
    stop_at = burst_end + args.judge_timeout
    plans = []
    for i, kind in enumerate(kinds):
        login = f"c{i + 1:04d}"
        language, source = sources[kind]
        plans.append(dict(
            login=login, password=passwords[login], kind=kind, language=language,
            # Each source differs by a comment, as every contestant's own program does.
            source=source + ("\n# " if language == "python" else "\n// ") + login + "\n",
            seed=rng.randrange(1 << 30), login_at=login_start + rng.uniform(0, args.login_seconds),
            submit_at=burst_start + rng.uniform(0, args.burst_seconds),
            poll_seconds=args.poll_seconds, leaderboard_every=args.leaderboard_every,
            max_polls=int((stop_at - burst_start) / (args.poll_seconds * 0.75)) + 2))
    contestants_file = os.path.join(work, "contestants.json")
    viewers_file = os.path.join(work, "viewers.json")
    context = multiprocessing.get_context("fork")
    done = context.Event()
    contestants_process = context.Process(
        target=run_contestants, args=(server.port, plans, stop_at, contestants_file))
    viewers_process = context.Process(
        target=run_viewers, args=(server.port, args.leaderboard_rate, burst_start, stop_at, done,
                                  args.viewer_threads, viewers_file))
    contestants_process.start()
    viewers_process.start()
    contestants_process.join(stop_at - time.time() + REQUEST_TIMEOUT + 30)
    judged_at = time.time()
    done.set()
    viewers_process.join(REQUEST_TIMEOUT + 30)
    for process in (contestants_process, viewers_process):
        if process.is_alive():
            process.kill()
            process.join()
    time.sleep(1)
    rss_idle_end = server.samples[-1][1] if server.samples else None
    peak = server.stop()

    contestants = json.load(open(contestants_file))
    viewers = json.load(open(viewers_file))
    latencies, refused = merge([contestants["recording"], viewers["recording"]])
    outcomes = contestants["outcomes"]
    accepted = [o for o in outcomes if "submission" in o]
    # Lost: accepted with 201 and not in a final state, by the contestant's own polls and by the
    # database after the server stopped.
    states = dict(database_rows(folder, "SELECT s.id, j.state FROM submissions s JOIN jobs j ON "
                                        "j.submission_id = s.id AND j.kind = 'public'"))
    lost = [o for o in accepted if states.get(o["submission"]) not in FINAL_STATES]
    unseen = [o for o in accepted if o.get("state") not in FINAL_STATES]
    # Twice: a match (a job's N-th) started under more than one attempt.
    twice = database_rows(
        folder, "SELECT COUNT(*) FROM (SELECT job_id, matches_done FROM job_events WHERE state = "
                "'playing' AND matches_done < matches_total GROUP BY job_id, matches_done "
                "HAVING COUNT(DISTINCT attempt) > 1)")[0][0]
    rerun_jobs = database_rows(folder, "SELECT COUNT(*) FROM jobs WHERE attempt > 1")[0][0]
    by_state = dict(database_rows(folder, "SELECT state, COUNT(*) FROM jobs GROUP BY state"))
    window = database_rows(
        folder, "SELECT MIN(at), MAX(at) FROM job_events WHERE state != 'queued'")[0]
    done_jobs = database_rows(
        folder, "SELECT j.id, j.attempt, j.matches_total, s.language FROM jobs j JOIN "
                "submissions s ON s.id = j.submission_id WHERE j.state = 'done'")
    matches = sum(row[2] for row in done_jobs)
    contest_play = play_spans(folder, done_jobs)
    figures = {
        "load": os.getloadavg(),
        "contestants": args.contestants, "boards": args.boards, "moves": args.moves,
        "workers": args.workers, "kinds": {k: kinds.count(k) for k in sorted(set(kinds))},
        "latency": {kind: summary(values) for kind, values in sorted(latencies.items())},
        "refused": refused, "views": viewers["views"], "late_views": viewers["late"],
        "worst_late_ms": viewers["worst_late_ms"],
        "accepted": len(accepted), "lost": len(lost), "lost_by_polls": len(unseen),
        "matches_judged_twice": twice, "jobs_with_attempt_over_1": rerun_jobs,
        "jobs_by_state": by_state,
        "judging_wall_s": (window[1] - window[0]) if window[0] else None,
        "judged_after_burst_end_s": judged_at - burst_end,
        "matches": matches,
        "contest_match_mean_s": contest_play["mean"], "contest_match_median_s":
            contest_play["median"], "contest_play_sum_s": contest_play["sum"],
        "rss_kib": rss_figures(server, started_at, burst_start, burst_end, judged_at),
        "rss_timeline_kib": server.rss_timeline(started_at, judged_at, started_at),
        "rss_end_kib": rss_idle_end, "rss_peak_kib": peak,
    }
    if args.compare and done_jobs:
        figures["tournament"] = tournament_run(args, work, folder, done_jobs)
        figures["contest_matches_per_slot_s"] = matches / contest_play["sum"]
    return figures


def rss_figures(server, started_at, burst_start, burst_end, judged_at):
    def span(start, end):
        values = server.rss_between(start, end, started_at)
        return {"first": values[0], "max": max(values), "last": values[-1]} if values else None
    return {"logins": span(started_at, burst_start), "burst": span(burst_start, burst_end),
            "judging": span(burst_end, judged_at)}


def match_spans(root):
    """The wall time of each match of a tournament folder: from its standard error file, which
    the job line opens first, to its report, the last file the judge writes."""
    spans = []
    matches = os.path.join(root, "matches")
    if not os.path.isdir(matches):
        return spans
    for player in os.listdir(matches):
        for board in os.listdir(os.path.join(matches, player)):
            match = os.path.join(matches, player, board)
            try:
                begin = os.stat(os.path.join(match, "stderr.txt")).st_mtime_ns
                end = os.stat(os.path.join(match, "report.txt")).st_mtime_ns
                begin = min(begin, os.stat(os.path.join(match, "box")).st_ctime_ns
                            if os.path.exists(os.path.join(match, "box")) else begin)
            except OSError:
                continue
            spans.append((end - begin) / 1e9)
    return spans


def play_spans(folder, done_jobs):
    spans = []
    for job, attempt, _, _ in done_jobs:
        spans += match_spans(os.path.join(folder, "jobs", f"job-{job}-{attempt}", "play"))
    return {"mean": statistics.fmean(spans) if spans else float("nan"),
            "median": statistics.median(spans) if spans else float("nan"),
            "sum": sum(spans), "count": len(spans)}


def tournament_run(args, work, folder, done_jobs):
    """The same players (the contest's own builds and sources) on the same boards and moves,
    `--workers` matches at once, through tessor_tournament --sandbox."""
    python = read(os.path.join(folder, "kit", "python.txt")).strip() \
        if os.path.exists(os.path.join(folder, "kit", "python.txt")) else "/usr/bin/python3"
    lines = []
    for job, attempt, _, language in done_jobs:
        job_dir = os.path.join(folder, "jobs", f"job-{job}-{attempt}")
        if language == "cpp":
            lines.append(f"j{job} = {job_dir}/build/player")
        else:
            lines.append(f"j{job} = {python} {job_dir}/src/player.py")
    players_file = os.path.join(work, "players.txt")
    with open(players_file, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = os.path.join(work, "tournament")
    command = [args.tournament, "-p", players_file, "--seeds", f"1-{args.boards}", "--moves",
               str(args.moves), "-j", str(args.workers), "--sandbox", "--memory", "512M",
               "--no-preflight", "-o", out]
    started = time.monotonic()
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         timeout=args.judge_timeout)
    wall = time.monotonic() - started
    spans = match_spans(out)
    return {"exit": run.returncode, "error": run.stderr[-2000:] if run.returncode else "",
            "wall_s": wall, "matches": len(spans),
            "matches_per_s": len(spans) / wall if wall > 0 else float("nan"),
            "match_mean_s": statistics.fmean(spans) if spans else float("nan"),
            "match_median_s": statistics.median(spans) if spans else float("nan"),
            "matches_per_slot_s": len(spans) / sum(spans) if spans else float("nan")}


# ---- the leaderboard phase ----------------------------------------------------------------------


def inject_results(folder, logins, boards, moves, rng):
    """One submission judged to the end per contestant, with a result on every board, and an API
    token each: written as the server and its workers would, without judging anything."""
    db = sqlite3.connect(os.path.join(folder, "contest.sqlite"), timeout=30)
    now = int(time.time())
    tokens = {}
    with db:
        users = dict(db.execute("SELECT login, id FROM users"))
        for login in logins:
            token = secrets.token_hex(32)
            tokens[login] = token
            db.execute("UPDATE users SET api_token_hash = ? WHERE id = ?",
                       (hashlib.sha256(token.encode()).hexdigest(), users[login]))
    submissions = {}
    for login in logins:
        submissions[login] = add_judged(db, users[login], boards, moves, rng, now)
    db.close()
    return tokens, submissions, users


def add_judged(db, user, boards, moves, rng, at):
    with db:
        cursor = db.execute(
            "INSERT INTO submissions (user_id, language, source_file, source_bytes, "
            "submitted_at) VALUES (?, 'python', 'sources/none.py', 1, ?)", (user, at))
        submission = cursor.lastrowid
        points = [rng.randrange(50, 5000) for _ in range(boards)]
        cursor = db.execute(
            "INSERT INTO jobs (submission_id, kind, state, attempt, matches_done, "
            "matches_total, total_points, queued_at, finished_at) VALUES (?, 'public', 'done', "
            "1, ?, ?, ?, ?, ?)", (submission, boards, boards, sum(points), at, at))
        job = cursor.lastrowid
        for b in range(boards):
            db.execute(
                "INSERT INTO results (job_id, board, board_index, points, moves, ending, "
                "end_message, slowest_ms, median_ms, peak_memory_kib, cpu_ms) VALUES (?, ?, ?, ?, "
                "?, 'moves_used_up', 'Vycerpan pocet tahu.', ?, ?, ?, ?)",
                (job, f"seed-{b + 1}", b, points[b], moves, rng.randrange(20, 400),
                 rng.randrange(10, 100), rng.randrange(8000, 40000), rng.randrange(50, 2000)))
    return submission


def leaderboard_phase(args, work):
    folder = os.path.join(work, "poradi")
    passwords = make_contest(args, folder, args.leaderboard_boards, args.moves)
    rng = random.Random(args.seed)
    logins = sorted(passwords)
    tokens, submissions, users = inject_results(folder, logins, args.leaderboard_boards,
                                                args.moves, rng)
    server = Server(args.contest, folder, 1, work)
    # The first view ranks the whole leaderboard; a contest's server has done so long before its
    # last minutes, so that view is not one of the figures.
    warm = Client(server.port, Recorder())
    warm.request("warm_up", "GET", "/poradi")
    warm.close()
    started_at = time.time()
    start = started_at + 2
    stop_at = start + args.leaderboard_seconds
    plans = [dict(login=login, kind="injected", token=tokens[login],
                  submission=submissions[login], keep_polling=True, seed=rng.randrange(1 << 30),
                  login_at=start + rng.uniform(0, args.poll_seconds),
                  poll_seconds=args.poll_seconds, leaderboard_every=args.leaderboard_every,
                  max_polls=int(args.leaderboard_seconds / (args.poll_seconds * 0.75)) + 2)
             for login in logins]
    contestants_file = os.path.join(work, "lb-contestants.json")
    viewers_file = os.path.join(work, "lb-viewers.json")
    context = multiprocessing.get_context("fork")
    done = context.Event()
    processes = [
        context.Process(target=run_contestants, args=(server.port, plans, stop_at,
                                                      contestants_file)),
        context.Process(target=run_viewers, args=(server.port, args.leaderboard_rate, start,
                                                  stop_at, done, args.viewer_threads,
                                                  viewers_file))]
    for process in processes:
        process.start()
    # A new result every --result-interval: each one makes the server rank again.
    results = 0
    db = sqlite3.connect(os.path.join(folder, "contest.sqlite"), timeout=30)
    while time.time() < stop_at and results < 100000:
        time.sleep(args.result_interval)
        add_judged(db, users[rng.choice(logins)], args.leaderboard_boards, args.moves, rng,
                   int(time.time()))
        results += 1
    db.close()
    for process in processes:
        process.join(REQUEST_TIMEOUT + 30)
        if process.is_alive():
            process.kill()
            process.join()
    peak = server.stop()
    contestants = json.load(open(contestants_file))
    viewers = json.load(open(viewers_file))
    latencies, refused = merge([contestants["recording"], viewers["recording"]])
    values = server.rss_between(start, stop_at, started_at)
    return {
        "load": os.getloadavg(), "contestants": len(logins), "boards": args.leaderboard_boards,
        "new_results": results, "seconds": args.leaderboard_seconds,
        "latency": {kind: summary(v) for kind, v in sorted(latencies.items())},
        "refused": refused, "views": viewers["views"], "late_views": viewers["late"],
        "worst_late_ms": viewers["worst_late_ms"],
        "rss_kib": {"first": values[0], "max": max(values), "last": values[-1]} if values else None,
        "rss_timeline_kib": server.rss_timeline(start, stop_at, started_at),
        "rss_peak_kib": peak,
    }


# ---- the report ---------------------------------------------------------------------------------


def print_figures(name, figures):
    print(f"== {name} (load average {', '.join(f'{x:.1f}' for x in figures['load'])})")
    print(f"{'request':<18} {'count':>7} {'median ms':>10} {'p99 ms':>9} {'worst ms':>9}")
    for kind, s in figures["latency"].items():
        print(f"{kind:<18} {s['count']:>7} {s['median_ms']:>10.1f} {s['p99_ms']:>9.1f} "
              f"{s['worst_ms']:>9.1f}")
    print("refused:", figures["refused"] or 0)
    rest = {k: v for k, v in figures.items() if k not in ("latency", "refused", "load")}
    for key, value in rest.items():
        print(f"{key}: {json.dumps(value)}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    build = os.path.join(ROOT, "build", "release")
    parser.add_argument("--contest", default=os.path.join(build, "tools/contest/tessor_contest"))
    parser.add_argument("--tournament",
                        default=os.path.join(build, "tools/tournament/tessor_tournament"))
    parser.add_argument("--phase", choices=["judging", "leaderboard", "both"], default="both")
    parser.add_argument("--contestants", type=int, default=300)
    parser.add_argument("--boards", type=int, default=5, help="public boards of the judging")
    parser.add_argument("--moves", type=int, default=10)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--mix", default="python=0.65,cpp=0.2,broken=0.1,timeout=0.05",
                        help="shares of the kinds of submission: python, cpp, broken, timeout")
    parser.add_argument("--login-seconds", type=float, default=30)
    parser.add_argument("--burst-seconds", type=float, default=60)
    parser.add_argument("--judge-timeout", type=float, default=1200,
                        help="the most seconds after the burst for the judging to end")
    parser.add_argument("--poll-seconds", type=float, default=3)
    parser.add_argument("--leaderboard-every", type=int, default=5,
                        help="a contestant's every N-th poll also reads /api/leaderboard")
    parser.add_argument("--leaderboard-rate", type=float, default=100, help="page views a second")
    parser.add_argument("--viewer-threads", type=int, default=16)
    parser.add_argument("--leaderboard-boards", type=int, default=50)
    parser.add_argument("--leaderboard-seconds", type=float, default=60)
    parser.add_argument("--result-interval", type=float, default=1.0)
    parser.add_argument("--no-compare", dest="compare", action="store_false",
                        help="skip the tournament's run of the same matches")
    parser.add_argument("--close-connections", action="store_true",
                        help="one connection per request instead of kept-alive ones")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    if not 1 <= args.contestants <= 9999:
        raise SystemExit("--contestants: 1 to 9999")
    global KEEP_ALIVE
    KEEP_ALIVE = not args.close_connections
    work = tempfile.mkdtemp(prefix="tessor-contest-load-")
    everything = {}
    try:
        if args.phase in ("judging", "both"):
            everything["judging"] = judging_phase(args, work)
            print_figures("judging", everything["judging"])
        if args.phase in ("leaderboard", "both"):
            everything["leaderboard"] = leaderboard_phase(args, work)
            print_figures("leaderboard", everything["leaderboard"])
    finally:
        if args.keep:
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(everything, f, indent=1)


if __name__ == "__main__":
    main()
