"""The main window when the web process that shows its page ends under it: a real second process
kills that WebKitWebProcess, as a crash would. The window says so on standard error and loads the
page again, at once while shown or when next shown; the third loss within a minute gives up with
an error dialog.

    scripts/desktop-session python3 tests/desktop/window_test.py BUILD/src/quorrel [ARTIFACT_DIR]
"""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Quorrel, activate_action, visible_windows, wait_until  # noqa: E402

EXECUTABLE = None
LOST = "Quorrel's window lost its page: the web process crashed. "
RELOADED = LOST + "Loading the page again."
WHEN_SHOWN = LOST + "The page loads again when the window is shown."
GAVE_UP = LOST + "It was lost 3 times within a minute, so it is not loaded again. Quit Quorrel and start it again."
PAGE = re.compile(r"^quorrel: asset /index\.html at \d+ ms$")
SNAPSHOT = re.compile(r"^quorrel: command get_snapshot at \d+ ms$")


def web_processes(pid):
    """The WebKitWebProcess children of the process `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and name.startswith("WebKitWebProces"):  # the kernel keeps 15 bytes
            found.append(int(entry))
    return found


class PageLossTest(unittest.TestCase):
    def start(self):
        app = Quorrel(EXECUTABLE, env={"QUORREL_LOG_COMMANDS": "1"})
        self.addCleanup(app.close)
        app.wait_ready()
        wait_until(visible_windows, what="the main window to be shown")
        return app

    def lines(self, app):
        return app.stderr().splitlines()

    def kill_page(self, app, loaded_after=0):
        """Kills the window's web process once it has asked for the page after line `loaded_after`
        of standard error; returns how many lines there were before the kill. (A web process that
        dies while WebKit still launches it takes the whole program with it: WebKit's own
        "readPIDFromPeer" error.)"""
        self.wait_line(app, loaded_after, PAGE, "the page to load")
        [process] = wait_until(lambda: web_processes(app.process.pid), 60, what="the page's web process")
        before = len(self.lines(app))
        os.kill(process, signal.SIGKILL)
        wait_until(lambda: process not in web_processes(app.process.pid), 10, what="the web process to end")
        return before

    def wait_line(self, app, after, expected, what):
        """Waits for a line matching `expected` (a string or a pattern) among the lines after `after`."""
        def found():
            for line in self.lines(app)[after:]:
                if line == expected if isinstance(expected, str) else expected.match(line):
                    return True
            return False
        wait_until(found, 60, what=what)

    def test_a_lost_page_is_loaded_again_at_once_or_when_the_window_is_next_shown(self):
        app = self.start()
        before = self.kill_page(app)
        self.wait_line(app, before, RELOADED, "the window to say it loads the page again")
        self.wait_line(app, before, PAGE, "the page to load again")
        if os.environ.get("QUORREL_TEST_UI") == "1":  # the web UI polls; the shell's test site does not
            self.wait_line(app, before, SNAPSHOT, "the page to read the snapshot again")

        activate_action("close", "/com/brisvane/quorrel/window/1")
        wait_until(lambda: not visible_windows(), what="the window to hide")
        before = self.kill_page(app, before)
        self.wait_line(app, before, WHEN_SHOWN, "the window to say the page loads when shown")
        time.sleep(3)
        self.assertEqual(web_processes(app.process.pid), [], "a hidden window started a web process")
        self.assertFalse(any(PAGE.match(line) for line in self.lines(app)[before:]), "a hidden window loaded its page")

        shown = len(self.lines(app))
        activate_action("open")
        wait_until(visible_windows, what="the main window to be shown again")
        self.wait_line(app, shown, PAGE, "the page to load once the window is shown")
        self.assertNotIn("Quorrel could not", app.stderr())

    def test_a_page_lost_three_times_within_a_minute_is_not_loaded_again(self):
        app = self.start()
        started = time.monotonic()
        before = 0
        for _ in range(2):
            before = self.kill_page(app, before)
            self.wait_line(app, before, RELOADED, "the window to say it loads the page again")
        before = self.kill_page(app, before)
        self.assertLess(time.monotonic() - started, 60, "the three losses took more than a minute")
        self.wait_line(app, before, GAVE_UP, "the window to give up on its page")
        # The error dialog beside the main window, both titled "Quorrel".
        wait_until(lambda: len(visible_windows()) == 2, what="the error dialog")
        time.sleep(3)
        self.assertEqual(web_processes(app.process.pid), [], "the page was loaded again")
        activate_action("quit")
        self.assertEqual(app.wait(), 0, app.stderr())


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    del sys.argv[1:]  # the artifact folder: this driver leaves none
    unittest.main(verbosity=2)
