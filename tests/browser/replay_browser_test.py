#!/usr/bin/env python3
"""The replay page in a real browser.

Builds pages with tessor_replay from the worked match, from records cut short the way a match that
ended on an error leaves them, and from a long real match (the judge against the example player in
a fresh temporary directory), opens them in headless Chromium and checks the rendered DOM through
the DevTools protocol: the board of a chosen turn is the record's, stepping with the buttons, the
arrow keys, the jump field and automatic play changes the turn, a page named with --title and
--back-link shows its title as text and links back, the page loads nothing from outside and raises
no script error. Screenshots go to the artefacts folder; the page sizes and the times to
first render are printed, never asserted.

The worked match's record is the fixture tests/fixtures/worked-record.txt. Chromium is found in
TESSOR_CHROMIUM or on PATH (chromium, chromium-browser). Without one the test is skipped (exit
status 77), except under CI=true, where a missing browser is a failure. Only the standard library
is used.
"""

import argparse
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from chromium import Page, check, fixture_lines, run, run_test  # noqa: E402

# A long match must stay long enough to show that a page of many turns still works.
MIN_LONG_MATCH_TURNS = 100

# The worked match: two moves, each completing a triple in row 1 for 3 points.
WORKED_RECORD = fixture_lines("worked-record.txt")


# --- The record, read independently of the tool under test -----------------------------------


def read_record(path):
    """The turns of a record: moves left, the 64 board digits, and time, move and points when the
    record holds them."""
    lines = Path(path).read_bytes().decode("ascii").split("\r\n")
    check(lines[-1] == "", f"{path} does not end with CR LF")
    lines.pop()
    turns = []
    i = 0
    while i < len(lines):
        turn = {"left": int(lines[i].rsplit(" ", 1)[1]), "board": "".join(lines[i + 1:i + 9]),
                "ms": None, "move": None, "points": None, "total": None}
        i += 9
        if i < len(lines):
            turn["ms"] = int(lines[i].rsplit(" ", 1)[1][:-2])
            i += 1
        if i < len(lines):
            turn["move"] = [int(v) for v in lines[i].split(": ", 1)[1].split()]
            i += 1
        if i < len(lines):
            numbers = lines[i].replace(",", "").split()
            turn["points"], turn["total"] = int(numbers[5]), int(numbers[-1])
            i += 1
        turns.append(turn)
    return turns


# --- What the page shows -------------------------------------------------------------------------

SHOWN = """(() => {
  const board = document.getElementById('board');
  const cells = Array.from(board.querySelectorAll('.cell'));
  const digits = new Array(64).fill('?');
  for (const cell of cells) {
    const at = (Number(cell.dataset.row) - 1) * 8 + Number(cell.dataset.col) - 1;
    digits[at] = cell.dataset.colour === cell.textContent ? cell.dataset.colour : 'x';
  }
  const text = id => document.getElementById(id).textContent;
  return {
    step: Number(board.dataset.step), turn: board.dataset.turn, cellCount: cells.length,
    board: digits.join(''), rejected: board.classList.contains('rejected'),
    moveCells: cells.filter(c => c.classList.contains('in-move'))
        .map(c => [Number(c.dataset.col), Number(c.dataset.row)]),
    label: text('turn-label'), left: text('left-label'), move: text('fact-move'),
    points: text('fact-points'), total: text('fact-total'), time: text('fact-time'),
    ending: text('ending-text'), endingKind: document.getElementById('ending').dataset.kind,
    badge: text('ending-badge'),
    playing: document.body.dataset.playing
  };
})()"""

CHARTS_DRAWN = """Array.from(document.querySelectorAll('.chart canvas')).map(canvas => {
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let inked = 0;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) inked++;
  return inked;
})"""


def expect_turn(page, turns, number, context):
    """The page shows turn `number` (1-based) of the record exactly, and its address names it."""
    page.wait_for(f"location.hash === '#turn={number}'", f"{context}: the address of turn {number}")
    shown = page.evaluate(SHOWN)
    turn = turns[number - 1]
    where = f"{context}, turn {number}"
    check(shown["step"] == number, f"{where}: the page is at step {shown['step']}")
    check(shown["cellCount"] == 64, f"{where}: {shown['cellCount']} board cells")
    check(shown["board"] == turn["board"],
          f"{where}: board {shown['board']} instead of the record's {turn['board']}")
    check(shown["label"].startswith(f"Tah {number} z {len(turns)}"), f"{where}: {shown['label']}")
    check(shown["left"] == f"Tahu do konce hry: {turn['left']}", f"{where}: {shown['left']}")
    move = turn["move"]
    if move:
        expected_cells = sorted([[move[0], move[1]], [move[2], move[3]]])
        check(sorted(shown["moveCells"]) == expected_cells,
              f"{where}: highlighted {shown['moveCells']} for the move {move}")
        check(shown["move"].startswith(f"{move[0]} {move[1]} \u2192 {move[2]} {move[3]}"),
              f"{where}: move shown as {shown['move']!r}")
    else:
        check(shown["moveCells"] == [], f"{where}: highlighted {shown['moveCells']} without a move")
    if turn["ms"] is not None:
        check(shown["time"].startswith(f"{turn['ms']} ms"), f"{where}: time {shown['time']!r}")
    if turn["points"] is not None:
        check(shown["points"] == str(turn["points"]), f"{where}: points {shown['points']!r}")
        check(shown["total"] == str(turn["total"]), f"{where}: total {shown['total']!r}")
        check(not shown["rejected"], f"{where}: a scored move is shown as rejected")
    return shown


def check_stepping(page, turns, url, start, context):
    """Every way of moving through the match lands on the turn it should."""
    page.open(f"{url}#turn={start}")
    expect_turn(page, turns, start, f"{context}, opened at #turn={start}")
    page.press("ArrowRight", "ArrowRight", 39)
    expect_turn(page, turns, start + 1, f"{context}, after the right arrow key")
    page.press("ArrowLeft", "ArrowLeft", 37)
    expect_turn(page, turns, start, f"{context}, after the left arrow key")
    page.click("#next")
    expect_turn(page, turns, start + 1, f"{context}, after the next button")
    page.click("#prev")
    expect_turn(page, turns, start, f"{context}, after the previous button")
    page.press("Home", "Home", 36)
    expect_turn(page, turns, 1, f"{context}, after Home")
    page.click("#last")
    shown = page.evaluate(SHOWN)
    check(shown["step"] >= len(turns), f"{context}: the last button went to step {shown['step']}")

    target = min(len(turns), start + 3)
    page.click("#jump")
    page.evaluate("document.getElementById('jump').select()")
    page.type_text(str(target))
    page.press("Enter", "Enter", 13)
    expect_turn(page, turns, target, f"{context}, after typing {target} into the jump field")

    page.evaluate("location.hash = '#turn=1'")
    page.wait_for("document.getElementById('board').dataset.step === '1'", "the address to apply")
    page.click("#play")
    page.wait_for("Number(document.getElementById('board').dataset.step) >= 2", "automatic play")
    # A short match may have played to its end and stopped by itself already.
    if page.evaluate(SHOWN)["playing"] == "yes":
        page.click("#play")
    shown = page.evaluate(SHOWN)
    check(shown["playing"] == "no", f"{context}: still playing after pause")
    if shown["step"] <= len(turns):
        expect_turn(page, turns, shown["step"], f"{context}, after playing")


def check_page(page, html, turns, context, screenshot, sample_turns):
    """The sampled turns as the record has them, then stepping; the screenshot shows the first
    sampled turn."""
    url = Path(html).resolve().as_uri()
    for number in sample_turns:
        page.open(f"{url}#turn={number}")
        expect_turn(page, turns, number, context)
        if number == sample_turns[0]:
            inked = page.evaluate(CHARTS_DRAWN)
            check(len(inked) == 2 and all(count > 200 for count in inked),
                  f"{context}: charts not drawn ({inked})")
            page.screenshot(screenshot)
    if len(turns) > 1:
        check_stepping(page, turns, url, min(len(turns) - 1, max(1, len(turns) // 2)), context)
    problems = page.problems()
    check(not problems, f"{context}: " + "; ".join(problems))


def check_unfinished(page, html, turns, kind, badge, context):
    """The last complete board, and how the record ends, and no more."""
    url = Path(html).resolve().as_uri()
    page.open(url)
    page.press("End", "End", 35)
    shown = expect_turn(page, turns, len(turns), context)
    check("(nedokonceny)" in shown["label"], f"{context}: label {shown['label']!r}")
    check(shown["endingKind"] == kind, f"{context}: ending {shown['endingKind']}")
    check(shown["badge"] == badge, f"{context}: badge {shown['badge']!r}")
    check("nebyl dokoncen" in shown["ending"], f"{context}: ending text {shown['ending']!r}")
    check("Hra byla ukoncena" not in shown["ending"], f"{context}: invents the judge's message")
    check(shown["rejected"] == (kind == "moveNotApplied"),
          f"{context}: the move shown as rejected: {shown['rejected']}")
    problems = page.problems()
    check(not problems, f"{context}: " + "; ".join(problems))


# --- Making the pages ----------------------------------------------------------------------------


def check_named(page, html, title, back, context, screenshot):
    """A page made with --title and --back-link: its title and heading as given, shown as text,
    and a link back that leads where it was told."""
    page.open(Path(html).resolve().as_uri())
    shown = page.evaluate("""({title: document.title,
      heading: document.querySelector('h1').textContent,
      markup: document.querySelector('h1').children.length,
      link: document.getElementById('back-link') && document.getElementById('back-link').href,
      linkText: document.getElementById('back-link') &&
                document.getElementById('back-link').textContent})""")
    check(shown["title"] == title and shown["heading"] == title and shown["markup"] == 0,
          f"{context}: titled {shown['title']!r}, headed {shown['heading']!r} "
          f"({shown['markup']} elements in the heading), not {title!r}")
    check(shown["link"] == back.resolve().as_uri() and "Poradi turnaje" in shown["linkText"],
          f"{context}: the link back is {shown['link']!r} ({shown['linkText']!r})")
    page.screenshot(screenshot)
    page.opened.add(back.resolve().as_uri())
    page.click("#back-link")
    page.wait_for(f"location.href === {back.resolve().as_uri()!r}", "the page linked back")
    problems = page.problems()
    check(not problems, f"{context}: " + "; ".join(problems))


def make_page(replay, record, out, cwd, board=None, more=()):
    args = [replay, str(record), "-o", str(out)] + (["-b", str(board)] if board else [])
    args += list(more)
    status, stdout, stderr = run(args, cwd)
    check(status == 0, f"tessor_replay {record} failed ({status}): {stderr}")
    return out


def write_record(path, lines):
    Path(path).write_bytes("".join(line + "\r\n" for line in lines).encode("ascii"))


def play_long_match(judge, player, board, moves, work):
    """The judge against the example player, in a fresh directory."""
    check(Path(player).is_file(), f"no example player at {player}")
    match_dir = work / "long-match"
    match_dir.mkdir()
    shutil.copy(board, match_dir / "plocha.txt")
    status, stdout, stderr = run([judge, "plocha.txt", str(moves), player], match_dir)
    check(status == 0, f"the judge failed ({status}): {stdout}{stderr}")
    report = stdout.splitlines()
    check(len(report) == 3, f"unexpected judge report: {stdout!r}")
    played = int(report[1].rsplit(" ", 1)[1])
    points = int(report[2].rsplit(" ", 1)[1])
    return match_dir, report[0], played, points


def first_render_ms(page, html):
    """When the page script had rendered the board and when the browser first painted, both in ms
    from the start of navigation."""
    page.open(Path(html).resolve().as_uri())
    page.wait_for("performance.getEntriesByName('first-contentful-paint').length > 0",
                  "the first paint")
    return page.evaluate("""[
      performance.getEntriesByName('replay-first-render')[0].startTime,
      performance.getEntriesByName('first-contentful-paint')[0].startTime]""")


def step_cost_ms(page, steps):
    """The mean time of one step forward, measured inside the page, layout included."""
    return page.evaluate(f"""(() => {{
      const next = document.getElementById('next');
      document.getElementById('first').click();
      const start = performance.now();
      for (let i = 0; i < {steps}; i++) {{ next.click(); document.body.offsetHeight; }}
      return (performance.now() - start) / {steps};
    }})()""")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--replay", required=True, help="the tessor_replay program")
    parser.add_argument("--judge", required=True, help="the tessor_judge program")
    parser.add_argument("--player", required=True, help="the example player program")
    parser.add_argument("--board", required=True, help="the board file of the long match")
    parser.add_argument("--moves", type=int, default=200, help="the move count of the long match")
    parser.add_argument("--artifacts", required=True, help="where screenshots go")
    options = parser.parse_args()
    # The programs run in temporary directories, so relative paths are taken from here first.
    for name in ("replay", "judge", "player", "board", "artifacts"):
        value = getattr(options, name)
        if value:
            setattr(options, name, str(Path(value).resolve()))

    artifacts = Path(options.artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)

    def test(work, start_browser):
        worked = work / "worked"
        worked.mkdir()
        write_record(worked / "zaznam.txt", WORKED_RECORD)
        worked_html = make_page(options.replay, "zaznam.txt", worked / "match.html", worked)
        # The endings of a match stopped by an error: no time line, no move, a refused move.
        unfinished = []
        for lines, kind, badge in ((21, "noTime", "prekrocen cas"), (22, "noMove", "bez tahu"),
                                   (23, "moveNotApplied", "neplatny tah")):
            record = worked / f"cut-{lines}.txt"
            write_record(record, WORKED_RECORD[:lines])
            unfinished.append((make_page(options.replay, record.name, worked / f"cut-{lines}.html",
                                         worked), read_record(record), kind, badge))

        match_dir, end_message, played, points = play_long_match(
            options.judge, options.player, options.board, options.moves, work)
        long_turns = read_record(match_dir / "zaznam.txt")
        long_html = make_page(options.replay, "zaznam.txt", match_dir / "match.html", match_dir,
                              board="plocha.txt")
        complete = [t for t in long_turns if t["points"] is not None]
        check(len(complete) == played,
              f"the record holds {len(complete)} scored turns, the judge reports {played}")
        record_total = complete[-1]["total"] if complete else 0
        check(record_total == points,
              f"the record's total is {record_total}, the judge reports {points}")
        check(len(long_turns) >= min(MIN_LONG_MATCH_TURNS, options.moves),
              f"the long match has only {len(long_turns)} turns: {end_message}")

        page = Page(start_browser())
        worked_turns = read_record(worked / "zaznam.txt")
        check_page(page, worked_html, worked_turns, "worked match",
                   artifacts / "replay_worked_match.png", [1, 2])
        for html, turns, kind, badge in unfinished:
            check_unfinished(page, html, turns, kind, badge, f"record cut to {html.stem}")
        page.open(unfinished[-1][0].resolve().as_uri() + "#turn=2")
        page.screenshot(artifacts / "replay_unfinished_match.png")

        # Named as a tournament names it, with text that must stay text, and a link back.
        named_dir = worked / "matches" / "cpp" / "seed-3"
        named_dir.mkdir(parents=True)
        (worked / "leaderboard.html").write_text("<!DOCTYPE html><title>Poradi</title>")
        title = "Zapas cpp<b>&amp; na plose seed-3"
        named_html = make_page(options.replay, worked / "zaznam.txt", named_dir / "zaznam.html",
                               worked, more=["--title", title, "--back-link",
                                             "../../../leaderboard.html"])
        check_named(page, named_html, title, worked / "leaderboard.html", "named page",
                    artifacts / "replay_named_match.png")
        # By hand the page is titled by its record.
        page.open(Path(worked_html).resolve().as_uri())
        plain = page.evaluate("[document.title, !!document.getElementById('back-link')]")
        check(plain == ["Zapas zaznam.txt", False], f"worked match: title and link back {plain}")

        middle = len(long_turns) // 2 + 1
        samples = [middle] + sorted({1, 2, len(long_turns)} - {middle})
        check_page(page, long_html, long_turns, f"long match ({len(long_turns)} turns)",
                   artifacts / "replay_long_match.png", samples)
        # With the board file the page ends on the board after the last move.
        page.open(Path(long_html).resolve().as_uri())
        page.press("End", "End", 35)
        shown = page.evaluate(SHOWN)
        final_board = page.evaluate(
            "JSON.parse(document.getElementById('replay-data').textContent).finalBoard")
        if long_turns[-1]["points"] is not None:
            check(shown["turn"] == "final" and "konecna plocha" in shown["label"],
                  f"long match: the last step is {shown['turn']} ({shown['label']})")
            check(shown["board"] == final_board and shown["moveCells"] == [],
                  f"long match: the final board shows {shown['board']}, not {final_board}")

        first_render, first_paint = first_render_ms(page, long_html)
        step_ms = step_cost_ms(page, min(200, len(long_turns)))
        print(f"long match: {len(long_turns)} turns, {played} played, {points} points "
              f"({end_message})")
        print(f"page size: worked match {Path(worked_html).stat().st_size} bytes, long match "
              f"{Path(long_html).stat().st_size} bytes")
        print(f"headless Chromium, long match page: first render at {first_render:.0f} ms, first "
              f"contentful paint at {first_paint:.0f} ms, one step {step_ms:.2f} ms")
        print(f"screenshots in {artifacts}")
        print("PASS: replay pages render and step correctly")

    return run_test("tessor-browser-", test)


if __name__ == "__main__":
    sys.exit(main())
