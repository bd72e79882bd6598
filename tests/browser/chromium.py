"""What the browser tests share: headless Chromium driven over its DevTools pipe, the page of a
tab, running a program, and the frame of a test that needs a browser (found, or skipped with exit
status 77 except under CI=true, where a missing browser is a failure).

Chromium is found in TESSOR_CHROMIUM or on PATH (chromium, chromium-browser). Only the standard
library is used.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

SKIP = 77

# The fixtures of the C++ tests, the browser tests and the Windows suite: the worked match.
FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def fixture_lines(name):
    """The lines of a fixture file, without their CR LF."""
    text = (FIXTURES / name).read_bytes().decode("ascii")
    check(text.endswith("\r\n"), f"fixture {name} does not end with CR LF")
    return text[:-2].split("\r\n")


def run(args, cwd, timeout=600):
    result = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=timeout)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(
        errors="replace")


def find_browser():
    configured = os.environ.get("TESSOR_CHROMIUM")
    if configured:
        found = shutil.which(configured)
        if not found:
            raise Failure(f"TESSOR_CHROMIUM is {configured!r}, which is not an executable")
        return found
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """Headless Chromium driven over --remote-debugging-pipe: Chromium reads commands from its file
    descriptor 3 and writes answers and events to 4, each message JSON ended by a NUL byte."""

    def __init__(self, executable, work_dir):
        profile = Path(work_dir) / "profile"
        profile.mkdir()
        self.log_path = Path(work_dir) / "chromium.log"
        args = [executable, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-quic", "--hide-scrollbars", f"--user-data-dir={profile}",
                "--remote-debugging-pipe", "about:blank"]
        # Chromium refuses to start as root with its sandbox; users are not root, and get it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()

        def place_pipes():
            # dup first: a pipe end may already sit on 3 or 4, where dup2 onto itself would keep
            # its close-on-exec flag.
            read_end, write_end = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log,
                                            preexec_fn=place_pipes, close_fds=False)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("Chromium did not answer in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if ready:
                chunk = os.read(self._from_browser, 1 << 16)
                if not chunk:
                    raise Failure("Chromium closed the DevTools pipe\n" + self.log_tail())
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise Failure(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def drain_events(self):
        """Takes in the events that arrived while nothing was asked."""
        while select.select([self._from_browser], [], [], 0)[0] or b"\0" in self._buffer:
            self.events.append(self._read_message(time.monotonic() + 5))

    def log_tail(self):
        try:
            # Without a session bus Chromium logs D-Bus failures by the dozen; they mean nothing.
            lines = [line for line in self.log_path.read_text(errors="replace").splitlines()
                     if "dbus" not in line]
            return "\n".join(lines[-20:])
        except OSError:
            return ""

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except Failure:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)


class Page:
    def __init__(self, browser, width=1280, height=900):
        self.browser = browser
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.call("Target.attachToTarget",
                                    {"targetId": target, "flatten": True})["sessionId"]
        self.opened = set()
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.call(f"{domain}.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def call(self, method, params=None, timeout=30):
        return self.browser.call(method, params, self.session, timeout)

    def open(self, url):
        """Loads url afresh and waits until the page script has rendered. The detour through an
        empty page makes even a change of the fragment alone load the page anew, and tells the
        new document from the one before."""
        self.call("Page.navigate", {"url": "about:blank"})
        self.wait_for("location.href === 'about:blank'", "the empty page")
        page_url = url.split("#", 1)[0]
        self.opened.add(page_url)
        self.call("Page.navigate", {"url": url})
        try:
            self.wait_for(f"location.href.split('#')[0] === {json.dumps(page_url)} && "
                          "document.documentElement.dataset.ready === 'yes'", "the page to render")
        except Failure as failure:
            raise Failure(f"{failure} at {url}: " + "; ".join(self.problems())) from None

    def load(self, url):
        """Loads url afresh and waits until it has loaded, for a page without a script of its own
        to wait for."""
        self.call("Page.navigate", {"url": "about:blank"})
        self.wait_for("location.href === 'about:blank'", "the empty page")
        self.opened.add(url.split("#", 1)[0])
        self.call("Page.navigate", {"url": url})
        self.wait_for(f"location.href === {url!r} && document.readyState === 'complete'",
                      f"{url} to load")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise Failure(f"script error in {expression!r}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # While a document is being replaced, evaluating in it can fail; that is "not yet".
            result = self.call("Runtime.evaluate", {"expression": expression,
                                                    "returnByValue": True})
            if "exceptionDetails" not in result and result["result"].get("value"):
                return
            time.sleep(0.05)
        raise Failure(f"timed out waiting for {what}")

    def press(self, key, code, key_code):
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code,
                                                 "windowsVirtualKeyCode": key_code})

    def type_text(self, text):
        self.call("Input.insertText", {"text": text})

    def click(self, selector):
        box = self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                            ".getBoundingClientRect(); return [r.x + r.width / 2,"
                            " r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
        Path(path).write_bytes(base64.b64decode(data["data"]))

    def problems(self):
        """Script errors, console errors and requests for anything but the pages themselves, since
        the last look."""
        self.browser.drain_events()
        found = []
        events, self.browser.events = self.browser.events, []
        for event in events:
            if event.get("sessionId") != self.session:
                continue
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(f"script exception: {params['exceptionDetails']}")
            elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                found.append(f"console error: {params.get('args')}")
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                found.append(f"browser error: {params['entry'].get('text')}")
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"].split("#", 1)[0]
                if url not in self.opened and not url.startswith("about:"):
                    found.append(f"the page requested {url}")
        return found


def run_test(work_prefix, body):
    """Runs body(work, start_browser) in a fresh temporary folder, where start_browser() starts
    Chromium (closed afterwards); returns the exit status: 0, 1 on a Failure, SKIP without a
    browser."""
    try:
        browser_path = find_browser()
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    if browser_path is None:
        reason = "no Chromium: set TESSOR_CHROMIUM or put chromium on PATH (Debian: chromium)"
        if os.environ.get("CI") == "true":
            print(f"FAIL: {reason}; under CI the browser test must run")
            return 1
        print(f"SKIP: {reason}")
        return SKIP

    work = Path(tempfile.mkdtemp(prefix=work_prefix))
    started = []

    def start_browser():
        started.append(Browser(browser_path, work))
        return started[-1]

    try:
        body(work, start_browser)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        for browser in started:
            print(browser.log_tail())
        return 1
    finally:
        for browser in started:
            browser.close()
        shutil.rmtree(work, ignore_errors=True)
