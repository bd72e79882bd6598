#!/usr/bin/env python3
"""What the player printed, turn by turn, on the replay page, in a real browser.

A tournament of one match under the real tessor_sandbox (tessor_tournament --sandbox, which makes
the replay page with tessor_replay --player-log --sandbox-meta) against a player that prints a
line of its own on every turn, markup, a comment, control characters, bytes that are not UTF-8 and
a line separator on turn 2, 100 KiB on turn 3, and no answer in time on the last turn. In headless
Chromium each turn shows its own lines and no other turn's, the hostile text is shown as text and
nothing of it runs or becomes an element, turn 3 shows no more than the turn's bound and says it
is cut, and the last turn, which the judge stopped at its time limit, shows its output too. The
same record made into a page without the sandbox's files shows no output panel. Screenshots go to
the artefacts folder.

Needs a machine where tessor_sandbox --check passes (else skipped, exit status 77) and Chromium
(see chromium.py).
"""

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from chromium import SKIP, Page, check, run, run_test  # noqa: E402

MOVES = 6
MOST_SHOWN_TURN_BYTES = 4096

SHOWN_OUTPUT = """(() => {
  const panel = document.getElementById('output-panel');
  const pre = document.getElementById('turn-output');
  return {
    hidden: panel.hidden, turn: panel.dataset.turn, text: pre.textContent,
    textHidden: pre.hidden, note: document.getElementById('output-note').textContent,
    elements: Array.from(panel.querySelectorAll('*')).map(e => e.tagName).join(' '),
    images: document.images.length, scripts: document.scripts.length,
    injected: typeof window.injected,
    badge: document.getElementById('ending-badge').textContent,
  };
})()"""


def expect_own_turn(shown, number, context):
    check(shown["turn"] == str(number), f"{context}: the panel is of turn {shown['turn']}")
    check(f"turn-{number}-stdout\n" in shown["text"] and f"turn-{number}-stderr\n" in shown["text"],
          f"{context}: its own lines are missing: {shown['text'][:200]!r}")
    for other in range(1, MOVES + 1):
        if other != number:
            check(f"turn-{other}-" not in shown["text"], f"{context}: shows turn {other}'s lines")
    check(shown["elements"] == "H2 PRE P", f"{context}: the panel holds {shown['elements']}")
    check(shown["images"] == 0 and shown["scripts"] == 2 and shown["injected"] == "undefined",
          f"{context}: the output made elements or ran: {shown}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tournament", required=True, help="the tessor_tournament program")
    parser.add_argument("--sandbox", required=True, help="the tessor_sandbox program")
    parser.add_argument("--replay", required=True, help="the tessor_replay program")
    parser.add_argument("--player", required=True, help="the turn printer player")
    parser.add_argument("--board", required=True, help="the board file of the match")
    parser.add_argument("--artifacts", required=True, help="where screenshots go")
    options = parser.parse_args()
    for name in ("tournament", "sandbox", "replay", "player", "board", "artifacts"):
        setattr(options, name, str(Path(getattr(options, name)).resolve()))
    artifacts = Path(options.artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)

    status, stdout, _ = run([options.sandbox, "--check"], "/")
    if status != 0:
        print(f"SKIP: tessor_sandbox --check fails on this machine:\n{stdout}")
        return SKIP

    def test(work, start_browser):
        root = work / "turnaj"
        status, stdout, stderr = run(
            [options.tournament, "--player", f"printer={options.player} {MOVES}", "--board",
             options.board, "--moves", str(MOVES), "--sandbox", "--no-preflight", "-j", "1",
             "-o", str(root)], work)
        check(status == 0, f"tessor_tournament failed ({status}):\n{stdout}{stderr}")
        match = root / "matches" / "printer" / Path(options.board).stem
        html = match / "zaznam.html"
        check(html.is_file(),
              f"no replay page in {match}: {sorted(p.name for p in match.iterdir())}")
        source = html.read_bytes()
        for raw in (b"</script><script>window", b"<img src=x", b"<!-- <b>", b"\xe2\x80\xa8",
                    b"\xff\xfe", b"\x1b[31m", b"A" * 5000):
            check(raw not in source, f"the page holds {raw[:20]!r} as it was printed")

        page = Page(start_browser())
        url = html.resolve().as_uri()
        for number in range(1, MOVES + 1):
            page.open(f"{url}#turn={number}")
            shown = page.evaluate(SHOWN_OUTPUT)
            context = f"turn {number}"
            check(not shown["hidden"], f"{context}: no output panel")
            expect_own_turn(shown, number, context)
            if number == 2:
                printed = ("</script><script>window.injected = 1;</script>\n"
                           "<img src=x onerror=\"window.injected = 2\"><!-- <b>bold</b>\n"
                           "\\x1b[31mred\\x07\\x7f \\xff\\xfe \\u2028 \\u202eevil\n")
                check(printed in shown["text"], f"{context}: shown as {shown['text']!r}")
                page.screenshot(artifacts / "replay_player_output.png")
            if number == 3:
                check(len(shown["text"].encode()) <= MOST_SHOWN_TURN_BYTES,
                      f"{context}: {len(shown['text'])} characters shown")
                check(shown["text"].startswith("turn-3-stdout\nturn-3-stderr\nAAAA"),
                      f"{context}: starts {shown['text'][:40]!r}")
                check("Vystup zkracen" in shown["note"], f"{context}: note {shown['note']!r}")
                page.screenshot(artifacts / "replay_player_output_cut.png")
            else:
                check(shown["note"] == "", f"{context}: note {shown['note']!r}")
            if number == MOVES:
                check(shown["badge"] == "prekrocen cas",
                      f"{context}: the badge is {shown['badge']!r}")
        # Stepping keeps the panel on the turn shown.
        page.open(f"{url}#turn=1")
        page.press("ArrowRight", "ArrowRight", 39)
        expect_own_turn(page.evaluate(SHOWN_OUTPUT), 2, "turn 2 after a step")
        problems = page.problems()
        check(not problems, "; ".join(problems))

        # Without the sandbox's files the page is as it was: no panel.
        plain = make_plain_page(options.replay, match, work)
        page.open(plain.resolve().as_uri())
        shown = page.evaluate(SHOWN_OUTPUT)
        check(shown["hidden"], "a page without the sandbox's files shows an output panel")
        data = json.loads(page.evaluate("document.getElementById('replay-data').textContent"))
        check(data["output"] is None, f"a page without the sandbox's files has output {data}")
        problems = page.problems()
        check(not problems, "; ".join(problems))
        print(f"page with the output of {MOVES} turns: {len(source)} bytes; screenshots in "
              f"{artifacts}")
        print("PASS: every turn shows its own output, as text, within its bound")

    return run_test("tessor-output-browser-", test)


def make_plain_page(replay, match, work):
    page = work / "plain.html"
    status, _, stderr = run([replay, str(match / "zaznam.txt"), "-o", str(page)], work)
    check(status == 0, f"tessor_replay failed ({status}): {stderr}")
    return page


if __name__ == "__main__":
    sys.exit(main())
