"""The contest server on the Slurm suite's cluster, run by tests/suites/slurm.sh once its cluster
of one node is up (SLURM_CONF set, Slurm's programs on PATH).

A contest of three contestants (the example C++ and Python players, and a C++ source that does
not build) is judged on its public boards by a local worker. Its folder is copied with
`tessor_contest backup` and `restore` twice. In the first folder the organiser starts the final
run on 100 secret boards from the organiser's page (real HTTP on 127.0.0.1, with the page's CSRF
token); the final goes to the cluster as one array job, held (sbatch --hold) until the server has
been stopped and started again, so that the new server's worker takes up a job it did not submit, and the published leaderboard's CSV export is compared with the local final
run of the second copy. In the third copy (queue_run = slurm) one submission is judged again
through the Slurm worker mode and reaches done with the scores the local worker gave it. Slurm's
programs are called through logging wrappers (slurm_programs), which show that the final run was
submitted once.

Prints one line per check, "PASS name" or "FAIL name" (with what differed below it), which the
suite counts.

  python3 tests/suites/slurm_contest.py ROOT BUILD SCRATCH
"""

import http.client
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import urllib.parse

HOST = "127.0.0.1"
SECRET_BOARDS = 100
MOVES = 5
CSRF = re.compile(rb'name="csrf" value="([0-9a-f]{64})"')
TOKEN = re.compile(rb"<pre>([0-9a-f]{64})</pre>")
FINAL_STATES = {"done", "build_error", "refused", "failed"}
# Generous: other builds and tests may share the machine.
JUDGING_SECONDS = 600
BROKEN_CPP = '#include "rules/game_board.h"\nint main() { return nope; }\n'

root, build, scratch = sys.argv[1:4]
contest_tool = os.path.join(build, "tools/contest/tessor_contest")
board_tool = os.path.join(build, "tools/board/tessor_board")
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("PASS " if ok else "FAIL ") + name, flush=True)
    if not ok:
        failures += 1
        if detail:
            print("    " + str(detail).replace("\n", "\n    ")[:4000], flush=True)
    return ok


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def utc(at):
    return time.strftime("%Y-%m-%d %H:%M", time.gmtime(at))


class Client:
    """One browser: its cookies, one request per connection."""

    def __init__(self, port):
        self.port = port
        self.cookies = {}

    def request(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        connection = http.client.HTTPConnection(HOST, self.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            content = response.read()
        finally:
            connection.close()
        for value in response.msg.get_all("Set-Cookie") or []:
            name, _, cookie = value.split(";", 1)[0].partition("=")
            self.cookies[name] = cookie
        return response.status, content

    def csrf(self, path):
        status, page = self.request("GET", path)
        found = CSRF.search(page)
        if status != 200 or not found:
            raise SystemExit(f"no form on {path} (HTTP {status})")
        return found.group(1).decode()

    def post(self, path, fields, form_page):
        fields = {"csrf": self.csrf(form_page), **fields}
        return self.request("POST", path, urllib.parse.urlencode(fields),
                            {"Content-Type": "application/x-www-form-urlencoded"})

    def log_in(self, login, password):
        status, _ = self.post("/prihlaseni", {"login": login, "password": password}, "/prihlaseni")
        if status != 303:
            raise SystemExit(f"{login} cannot log in (HTTP {status})")


class Server:
    """`tessor_contest serve` on 127.0.0.1:0, stopped by its pid."""

    def __init__(self, folder, name):
        self.log = open(os.path.join(scratch, f"serve-{name}.txt"), "a")
        self.process = subprocess.Popen(
            [contest_tool, "serve", folder, "--listen", f"{HOST}:0", "--workers", "2"],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.port = None
        deadline = time.time() + 60
        while time.time() < deadline and self.port is None:
            line = self.process.stdout.readline()
            if not line:
                break
            self.log.write(line)
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.port = int(found.group(1))
        if self.port is None:
            self.stop()
            raise SystemExit(f"the server of {folder} did not start; see {self.log.name}")

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(90)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(30)
        self.log.close()


def rows(folder, sql, parameters=()):
    db = sqlite3.connect(f"file:{os.path.join(folder, 'contest.sqlite')}?mode=ro", uri=True,
                         timeout=30)
    try:
        return db.execute(sql, parameters).fetchall()
    finally:
        db.close()


def wait_until(what, condition, seconds=JUDGING_SECONDS):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(1)
    print(f"    gave up waiting for {what} after {seconds} s", flush=True)
    return False


def set_settings(folder, settings):
    path = os.path.join(folder, "contest.txt")
    lines = [line for line in read(path).splitlines()
             if line.split("=", 1)[0].strip() not in settings]
    lines += [f"{key} = {value}" for key, value in settings.items()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def slurm_wrappers():
    """sbatch, squeue and scancel that log their calls, then run the real ones."""
    folder = os.path.join(scratch, "slurm-bin")
    os.makedirs(folder, exist_ok=True)
    for name in ("sbatch", "squeue", "scancel"):
        real = shutil.which(name)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >>"{folder}/calls.txt"\nexec "{real}" "$@"\n')
        os.chmod(path, 0o755)
    return folder


def sbatch_calls(wrappers, stem):
    path = os.path.join(wrappers, "calls.txt")
    if not os.path.exists(path):
        return 0
    return sum(1 for line in read(path).splitlines()
               if line.startswith("sbatch ") and f"--job-name={stem}" in line)


def make_contest(folder, wrappers):
    boards = os.path.join(scratch, "boards")
    os.makedirs(boards, exist_ok=True)
    config = [
        "name = Soutez na clusteru", f"start = {utc(time.time() - 3600)}",
        f"end = {utc(time.time() + 86400)}", f"moves = {MOVES}", "public_seeds = 1-3",
        "submit_interval_seconds = 0", "counting = latest", "final_run = slurm",
        "slurm_partition = tessor", "slurm_wait_seconds = 900", "slurm_tasks = 8",
        # Held until the suite releases it, after the server's restart: the restart finds the
        # job submitted and not yet ended, however fast the cluster is.
        "slurm_options = --hold", f"slurm_programs = {wrappers}",
    ]
    for i in range(1, SECRET_BOARDS + 1):
        board = os.path.join(boards, f"secret-{i:03d}.txt")
        subprocess.run([board_tool, "--seed", str(1000 + i), "-o", board], check=True)
        config.append(f"secret_board = boards/secret-{i:03d}.txt")
    with open(os.path.join(scratch, "contest.txt"), "w") as f:
        f.write("\n".join(config) + "\n")
    subprocess.run([contest_tool, "init", folder, "--config", os.path.join(scratch, "contest.txt")],
                   check=True, stdout=subprocess.DEVNULL)
    accounts = os.path.join(scratch, "accounts.csv")
    with open(accounts, "w") as f:
        f.write("login,name,role\nalice,Alice,contestant\nbob,Bob,contestant\n"
                "carol,Carol,contestant\nporadatel,Poradatel,organiser\n")
    added = subprocess.run([contest_tool, "users", folder, "--add", accounts], check=True,
                           capture_output=True, text=True).stdout
    return dict(re.findall(r"^(\w+),(\S+)$", added, re.M))


def submit_all(port, passwords):
    sources = {
        "alice": ("cpp", read(os.path.join(root, "examples/cpp_player/player.cpp"))),
        "bob": ("python", read(os.path.join(root, "examples/python_player/player.py"))),
        "carol": ("cpp", BROKEN_CPP),
    }
    ids = {}
    for login, (language, source) in sources.items():
        client = Client(port)
        client.log_in(login, passwords[login])
        status, page = client.post("/odevzdat", {"language": language, "source": source},
                                   "/odevzdat")
        check(f"{login}_submits", status == 303, page[:400])
        found = rows(contest_a, "SELECT s.id FROM submissions s JOIN users u ON u.id = s.user_id "
                     "WHERE u.login = ?", (login,))
        ids[login] = found[0][0] if found else None
    return ids


def job_states(folder, kind):
    return dict(rows(folder, "SELECT u.login, j.state FROM jobs j JOIN submissions s ON "
                     "s.id = j.submission_id JOIN users u ON u.id = s.user_id WHERE j.kind = ?",
                     (kind,)))


def public_scores(folder, submission):
    return rows(folder, "SELECT r.board, r.points, r.moves, r.ending FROM results r JOIN jobs j "
                "ON j.id = r.job_id WHERE j.submission_id = ? AND j.kind = 'public' "
                "ORDER BY r.board_index", (submission,))


def start_final(folder, password):
    """A server for the folder, and its organiser, who has started the final run from the
    organiser's page."""
    server = Server(folder, os.path.basename(folder))
    try:
        organiser = Client(server.port)
        organiser.log_in("poradatel", password)
        status, page = organiser.post("/organizator/zaverecny-beh", {}, "/organizator")
        check(f"{os.path.basename(folder)}_final_started_from_the_page", status == 200,
              page[:400])
        return server, organiser
    except BaseException:
        server.stop()
        raise


def export(organiser):
    status, csv = organiser.request("GET", "/organizator/vysledky.csv")
    return csv.decode() if status == 200 else f"HTTP {status}"


wrappers = slurm_wrappers()
contest_a = os.path.join(scratch, "contest-slurm")
passwords = make_contest(contest_a, wrappers)

# --- the public boards, by a local worker ---------------------------------------------------
server = Server(contest_a, "public")
try:
    ids = submit_all(server.port, passwords)
    judged = wait_until("the public judging", lambda: len(job_states(contest_a, "public")) == 3
                        and set(job_states(contest_a, "public").values()) <= FINAL_STATES)
finally:
    server.stop()
states = job_states(contest_a, "public")
check("public_boards_judged_locally",
      judged and states == {"alice": "done", "bob": "done", "carol": "build_error"}, states)

# Two copies of the judged contest: the local final, and the Slurm worker mode of the queue.
backup = os.path.join(scratch, "contest.tar")
subprocess.run([contest_tool, "backup", contest_a, backup], check=True, stdout=subprocess.DEVNULL)
contest_b = os.path.join(scratch, "contest-local")
contest_c = os.path.join(scratch, "contest-queue")
for copy in (contest_b, contest_c):
    subprocess.run([contest_tool, "restore", backup, copy], check=True, stdout=subprocess.DEVNULL)
set_settings(contest_b, {"final_run": "local"})
set_settings(contest_c, {"final_run": "local", "queue_run": "slurm", "slurm_options": ""})

# --- the final run on the cluster, with a restart of the server while it runs ----------------
server, organiser = start_final(contest_a, passwords["poradatel"])
stem = None
try:
    def cluster_state():
        found = rows(contest_a, "SELECT state, name_stem FROM cluster_runs ORDER BY id DESC")
        return found[0] if found else (None, None)

    running = wait_until("the final's Slurm job", lambda: cluster_state()[0] == "running", 120)
    stem = cluster_state()[1]
    status, page = organiser.request("GET", "/organizator")
    check("organiser_page_shows_the_cluster_run", running and b"na clusteru Slurm: bezi" in page,
          page[-1500:])
finally:
    server.stop()
# Started again while the array job runs: the new worker follows the job it finds in squeue.
server = Server(contest_a, "final-again")
try:
    organiser = Client(server.port)
    organiser.log_in("poradatel", passwords["poradatel"])

    def taken_up():
        logs = os.path.join(contest_a, "logs")
        return any(re.search(r"Zaverecny beh na clusteru \d+ \(pokus [2-9]\d*, stav running\)",
                             read(os.path.join(logs, name))) for name in os.listdir(logs))

    check("restarted_server_follows_the_submitted_job",
          wait_until("the new worker", taken_up, 60) and cluster_state()[0] == "running",
          cluster_state())
    # Every job of the run's name: a second one, if a restart submitted again, must not wait.
    held = sorted(set(subprocess.run(["squeue", "-h", "-n", f"{stem}-r1", "-o", "%F"],
                                     capture_output=True, text=True).stdout.split()))
    released = held and all(subprocess.run(["scontrol", "release", job]).returncode == 0
                            for job in held)
    check("held_job_released", released, held)
    ended = wait_until("the final on the cluster", lambda: cluster_state()[0] in ("done", "failed"))
    check("cluster_final_ends_done", ended and cluster_state()[0] == "done", cluster_state())
    check("cluster_final_submitted_once", stem and sbatch_calls(wrappers, stem) == 1,
          read(os.path.join(wrappers, "calls.txt")))
    finals = job_states(contest_a, "final")
    check("cluster_final_jobs_done", finals == {"alice": "done", "bob": "done"}, finals)
    status, _ = organiser.post("/organizator/zverejnit", {"published": "1"}, "/organizator")
    status, board = Client(server.port).request("GET", "/vysledky")
    # Anyone's view, without logging in: the published note and both contestants.
    check("published_final_leaderboard_shows_both",
          status == 200 and "Zaverecny beh na tajnych plochach." in board.decode()
          and b"alice" in board and b"bob" in board, board[-1500:])
    cluster_csv = export(organiser)
finally:
    server.stop()

# --- the same final by local workers ---------------------------------------------------------
server, organiser = start_final(contest_b, passwords["poradatel"])
try:
    wait_until("the local final", lambda: len(job_states(contest_b, "final")) == 2 and
               set(job_states(contest_b, "final").values()) <= FINAL_STATES)
    local_csv = export(organiser)
finally:
    server.stop()
lines = cluster_csv.splitlines()
check("cluster_final_equals_the_local_one",
      cluster_csv == local_csv and len(lines) == 1 + 2 * SECRET_BOARDS,
      "cluster:\n" + cluster_csv[:1500] + "\nlocal:\n" + local_csv[:1500])

# --- one submission through the Slurm worker mode of the live queue ---------------------------
server = Server(contest_c, "queue")
try:
    organiser = Client(server.port)
    organiser.log_in("poradatel", passwords["poradatel"])
    status, _ = organiser.post("/organizator/znovu", {"submission": str(ids["alice"])},
                               "/organizator")
    judged = wait_until("the rejudge on the cluster",
                        lambda: job_states(contest_c, "public")["alice"] in FINAL_STATES)
finally:
    server.stop()
calls = read(os.path.join(wrappers, "calls.txt"))
check("queue_job_went_to_the_cluster", "--job-name=tessor-job-" in calls, calls)
check("queue_job_done_on_the_cluster", judged and job_states(contest_c, "public")["alice"] == "done",
      job_states(contest_c, "public"))
check("queue_job_scores_equal_the_local_workers",
      public_scores(contest_c, ids["alice"]) == public_scores(contest_a, ids["alice"]),
      (public_scores(contest_c, ids["alice"]), public_scores(contest_a, ids["alice"])))
sys.exit(1 if failures else 0)
