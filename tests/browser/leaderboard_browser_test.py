#!/usr/bin/env python3
"""The tournament's leaderboard in a real browser.

Plays a small real tournament with tessor_tournament (the example player, a player that always
answers its first valid move, one that answers an illegal move and one that stops answering after
two turns) in a fresh temporary directory, adds the sandbox's figures to some match folders and
collects again, then opens leaderboard.html in headless Chromium at 1280 x 900 and checks the DOM
through the DevTools protocol: the ranking follows the totals of results.csv (read here, not by the
tool), shows intervals and the paired test, a cell of an illegal move and one of a missing answer
carry their visible marks with a legend, every link resolves to a file and a cell opens the match's
replay page, which names its player and board and links back, the page is no wider than the
screen, also with the sandbox's columns and the widest figures, and the heat map's header stays
in view while it scrolls. A second tournament of 10 players on 100 boards gives the page size and time to render,
printed, never asserted. The screenshots go to the artefacts folder.

Chromium is found and driven by chromium.py (TESSOR_CHROMIUM or PATH); without one the test is
skipped (exit status 77), except under CI=true. Only the standard library is used.
"""

import argparse
import csv
import sys
import time
from pathlib import Path
from urllib.parse import unquote, urlparse

sys.path.insert(0, str(Path(__file__).resolve().parent))
from chromium import Page, check, run, run_test  # noqa: E402

SCREEN_WIDTH = 1280
SANDBOX_RUNS = ["wall_ms=12 cpu_ms=8 peak_kib=10240 exit=0 limit=none",
                "wall_ms=15 cpu_ms=11 peak_kib=30720 exit=0 limit=none",
                "wall_ms=cut short by a full disk"]


def tournament(tool, args, cwd, timeout=600):
    status, stdout, stderr = run([tool] + args, cwd, timeout)
    check(status == 0, f"tessor_tournament {' '.join(args)} failed ({status}):\n{stdout}{stderr}")
    return stdout


def read_totals(results_csv):
    totals, endings = {}, {}
    with open(results_csv, newline="") as f:
        for row in csv.DictReader(f):
            totals[row["player"]] = totals.get(row["player"], 0) + int(row["points"])
            endings[(row["player"], row["board"])] = row["ending"]
    return totals, endings


RANKING = """Array.from(document.querySelectorAll('#ranking tbody tr')).map(tr => ({
  player: tr.dataset.player,
  cells: Array.from(tr.children).map(td => td.textContent.trim())}))"""

MARKED = """(ending => {
  const cell = document.querySelector(`#matches td[data-ending="${ending}"]`);
  if (!cell) return null;
  const mark = cell.querySelector('.mark');
  const box = mark ? mark.getBoundingClientRect() : null;
  const cellBox = cell.getBoundingClientRect();
  return {player: cell.dataset.player, board: cell.dataset.board,
          mark: mark ? mark.textContent : null,
          visible: !!box && box.width > 4 && box.height > 4 &&
                   box.left >= cellBox.left && box.right <= cellBox.right + 0.5,
          link: cell.querySelector('a').getAttribute('href')};
})"""


def check_leaderboard(page, root, artifacts):
    html = root / "leaderboard.html"
    text = html.read_text()
    check("<script" not in text, "the leaderboard holds a script")
    url = html.resolve().as_uri()
    page.load(url)

    totals, endings = read_totals(root / "results.csv")
    ranking = page.evaluate(RANKING)
    check([r["player"] for r in ranking] == sorted(totals, key=lambda p: (-totals[p], p)),
          f"the ranking {[r['player'] for r in ranking]} does not follow the totals {totals}")
    top = ranking[0]["cells"]
    check(top[0] == "1." and top[3] == str(totals[ranking[0]["player"]]),
          f"the first row is {top}")
    check(" az " in top[5] and top[5].replace(",", "").replace(" az ", "").isdigit(),
          f"the first row has no interval: {top[5]}")
    check(top[6].startswith("lepsi, p "), f"the example player is not significantly first: {top}")
    tied = [r for r in ranking if r["cells"][0] == ranking[-1]["cells"][0]]
    check(all(r["cells"][0].endswith(".") for r in ranking), "ranks are not numbered")
    print(f"ranking: {[(r['cells'][0], r['player'], r['cells'][3], r['cells'][6]) for r in ranking]}"
          f" ({len(tied)} sharing the last rank)")

    legend = page.evaluate("document.getElementById('legend').textContent")
    for ending, mark, words in (("illegal_move", "X", "neplatny tah"),
                                ("no_answer", "N", "prikaz nevytvoril soubor vystup.txt")):
        cell = page.evaluate(f"{MARKED}({ending!r})")
        check(cell is not None, f"no cell of a match ended by {ending}")
        check(cell["mark"] == mark and cell["visible"],
              f"the {ending} cell of {cell['player']} on {cell['board']} shows {cell}")
        check(endings[(cell["player"], cell["board"])] == ending,
              f"the cell marked {ending} is {endings[(cell['player'], cell['board'])]} in the CSV")
        check(f"{mark} {words}" in legend, f"the legend lacks {mark}: {legend}")
    plain = page.evaluate("""Array.from(document.querySelectorAll(
        '#matches td[data-ending="moves_used_up"]')).filter(td => td.querySelector('.mark')).length""")
    check(plain == 0, f"{plain} cells of matches that used up their moves carry a mark")

    # Every link leads to a file of the tournament's folder; the cells to replay pages.
    links = page.evaluate("Array.from(document.querySelectorAll('a')).map(a => a.href)")
    check(len(links) > len(endings), f"only {len(links)} links for {len(endings)} matches")
    for link in links:
        target = Path(unquote(urlparse(link).path))
        check(target.is_file(), f"the link {link} leads nowhere")
    cells = page.evaluate("Array.from(document.querySelectorAll('#matches td a'))"
                          ".map(a => a.getAttribute('href'))")
    check(cells and all(c.endswith("/zaznam.html") for c in cells),
          f"cells that do not link a replay page: {[c for c in cells if not c.endswith('.html')]}")

    width = page.evaluate("document.documentElement.scrollWidth")
    check(width <= SCREEN_WIDTH, f"the page is {width} px wide on a {SCREEN_WIDTH} px screen")
    # The header row of the heat map stays at the top of its box while the boards scroll.
    scrolled = page.evaluate("""(() => {
      const box = document.querySelector('.heat');
      box.scrollTop = 10000;
      const head = box.querySelector('thead th');
      const result = {scrollTop: box.scrollTop, head: head.getBoundingClientRect().top,
                      top: box.getBoundingClientRect().top,
                      boardColumn: getComputedStyle(box.querySelector('tbody th')).position};
      box.scrollTop = 0;
      return result;
    })()""")
    check(scrolled["scrollTop"] > 0, f"the heat map does not scroll within its box: {scrolled}")
    check(abs(scrolled["head"] - scrolled["top"]) <= 2 and scrolled["boardColumn"] == "sticky",
          f"the heat map's headers do not stay in view: {scrolled}")
    problems = page.problems()
    check(not problems, "; ".join(problems))
    page.screenshot(artifacts / "leaderboard.png")

    # A cell opens the replay page of its match, which renders.
    cell = page.evaluate(f"{MARKED}('no_answer')")
    page.click(f'#matches td[data-player="{cell["player"]}"][data-board="{cell["board"]}"] a')
    page.wait_for("location.href.endsWith('/zaznam.html') && "
                  "document.documentElement.dataset.ready === 'yes'", "the replay page")
    shown = page.evaluate("location.pathname")
    check(shown.endswith(f"/matches/{cell['player']}/{cell['board']}/zaznam.html"),
          f"the cell opened {shown}")
    # The replay page may already have put the turn into its fragment.
    page.opened.add(page.evaluate("location.href").split("#", 1)[0])
    # It says which match it shows, and leads back to the leaderboard.
    named = page.evaluate("[document.title, document.querySelector('h1').textContent]")
    expected = f"Zapas {cell['player']} na plose {cell['board']}"
    check(named == [expected, expected], f"the replay page is titled and headed {named}")
    page.screenshot(artifacts / "replay_from_leaderboard.png")
    page.click("#back-link")
    page.wait_for(f"location.href === {url!r}", "the leaderboard, from the replay page")
    problems = page.problems()
    check(not problems, "; ".join(problems))


FIT = """(() => {
  const root = document.documentElement;
  return {scrollWidth: root.scrollWidth, clientWidth: root.clientWidth,
          cut: Array.from(document.querySelectorAll('#ranking thead th')).filter(th => {
            const box = th.getBoundingClientRect();
            return box.left < 0 || box.right > root.clientWidth || th.scrollWidth > th.clientWidth;
          }).map(th => th.textContent)};
})()"""

# The first row of the ranking filled with the widest text each of its cells can hold.
WIDEST_ROW = """(() => {
  const marks = Array.from(document.querySelectorAll('#legend .mark')).map(m => m.outerHTML);
  const widest = ['999.', 'hrac-' + 'w'.repeat(59), '99999', '99999999', '9999,99',
                  '9999,9 az 9999,9', 'neprukazne, p = 0,999',
                  marks.map(m => m + '&nbsp;99999').join(' '), '4999 ms', '4999 ms',
                  '99999,9 MiB', '99999,99 s'];
  const cells = document.querySelector('#ranking tbody tr').children;
  widest.forEach((html, i) => { cells[i].innerHTML = html; });
})()"""


def check_fits(page, context):
    fit = page.evaluate(FIT)
    check(fit["scrollWidth"] <= fit["clientWidth"],
          f"{context} the page is {fit['scrollWidth']} px wide in a window of "
          f"{fit['clientWidth']} px")
    check(not fit["cut"], f"{context} headers are cut off at {SCREEN_WIDTH} px: {fit['cut']}")


def check_sandbox_figures(page, tool, root, artifacts):
    """The sandbox's figures of some matches (written here, as tessor_sandbox --meta writes them)
    appear in the ranking after --collect: the largest peak memory and the sum of CPU time."""
    boxed = sorted((root / "matches" / "cpp").iterdir())[:2]
    for folder in boxed:
        (folder / "sandbox-meta.txt").write_text("\n".join(SANDBOX_RUNS) + "\n")
    tournament(tool, ["--collect", "-o", str(root)], root.parent)
    page.load((root / "leaderboard.html").resolve().as_uri())
    heads = page.evaluate("Array.from(document.querySelectorAll('#ranking thead th'))"
                          ".map(th => th.textContent)")
    check(heads[-2:] == ["Pamet skupiny (max)", "Cas CPU"], f"no sandbox columns: {heads}")
    memory_title = page.evaluate("document.querySelectorAll('#ranking thead th')[%d].title"
                                 % (len(heads) - 2))
    check("skupiny" in memory_title and "rezidentni" in memory_title,
          f"the memory column does not say what it measures: {memory_title!r}")
    row = page.evaluate(RANKING + ".find(r => r.player === 'cpp').cells")
    check(row[-2:] == ["30,0 MiB", "0,04 s"], f"cpp's sandbox figures are {row[-2:]}")
    other = page.evaluate(RANKING + ".find(r => r.player === 'illegal').cells")
    check(other[-2:] == ["-", "-"], f"a player without figures shows {other[-2:]}")
    markdown = (root / "leaderboard.md").read_text()
    check("| 30,0 MiB | 0,04 s |" in markdown, "the Markdown lacks the sandbox figures")

    # With the sandbox's columns the ranking still fits the screen: no horizontal scroll, and
    # every header shown whole within the window; then the same with the widest text each cell
    # can hold (a name of 64 characters, every mark of an ending, the slowest times).
    check_fits(page, "with the sandbox's columns")
    page.screenshot(artifacts / "leaderboard_sandbox.png")
    page.evaluate(WIDEST_ROW)
    check_fits(page, "with the widest figures")
    page.screenshot(artifacts / "leaderboard_sandbox_widest.png")


def measure_large(page, tool, judge, players, work, artifacts):
    """10 players on 100 boards: the page's size and how long Chromium takes to show it."""
    root = work / "large"
    args = []
    for i in range(10):
        args += ["--player", f"player-{i:02d}={players[i % len(players)]}"]
    args += ["--seeds", "1-100", "--moves", "3", "-o", str(root), "--judge", judge,
             "--no-replays", "--no-preflight"]
    started = time.monotonic()
    tournament(tool, args, work)
    played_s = time.monotonic() - started
    html = root / "leaderboard.html"
    url = html.resolve().as_uri()
    page.load(url)
    page.wait_for("performance.getEntriesByName('first-contentful-paint').length > 0",
                  "the first paint")
    paint, loaded = page.evaluate("""[
      performance.getEntriesByName('first-contentful-paint')[0].startTime,
      performance.getEntriesByType('navigation')[0].loadEventEnd]""")
    width = page.evaluate("document.documentElement.scrollWidth")
    check(width <= SCREEN_WIDTH, f"10 players: the page is {width} px wide")
    cells = page.evaluate("document.querySelectorAll('#matches td').length")
    check(cells == 1000, f"10 players on 100 boards: {cells} cells")
    page.screenshot(artifacts / "leaderboard_10x100.png")
    print(f"10 players on 100 boards (played in {played_s:.1f} s): leaderboard.html "
          f"{html.stat().st_size} bytes, leaderboard.md {(root / 'leaderboard.md').stat().st_size}"
          f" bytes; headless Chromium: first contentful paint at {paint:.0f} ms, load event end at "
          f"{loaded:.0f} ms, width {width} px")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tournament", required=True, help="the tessor_tournament program")
    parser.add_argument("--judge", required=True, help="the tessor_judge program")
    parser.add_argument("--player", required=True, help="the example player program")
    parser.add_argument("--first-move", required=True, help="a player of its first valid move")
    parser.add_argument("--artifacts", required=True, help="where screenshots go")
    options = parser.parse_args()
    for name in ("tournament", "judge", "player", "first_move", "artifacts"):
        setattr(options, name, str(Path(getattr(options, name)).resolve()))

    artifacts = Path(options.artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)

    def test(work, start_browser):
        quitter = work / "quitter.sh"
        # Plays two turns with the example player, then writes no answer: a "no answer" ending.
        quitter.write_text("#!/bin/sh\nn=$(cat turns 2>/dev/null || echo 0)\n"
                           "echo $((n + 1)) > turns\n"
                           f"[ \"$n\" -lt 2 ] && exec '{options.player}'\nexit 0\n")
        quitter.chmod(0o755)
        root = work / "turnaj"
        out = tournament(options.tournament, [
            "--player", f"cpp={options.player}", "--player", f"first={options.first_move}",
            "--player", "illegal=echo 1 1 1 1 > vystup.txt", "--player", f"quitter={quitter}",
            "--seeds", "1-30", "--moves", "20", "-o", str(root), "--judge", options.judge], work)
        check("Zkouska hracu" in out, f"no pre-flight before the matches:\n{out}")

        page = Page(start_browser(), SCREEN_WIDTH, 900)
        check_leaderboard(page, root, artifacts)
        check_sandbox_figures(page, options.tournament, root, artifacts)
        measure_large(page, options.tournament, options.judge, [options.player, options.first_move],
                      work, artifacts)
        print(f"screenshots in {artifacts}: leaderboard.png, leaderboard_sandbox.png, "
              "leaderboard_10x100.png")
        print("PASS: the leaderboard renders, links and fits the screen")

    return run_test("tessor-leaderboard-", test)


if __name__ == "__main__":
    sys.exit(main())
