#!/usr/bin/env python3
"""The menu-bar icon, for real: this test plays the panel.

It owns org.kde.StatusNotifierWatcher on a throwaway session bus, starts the program given on the
command line with "--background" and an isolated profile, receives its status-notifier item,
checks the item's title, icon and menu, clicks "Pause / resume watching" twice through the item's
com.canonical.dbusmenu interface and sees the paused flag of the profile's configuration row flip
each time, with the entry's check mark and the item's title following it (also for a pause asked
for through the application's action), clicks "Open Quorrel" and sees the hidden main window appear, then clicks
"Quit Quorrel (stops rules)" and sees the process end with status 0.

Usage: tray_test.py PROGRAM [ARTIFACT_FOLDER]
The program's output is kept in ARTIFACT_FOLDER (as tray-program.log) when one is given.
Outside a throwaway desktop session (scripts/desktop-session) it runs itself inside one, so it
never talks to the user's own panel.
"""

import json
import shlex
import os
import shutil
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_SESSION = os.path.join(HERE, "..", "..", "scripts", "desktop-session")
sys.path.insert(0, HERE)
from panel import Panel, fail  # noqa: E402
from session import activate_action  # noqa: E402


def run_in_throwaway_session():
    """Re-runs this script inside scripts/desktop-session (Xvfb, a private bus, temporary XDG folders)."""
    return subprocess.run([DESKTOP_SESSION, sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                          check=False).returncode


def read_paused(database):
    """The paused flag of the stored configuration, or None while the row is not there yet."""
    if not os.path.exists(database):
        return None
    try:
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=5) as db:
            row = db.execute("SELECT json FROM settings WHERE id = 1").fetchone()
    except sqlite3.Error:
        return None
    return None if row is None else json.loads(row[0])["paused"]


def visible_main_windows():
    """The X windows titled "Quorrel" that are mapped."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorrel$"],
                           capture_output=True, text=True, check=False)
    return found.stdout.split()


def check_icon(props):
    runtime = os.environ["XDG_RUNTIME_DIR"]
    folder = props["IconThemePath"]
    if folder != os.path.join(runtime, "com.brisvane.quorrel", "icons"):
        fail(f"icon folder {folder!r} is not the private folder under {runtime}")
    for path in (os.path.dirname(folder), folder):
        mode = stat.S_IMODE(os.lstat(path).st_mode)
        if mode != 0o700:
            fail(f"{path} has mode {mode:o}, not 700")
    name = props["IconName"]
    if not name.endswith("-symbolic"):
        fail(f"icon name {name!r} is not symbolic")
    for suffix in (".png", ".symbolic.png"):
        icon = os.path.join(folder, name + suffix)
        with open(icon, "rb") as f:
            png = f.read()
        width, height, depth, colour = struct.unpack(">IIBB", png[16:26])
        if png[:8] != b"\x89PNG\r\n\x1a\n" or (width, height, depth, colour) != (36, 36, 8, 6):
            fail(f"{icon} is not a 36 x 36 RGBA PNG")
    check_recoloured(folder, name)


def check_recoloured(folder, name):
    """A GTK panel finds the icon by name in the item's folder and draws it in its own colour."""
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk

    theme = Gtk.IconTheme.new()
    theme.set_search_path([folder])
    info = theme.lookup_icon(name, 36, 0)
    if info is None:
        fail(f"GTK finds no icon {name} in {folder}")
    red = Gdk.RGBA()
    red.parse("#ff0000")
    pixbuf, was_symbolic = info.load_symbolic(red, None, None, None)
    if not was_symbolic or not pixbuf.get_has_alpha():
        fail("GTK does not treat the icon as symbolic")
    data, channels = pixbuf.get_pixels(), pixbuf.get_n_channels()
    inked = [data[i:i + 4] for i in range(0, len(data) - 3, channels) if data[i + 3] == 255]
    if not inked or any(px[0] != 255 or px[1] != 0 or px[2] != 0 for px in inked):
        fail("the icon is not drawn in the panel's colour")


class Program:
    """One run of the program under test with its own profile; its output is collected."""

    def __init__(self, executable, work, name, profile=None):
        self.profile = profile or os.path.join(work, name + "-profile")
        self.database = os.path.join(self.profile, "quorrel.sqlite3")
        env = dict(os.environ, QUORREL_PROFILE_DIR=self.profile, NO_AT_BRIDGE="1")
        # GTK and its libraries keep caches until exit that the leak checker would report as leaks.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        self.name = name
        self.log = open(os.path.join(work, name + ".log"), "w+b")
        command = [executable, "--background"]
        print(f"{name}: running", shlex.join(command))
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def finish(self):
        """Kills the program if it still runs and returns its output."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.seek(0)
        output = self.log.read().decode(errors="replace")
        self.log.close()
        return output


def pause_mark(panel, item, menu, pause_id):
    """The pause entry's check mark as the panel draws it: (toggle type, toggle state), and the title."""
    GLib = panel.GLib
    _, layout = panel.call(item[0], menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    props = next(props for child_id, props, _ in layout[2] if child_id == pause_id)
    return props.get("toggle-type"), props.get("toggle-state"), panel.item_properties(item).get("Title")


TITLES = {False: "Quorrel - local file automation (watching)", True: "Quorrel - local file automation (paused)"}


def quit_and_expect_zero(panel, program, item, menu, quit_id):
    panel.click(item[0], menu, quit_id)
    panel.program = None
    panel.wait_for("the program to end after quit", lambda: program.process.poll() is not None)
    if program.process.returncode != 0:
        fail(f"the program ended with status {program.process.returncode} after quit, not 0")


def panel_comes_late(panel, executable, work):
    """At login the program may start before the panel: it then falls back to an XEmbed tray icon
    and registers with the panel once the panel's watcher appears."""
    program = Program(executable, work, "late-panel")
    panel.program = program.process
    try:
        panel.wait_for("the profile database", lambda: os.path.exists(program.database))
        # Long enough for the indicator to give up on a watcher and fall back.
        time.sleep(1.5)
        panel.own()
        item = panel.wait_for("the late status-notifier item", lambda: panel.items and panel.items[0])
        props = panel.item_properties(item)
        entries = panel.menu_entries(item[0], props["Menu"])
        quit_and_expect_zero(panel, program, item, props["Menu"], entries[-1][0])
    finally:
        output = program.finish()
    panel.items.clear()
    return output


def panel_first(panel, executable, work):
    """The everyday case: the panel runs, the program starts hidden and is driven from its menu."""
    program = Program(executable, work, "panel-first", os.environ.get("QUORREL_PROFILE_DIR"))
    panel.program = program.process
    database = program.database
    try:
        item = panel.wait_for("the status-notifier item", lambda: panel.items and panel.items[0])
        props = panel.item_properties(item)
        # The title says the state once the engine has published it (below).
        expected = {"Id": "quorrel", "Status": "Active", "Category": "ApplicationStatus"}
        for key, value in expected.items():
            if props.get(key) != value:
                fail(f"item property {key} is {props.get(key)!r}, not {value!r}")
        check_icon(props)

        menu = props["Menu"]
        entries = panel.menu_entries(item[0], menu)
        shape = [(kind, label, enabled) for _, kind, label, enabled in entries]
        want = [("standard", "Open Quorrel", True), ("standard", "Pause / resume watching", True),
                ("separator", None, True), ("standard", "Quit Quorrel (stops rules)", True)]
        if shape != want:
            fail(f"menu is {shape}, not {want}")
        open_id, pause_id, quit_id = entries[0][0], entries[1][0], entries[3][0]

        panel.wait_for("the configuration row", lambda: read_paused(database) is not None)
        paused = read_paused(database)
        # The entry keeps its label and carries a check mark that follows the engine, not the click;
        # the title says the same.
        want_mark = lambda paused: ("checkmark", 1 if paused else 0, TITLES[paused])  # noqa: E731
        panel.wait_for(f"the mark and title to say paused={paused}",
                       lambda: pause_mark(panel, item, menu, pause_id) == want_mark(paused))
        for _ in range(2):
            panel.click(item[0], menu, pause_id)
            want_paused = not paused
            panel.wait_for(f"paused to become {want_paused}", lambda: read_paused(database) == want_paused)
            panel.wait_for(f"the mark and title to say paused={want_paused}",
                           lambda: pause_mark(panel, item, menu, pause_id) == want_mark(want_paused))
            paused = want_paused
        # A pause from elsewhere (the window, another program's command) shows in the tray too.
        activate_action("toggle-pause")
        panel.wait_for("the mark to follow a pause from elsewhere",
                       lambda: pause_mark(panel, item, menu, pause_id) == want_mark(not paused))
        paused = not paused

        if visible_main_windows():
            fail("the window is visible although the program was started with --background")
        panel.click(item[0], menu, open_id)
        panel.wait_for("the main window after Open Quorrel", visible_main_windows)

        quit_and_expect_zero(panel, program, item, menu, quit_id)
    finally:
        output = program.finish()
    return output


def main():
    if not os.environ.get("QUORREL_SESSION_DIR"):
        return run_in_throwaway_session()
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    executable = sys.argv[1]
    artifacts = sys.argv[2] if len(sys.argv) > 2 else None

    panel = Panel()
    work = tempfile.mkdtemp(prefix="quorrel-tray-test-")
    outputs = []
    try:
        for scenario in (panel_comes_late, panel_first):
            outputs.append((scenario.__name__, None))
            output = scenario(panel, executable, work)
            outputs[-1] = (scenario.__name__, output)
        print("tray test passed: late panel; item, icon, menu, pause twice, open, quit with 0")
        return 0
    except AssertionError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        for name in os.listdir(work):
            if name.endswith(".log"):
                with open(os.path.join(work, name), encoding="utf-8", errors="replace") as log:
                    print(f"--- {name} ---\n{log.read()}", file=sys.stderr)
        return 1
    finally:
        panel.close()
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            for name in os.listdir(work):
                if name.endswith(".log"):
                    shutil.copy(os.path.join(work, name), os.path.join(artifacts, "tray-" + name))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
