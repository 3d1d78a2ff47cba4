"""The page's polling in the real window: started for the tray, the window makes no command call
while hidden; shown, it reads the snapshot at once and then every 2500 ms, and a snapshot that has
not changed comes back as the shell's small "unchanged" answer; hidden again, it stops; shown again,
it reads at once. The shell prints each command the page sends, and each snapshot answer, when
QUORREL_LOG_COMMANDS is set.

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
ANSWER = re.compile(r"^quorrel: answer get_snapshot (changed|unchanged) at \d+ ms$")
# From the request to show the window to the page's first read: the page reads at once, so this is
# the time to map the window and tell the page, with room for the sanitizers; a read that waits for
# the poll's next tick comes up to 2500 ms later.
SHOWN_TO_READ_MS = 1500


def commands(app):
    """The (name, monotonic ms) of every command the page has sent so far."""
    found = []
    for line in app.stderr().splitlines():
        match = COMMAND.match(line)
        if match:
            found.append((match.group(1), int(match.group(2))))
    return found


def answers(app):
    """The kind of every snapshot answer the shell has given the page so far."""
    return [m.group(1) for m in map(ANSWER.match, app.stderr().splitlines()) if m]


@unittest.skipUnless(os.environ.get("QUORREL_TEST_UI") == "1",
                     "the program embeds the shell's test site, not the web UI")
class PollingTest(unittest.TestCase):
    def test_hidden_window_is_silent_and_shown_window_polls_every_2500_ms(self):
        with Quorrel(EXECUTABLE, "--background", env={"QUORREL_LOG_COMMANDS": "1"}) as app:
            app.wait_ready()
            time.sleep(HIDDEN_SECONDS)
            self.assertEqual(commands(app), [], "the hidden window called the engine")

            activate_action("open")
            wait_until(visible_windows, what="the main window to be shown")
            def reads():
                return [at for name, at in commands(app) if name == "get_snapshot"]
            wait_until(lambda: len(reads()) >= 5, 60, what="five snapshot reads")
            self.assertEqual({name for name, _ in commands(app)}, {"get_snapshot"})
            # The first gap is left out: the first answer arrives while the page draws its first view,
            # which under the sanitizers can hold up the next tick.
            gaps = [later - earlier for earlier, later in zip(reads()[1:5], reads()[2:5])]
            for gap in gaps:
                self.assertAlmostEqual(gap, INTERVAL_MS, delta=500, msg=f"gaps between reads: {gaps}")
            # Nothing changes in an idle empty profile once the engine's first pass is in: after the
            # first text, the reads come back unchanged (the first pass may change one of them).
            kinds = answers(app)
            self.assertEqual(kinds[0], "changed", kinds)
            self.assertGreaterEqual(kinds[1:].count("unchanged"), len(kinds) - 3, kinds)

            activate_action("close", "/com/brisvane/quorrel/window/1")
            wait_until(lambda: not visible_windows(), what="the window to hide")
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
