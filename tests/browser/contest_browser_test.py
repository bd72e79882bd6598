#!/usr/bin/env python3
"""The contest server's pages in a real browser, with the pages' scripts switched off.

Makes a contest with tessor_contest init and users in a fresh temporary directory, starts
tessor_contest serve on a free port of 127.0.0.1 (stopped by its pid) and drives headless
Chromium at 1280 x 900 with script execution disabled, as a contestant whose browser runs no
JavaScript: it logs in through the form, uploads the example Python player through the submit
form's file field, and waits on the submission's page, which reloads itself (a meta refresh), for
"hotovo"; the page then shows the points of both public boards, each linked to its replay page.
With scripts on again the replay page renders; the leaderboard shows the contestant. Then the
organiser logs in, freezes the public leaderboard, starts the final run and waits on the
organiser's page, which reloads itself while the final run plays, until nothing is left to judge;
publishes the final results and sees the contestant ranked on them. No page requests anything
but its own address, and none is wider than the screen. The screenshots go to the artefacts
folder (contest_*.png).

Chromium is found and driven by chromium.py (TESSOR_CHROMIUM or PATH); without one the test is
skipped (exit status 77), except under CI=true. Only the standard library is used.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from chromium import Failure, Page, check, run, run_test  # noqa: E402

SCREEN_WIDTH = 1280


def contest_tool(tool, args, cwd):
    status, stdout, stderr = run([tool] + args, cwd, 120)
    check(status == 0, f"tessor_contest {' '.join(args)} failed ({status}):\n{stdout}{stderr}")
    return stdout


def start_server(tool, folder, work):
    out = open(work / "serve.out", "wb")
    err = open(work / "serve.err", "wb")
    server = subprocess.Popen([tool, "serve", str(folder), "--listen", "127.0.0.1:0",
                               "--workers", "1"], cwd=work, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", (work / "serve.out").read_text())
        if found:
            return server, f"http://127.0.0.1:{found.group(1)}"
        time.sleep(0.05)
    server.kill()
    raise Failure("the server did not start:\n" + (work / "serve.err").read_text())


def object_of(page, selector):
    result = page.call("Runtime.evaluate",
                       {"expression": f"document.querySelector({json.dumps(selector)})"})
    check("objectId" in result["result"], f"no element {selector} on {page.evaluate('location.href')}")
    return result["result"]["objectId"]


def fill(page, selector, text):
    page.click(selector)
    page.type_text(text)


def submit_and_follow(page, selector, expected_path):
    page.click(selector)
    page.wait_for(f"location.pathname.match({json.dumps(expected_path)}) && "
                  "document.readyState === 'complete'", f"the page {expected_path}")


def check_page(page, artifacts, name):
    """What every page must be: nothing requested beyond itself, no error, not wider than the
    screen."""
    problems = page.problems()
    check(not problems, f"{name}: " + "; ".join(problems))
    width = page.evaluate("document.documentElement.scrollWidth")
    check(width <= SCREEN_WIDTH, f"{name} is {width} px wide")
    page.screenshot(artifacts / f"contest_{name}.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--contest", required=True, help="the tessor_contest program")
    parser.add_argument("--player", required=True, help="the example Python player")
    parser.add_argument("--artifacts", required=True, help="where screenshots go")
    options = parser.parse_args()
    for name in ("contest", "player"):
        setattr(options, name, str(Path(getattr(options, name)).resolve()))
    artifacts = Path(options.artifacts).resolve()
    artifacts.mkdir(parents=True, exist_ok=True)

    def test(work, start_browser):
        folder = work / "soutez"
        contest_tool(options.contest, ["init", str(folder)], work)
        config = (folder / "contest.txt").read_text()
        config = config.replace("moves = 100", "moves = 10").replace(
            "public_seeds = 1-5", "public_seeds = 1-2")
        (folder / "contest.txt").write_text(config)
        (work / "ucty.csv").write_text("login,name,role\nalice,Alice Novakova\n"
                                       "poradatel,Poradatel,organiser\n")
        printed = contest_tool(options.contest, ["users", str(folder), "--add",
                                                 str(work / "ucty.csv")], work)
        password = re.search(r"alice,(\S+)", printed).group(1)
        organiser_password = re.search(r"poradatel,(\S+)", printed).group(1)
        server, base = start_server(options.contest, folder, work)
        try:
            page = Page(start_browser(), SCREEN_WIDTH, 900)
            page.call("Emulation.setScriptExecutionDisabled", {"value": True})
            page.load(base + "/prihlaseni")
            page.opened.update({base + "/", base + "/reseni", base + "/odevzdat"})
            check_page(page, artifacts, "login")
            fill(page, "input[name=login]", "alice")
            fill(page, "input[name=password]", password)
            submit_and_follow(page, "form[action='/prihlaseni'] button", "^/reseni$")
            check("Zatim zadne reseni" in page.evaluate("document.body.textContent"),
                  "a new contestant's list of submissions is not empty")

            page.load(base + "/odevzdat")
            check_page(page, artifacts, "submit")
            page.click("input[value=python]")
            page.call("DOM.setFileInputFiles", {"files": [str(Path(options.player).resolve())],
                                                "objectId": object_of(page, "input[type=file]")})
            page.click("form[action='/odevzdat'] button")
            page.wait_for("location.pathname.match(/^\\/reseni\\/\\d+$/)", "the submission's page")
            submission = page.evaluate("location.href")
            page.opened.add(submission)
            # The page reloads itself without a script until the submission is judged.
            page.wait_for("document.body && document.body.textContent.includes('hotovo')",
                          "the submission to be judged", timeout=120)
            page.wait_for("document.readyState === 'complete'", "the judged page")
            links = page.evaluate("Array.from(document.querySelectorAll('a[href*=\"/zapas/\"]'))"
                                  ".map(a => a.href)")
            check(len(links) == 2, f"not a replay link per public board: {links}")
            check(page.evaluate("document.querySelector('meta[http-equiv=refresh]') === null"),
                  "a judged submission's page still reloads itself")
            check_page(page, artifacts, "submission")

            page.call("Emulation.setScriptExecutionDisabled", {"value": False})
            # Its own script renders the match (data-ready) within its own policy.
            page.open(links[0])
            check_page(page, artifacts, "replay")
            # Beside the move, what the player printed on that turn: the example player nothing.
            output = page.evaluate("[document.getElementById('output-panel').hidden, "
                                   "document.getElementById('output-note').textContent]")
            check(output == [False, "V tomto tahu hrac nic nevypsal."],
                  f"the replay page's output of turn 1: {output}")

            page.call("Emulation.setScriptExecutionDisabled", {"value": True})
            page.load(base + "/poradi")
            ranking = page.evaluate("Array.from(document.querySelectorAll('#ranking tr'))"
                                    ".map(tr => tr.textContent)")
            check(len(ranking) == 2 and "Alice Novakova (alice)" in ranking[1],
                  f"the leaderboard does not rank alice: {ranking}")
            check_page(page, artifacts, "leaderboard")

            # The organiser, in the same browser after alice has logged out.
            page.click("form[action='/odhlaseni'] button")
            page.wait_for("location.pathname === '/prihlaseni' && "
                          "document.readyState === 'complete'", "the log-in form again")
            page.opened.update(base + path for path in (
                "/odhlaseni", "/organizator", "/organizator/zmrazit", "/organizator/zaverecny-beh",
                "/organizator/zverejnit", "/vysledky"))
            fill(page, "input[name=login]", "poradatel")
            fill(page, "input[name=password]", organiser_password)
            submit_and_follow(page, "form[action='/prihlaseni'] button", "^/organizator$")
            check_page(page, artifacts, "organiser")

            submit_and_follow(page, "form[action='/organizator/zmrazit'] button",
                              "^/organizator/zmrazit$")
            check("Verejne poradi je zmrazene od" in page.evaluate("document.body.textContent"),
                  "the organiser's page does not say the leaderboard is frozen")
            check_page(page, artifacts, "organiser_frozen")

            submit_and_follow(page, "form[action='/organizator/zaverecny-beh'] button",
                              "^/organizator/zaverecny-beh$")
            check("Zaverecny beh: 1 reseni ve fronte" in
                  page.evaluate("document.body.textContent"),
                  "the final run did not queue alice's submission")
            # The answer to the form reloads the organiser's page by itself (no script) until
            # nothing waits.
            page.wait_for("location.pathname === '/organizator' && "
                          "document.readyState === 'complete' && "
                          "document.querySelector('meta[http-equiv=refresh]') === null",
                          "the final run to be judged", timeout=180)
            check_page(page, artifacts, "organiser_final_judged")

            page.load(base + "/vysledky")
            check("zatim videt jen organizator" in page.evaluate("document.body.textContent"),
                  "the unpublished final results do not say who sees them")
            page.load(base + "/organizator")
            submit_and_follow(page, "form[action='/organizator/zverejnit'] button",
                              "^/organizator/zverejnit$")
            page.load(base + "/vysledky")
            ranking = page.evaluate("Array.from(document.querySelectorAll('#ranking tr'))"
                                    ".map(tr => tr.textContent)")
            check(len(ranking) == 2 and "Alice Novakova (alice)" in ranking[1],
                  f"the published final results do not rank alice: {ranking}")
            check_page(page, artifacts, "final_results")
        finally:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=60)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()

    return run_test("tessor-contest-browser-", test)


if __name__ == "__main__":
    sys.exit(main())
