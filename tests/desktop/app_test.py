"""The real quorrel under Xvfb and a session bus: start-up, the window, the single-instance
hand-over, the exit paths and the start-up failures.

    scripts/desktop-session python3 tests/desktop/app_test.py BUILD/src/quorrel [ARTIFACT_DIR]
"""

import os
import signal
import sqlite3
import sys
import shutil
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Quorrel, activate_action, bus_name_owned, visible_windows, wait_until  # noqa: E402

EXECUTABLE = None


def window_shown():
    return wait_until(visible_windows, what="the main window to be shown")


def stays_hidden(seconds=1.5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if visible_windows():
            return False
        time.sleep(0.1)
    return True


def clean_exit(test, app):
    """The process ended with 0 after the engine stopped: nothing reported and the database closed."""
    test.assertEqual(app.wait(), 0, app.stderr())
    test.assertNotIn("Quorrel", app.stderr())
    # SQLite removes the write-ahead log when the last connection closes cleanly.
    test.assertFalse(os.path.exists(app.database + "-wal"), "the database was not closed")


class AppTest(unittest.TestCase):
    def test_starts_with_its_window_and_quits_with_zero(self):
        with Quorrel(EXECUTABLE) as app:
            app.wait_ready()
            window_shown()
            self.assertTrue(bus_name_owned())
            activate_action("quit")
            clean_exit(self, app)

    def test_background_stays_hidden_until_opened_and_close_hides_again(self):
        with Quorrel(EXECUTABLE, "--background") as app:
            app.wait_ready()
            self.assertTrue(stays_hidden(), "--background showed the window")
            activate_action("open")
            window_shown()
            # The close request (the window's own "close" action) only hides it.
            activate_action("close", "/com/brisvane/quorrel/window/1")
            wait_until(lambda: not visible_windows(), what="the window to hide")
            self.assertIsNone(app.process.poll())
            activate_action("open")
            self.assertEqual(len(window_shown()), 1)

    def test_second_launch_hands_over_and_ends_with_zero(self):
        with Quorrel(EXECUTABLE, "--background") as first:
            first.wait_ready()
            # A second launch with --background leaves the hidden window hidden.
            with Quorrel(EXECUTABLE, "--background", profile=first.profile, primary=False) as second:
                self.assertEqual(second.wait(15), 0, second.stderr())
            self.assertTrue(stays_hidden(), "a background launch showed the window")
            with Quorrel(EXECUTABLE, "some", "arguments", profile=first.profile, primary=False) as third:
                self.assertEqual(third.wait(15), 0, third.stderr())
                self.assertEqual(third.stderr(), "")
            self.assertEqual(len(window_shown()), 1)
            self.assertIsNone(first.process.poll())

    def test_system_quit_signals_end_with_zero_after_the_engine_stopped(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), Quorrel(EXECUTABLE, "--background") as app:
                app.wait_ready()
                time.sleep(0.5)  # let the worker make its first pass
                app.signal(number)
                clean_exit(self, app)

    def test_without_a_session_bus_it_starts_normally(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
        with Quorrel(EXECUTABLE, "--background", env=env) as app:
            app.wait_ready()
            time.sleep(0.5)
            self.assertIsNone(app.process.poll(), app.stderr())
            app.signal(signal.SIGTERM)
            clean_exit(self, app)

    def test_a_profile_path_that_is_not_absolute_ends_with_101(self):
        for value in ("relative/profile", "~/profile", ""):
            with self.subTest(profile=value), Quorrel(EXECUTABLE, profile=value) as app:
                self.assertEqual(app.wait(), 101, app.stderr())
                lines = app.stderr().splitlines()
                self.assertIn("The profile directory must be absolute.", "\n".join(lines))
                self.assertEqual([line for line in lines if "Quorrel" in line],
                                 ["Quorrel could not be set up: The profile directory must be absolute."])
                # Nothing was created for it.
                self.assertEqual(os.listdir(app.scratch), ["stderr.txt"])

    def test_a_profile_that_cannot_be_opened_ends_with_101_untouched(self):
        with tempfile.TemporaryDirectory() as profile:
            database = os.path.join(profile, "quorrel.sqlite3")
            with open(database, "wb") as broken:
                broken.write(b"not a database, and left as it is")
            with Quorrel(EXECUTABLE, "--background", profile=profile) as app:
                self.assertEqual(app.wait(), 101, app.stderr())
                self.assertEqual(app.stderr().splitlines()[-1],
                                 f"Quorrel could not be set up: Cannot use the profile database {database} (it was "
                                 "left as it is; close any other program that has it open, or move it aside to "
                                 "start with an empty profile): file is not a database")
            with open(database, "rb") as kept:
                self.assertEqual(kept.read(), b"not a database, and left as it is")
            # Only the lock that keeps a second process off the profile was added.
            self.assertEqual(sorted(os.listdir(profile)), ["quorrel.lock", "quorrel.sqlite3"])

    def test_one_engine_per_profile_whatever_the_bus(self):
        with Quorrel(EXECUTABLE, "--background") as first:
            first.wait_ready()
            # On another bus the single-instance guard cannot see the first; the profile's lock does.
            other_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
            with Quorrel(EXECUTABLE, "--background", profile=first.profile, env=other_bus, primary=False) as second:
                self.assertEqual(second.wait(), 101, second.stderr())
                self.assertEqual(second.stderr().splitlines()[-1],
                                 f"Quorrel could not be set up: Quorrel is already running with the profile "
                                 f"{first.profile}. Quit it (its tray menu: \"Quit Quorrel (stops rules)\"), or wait "
                                 "until it has ended, then start Quorrel again.")
            self.assertIsNone(first.process.poll())

    def test_quit_does_not_wait_for_a_commands_work_on_the_pool(self):
        with Quorrel(EXECUTABLE, "--background") as app:
            app.wait_ready()
            time.sleep(0.5)
            # Another program's write lock holds each pause toggle's write, on the pool, for the
            # store's 5 s busy timeout, and each toggle waits for the one before it under the run
            # lock: four of them are 20 s of pool work. The worker, with no folders, waits for none.
            holder = sqlite3.connect(app.database, isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            try:
                for _ in range(4):
                    activate_action("toggle-pause")
                time.sleep(0.5)
                activate_action("quit")
                self.assertEqual(app.wait(12), 0, app.stderr())
            finally:
                holder.close()
            self.assertNotIn("Quorrel", app.stderr())

    def test_launches_by_the_bus_or_without_a_display_reach_the_running_instance(self):
        # D-Bus activation starts the program with GLib's service option: a background start.
        with Quorrel(EXECUTABLE, "--gapplication-service") as first:
            first.wait_ready()
            self.assertTrue(stays_hidden(), "a service start showed the window")
            with Quorrel(EXECUTABLE, "--gapplication-service", profile=first.profile, primary=False) as again:
                self.assertEqual(again.wait(15), 0, again.stderr())
            self.assertTrue(stays_hidden(), "a second service start showed the window")
            # From ssh or cron: no display, and none needed to hand over.
            with Quorrel(EXECUTABLE, profile=first.profile, env={"DISPLAY": None}, primary=False) as remote:
                self.assertEqual(remote.wait(15), 0, remote.stderr())
                self.assertEqual(remote.stderr(), "")
            self.assertEqual(len(window_shown()), 1)
            self.assertIsNone(first.process.poll())
        # With no instance to take it over, a launch without a display says why it cannot start.
        with Quorrel(EXECUTABLE, env={"DISPLAY": None}) as alone:
            self.assertEqual(alone.wait(), 101, alone.stderr())
            self.assertEqual(alone.stderr(), "Quorrel could not start; persistent state was not reset: Cannot open "
                                             "the display. Start Quorrel in a graphical session.\n")

    def test_a_relative_data_home_is_ignored(self):
        home = tempfile.mkdtemp(prefix="quorrel-home-")
        try:
            profile = os.path.join(home, ".local/share/com.brisvane.quorrel")
            env = {"QUORREL_PROFILE_DIR": None, "HOME": home, "XDG_DATA_HOME": "relative/data"}
            with Quorrel(EXECUTABLE, profile=profile, env=env) as app:
                app.wait_ready()
                window_shown()
                time.sleep(1.0)  # the web process has started and set up its own data
                self.assertIsNone(app.process.poll(), app.stderr())
                # The working directory holds nothing of the relative path, WebKit's data included.
                self.assertEqual(os.listdir(app.scratch), ["stderr.txt"])
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    del sys.argv[1:]  # the artifact folder: this driver leaves none
    unittest.main(verbosity=2)
