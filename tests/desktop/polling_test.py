"""The page's polling in the real window: started for the tray, the window makes no command call
while hidden; shown, it reads the snapshot at once; while nothing changes the shell keeps the
polling's next read instead of the page asking every 2500 ms, and answers it within a look (2500 ms)
once something changes (here: watching paused from the tray); hidden, the kept read is answered at
once and the page stops; shown again, it reads at once. The shell prints each command the page
sends, and each snapshot answer, when QUORREL_LOG_COMMANDS is set.

    scripts/desktop-session python3 tests/desktop/polling_test.py BUILD/src/quorrel [ARTIFACT_DIR]

Runs only when the program embeds the web UI (QUORREL_TEST_UI=1, set by the build); the shell's
small test site does not poll.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Quorrel, activate_action, visible_windows, wait_until  # noqa: E402

EXECUTABLE = None
INTERVAL_MS = 2500
HIDDEN_SECONDS = 30
COMMAND = re.compile(r"^quorrel: command (\S+) at (\d+) ms$")
ANSWER = re.compile(r"^quorrel: answer get_snapshot (changed|unchanged) at (\d+) ms$")
# From the request to show the window to the page's first read: the page reads at once, so this is
# the time to map the window and tell the page, with room for the sanitizers; a read that waits for
# the poll's next tick comes up to 2500 ms later.
SHOWN_TO_READ_MS = 1500
# From a change to the answer of the kept read: the shell's next look, at most one interval away,
# and the time to build the snapshot and hand it over, with room for the sanitizers.
CHANGE_TO_ANSWER_MS = INTERVAL_MS + 1500


def commands(app):
    """The (name, monotonic ms) of every command the page has sent so far."""
    found = []
    for line in app.stderr().splitlines():
        match = COMMAND.match(line)
        if match:
            found.append((match.group(1), int(match.group(2))))
    return found


def answers(app):
    """The (kind, monotonic ms) of every snapshot answer the shell has given the page so far."""
    return [(m.group(1), int(m.group(2))) for m in map(ANSWER.match, app.stderr().splitlines()) if m]


@unittest.skipUnless(os.environ.get("QUORREL_TEST_UI") == "1",
                     "the program embeds the shell's test site, not the web UI")
class PollingTest(unittest.TestCase):
    def test_hidden_window_is_silent_and_an_idle_shown_window_is_answered_only_when_something_changes(self):
        with Quorrel(EXECUTABLE, "--background", env={"QUORREL_LOG_COMMANDS": "1"}) as app:
            app.wait_ready()
            time.sleep(HIDDEN_SECONDS)
            self.assertEqual(commands(app), [], "the hidden window called the engine")

            activate_action("open")
            wait_until(visible_windows, what="the main window to be shown")
            def reads():
                return [at for name, at in commands(app) if name == "get_snapshot"]
            # The first read is answered with the text. After that a read that would bring the same
            # snapshot is kept by the shell, so an idle page sends a read only after an answer, and no
            # answer is "unchanged" before the longest hold (65 s); a page polling every 2500 ms would
            # have had four.
            wait_until(lambda: answers(app), 60, what="the first snapshot answer")
            self.assertEqual(answers(app)[0][0], "changed", answers(app))
            window_start = time.monotonic() * 1000
            time.sleep(4 * INTERVAL_MS / 1000)
            sent = [at for at in reads() if at > window_start]
            given = [(kind, at) for kind, at in answers(app) if at > window_start]
            self.assertEqual({name for name, _ in commands(app)}, {"get_snapshot"})
            self.assertNotIn("unchanged", [kind for kind, _ in given], answers(app))
            self.assertLessEqual(len(sent), len(given) + 1, f"reads at {reads()}, answers {answers(app)}")

            # A change made elsewhere reaches the page through the kept read, without a new one.
            given = len(answers(app))
            paused_at = time.monotonic() * 1000
            activate_action("toggle-pause")
            wait_until(lambda: len(answers(app)) > given, 10, what="the kept read to be answered")
            kind, at = answers(app)[given]
            self.assertEqual(kind, "changed")
            self.assertLess(at - paused_at, CHANGE_TO_ANSWER_MS, f"the change reached the page {at - paused_at:.0f} ms "
                            "after it was made")
            activate_action("toggle-pause")  # resumes
            wait_until(lambda: len(answers(app)) > given + 1, 10, what="the resumed state to reach the page")

            # Hidden, the page's kept read is answered at once: no answer wakes it later.
            wait_until(lambda: len(reads()) == len(answers(app)) + 1, 10, what="the page's next read")
            given = len(answers(app))
            activate_action("close", "/com/brisvane/quorrel/window/1")
            wait_until(lambda: not visible_windows(), what="the window to hide")
            wait_until(lambda: len(answers(app)) > given, 5, what="the kept read to be answered when the window hid")
            time.sleep(1)  # an answer that was on its way when the window hid
            before = len(commands(app))
            time.sleep(4 * INTERVAL_MS / 1000)
            self.assertEqual(commands(app)[before:], [], "the window called the engine after it was hidden")

            for attempt in range(2):
                asked = time.monotonic() * 1000
                activate_action("open")
                wait_until(lambda: len(commands(app)) > before, 10, what="a read when the window is shown again")
                name, at = commands(app)[before]
                self.assertEqual(name, "get_snapshot")
                self.assertLess(at - asked, SHOWN_TO_READ_MS, f"shown again (time {attempt + 1}), the first read "
                                f"came {at - asked:.0f} ms after the window was asked for")
                activate_action("close", "/com/brisvane/quorrel/window/1")
                wait_until(lambda: not visible_windows(), what="the window to hide")
                time.sleep(1)
                before = len(commands(app))


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    del sys.argv[1:]  # the artifact folder: this driver leaves none
    unittest.main(verbosity=2)
