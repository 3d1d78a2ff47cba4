"""The page's polling in the real window: started for the tray, the window makes no command call
while hidden; shown, it reads the snapshot at once and then every 2500 ms; hidden again, it stops.
The shell prints each command the page sends when QUORREL_LOG_COMMANDS is set.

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


def commands(app):
    """The (name, monotonic ms) of every command the page has sent so far."""
    found = []
    for line in app.stderr().splitlines():
        match = COMMAND.match(line)
        if match:
            found.append((match.group(1), int(match.group(2))))
    return found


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

            activate_action("close", "/com/brisvane/quorrel/window/1")
            wait_until(lambda: not visible_windows(), what="the window to hide")
            time.sleep(1)  # an answer that was on its way when the window hid
            before = len(commands(app))
            time.sleep(4 * INTERVAL_MS / 1000)
            self.assertEqual(commands(app)[before:], [], "the window called the engine after it was hidden")

            activate_action("open")
            wait_until(lambda: len(commands(app)) > before, 10, what="a read when the window is shown again")
            self.assertEqual(commands(app)[before][0], "get_snapshot")


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    del sys.argv[1:]  # the artifact folder: this driver leaves none
    unittest.main(verbosity=2)
