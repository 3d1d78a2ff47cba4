"""Journey: the window comes and goes, the tray stays in charge.

A panel is on the desktop before Quorrel starts, so Quorrel's tray item registers with it. The
person adds a folder and an enabled rule in the window, closes the window (the window manager's
close: WM_DELETE_WINDOW) and finds the program still filing; launching Quorrel again brings the
window back; "Pause / resume watching" in the tray's menu pauses the engine (the status chip says
"Paused" and a new file stays where it is), a second click resumes it (the file is filed), and
"Quit Quorrel (stops rules)" ends the process with status 0.

    scripts/desktop-session /usr/bin/python3 tests/e2e/journey_tray_window_test.py PROGRAM ARTIFACT_DIR
"""

import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import (  # noqa: E402
    WAIT, JourneyTest, bus_name_owned, digest, digest_of, main, tree, visible_windows, wait_until, write)
from panel import Panel  # noqa: E402  (journey.py puts tests/desktop on the path)
from session import Quorrel  # noqa: E402

PDF = b"%PDF-1.4\n% a quarterly report\n" + bytes(range(256)) * 8
LETTER = b"%PDF-1.7\n% a letter that arrives while watching is paused\n" + bytes(range(255, -1, -1)) * 4


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the X window `window` to close as a window manager does for its close button: a
    WM_PROTOCOLS client message carrying WM_DELETE_WINDOW (the throwaway desktop has no window
    manager, and `xdotool windowclose` would destroy the window instead of asking)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
            raise AssertionError("the close request could not be sent")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


class TrayWindowJourney(JourneyTest):
    NAME = "tray-window"

    def setUp(self):
        # The panel is there before the program: the everyday desktop.
        self.panel = Panel()
        self.addCleanup(self.panel.close)
        self.panel.own()
        super().setUp()

    def status_chip(self):
        return self.journey.web.run("const chip = document.querySelector('header .MuiChip-label');"
                                    "return chip ? chip.textContent : null;")

    def alive(self):
        try:
            os.kill(self.journey.pid, 0)
        except ProcessLookupError:
            return False
        return self.journey.running()

    def test_close_reopen_pause_quit(self):
        journey, home = self.journey, self.home
        item = self.panel.wait_item()
        inbox, filed = os.path.join(home, "Inbox"), os.path.join(home, "Filed")
        os.makedirs(inbox)
        os.makedirs(filed)
        journey.follow_system_theme()

        # A folder and a rule, through the window.
        journey.add_folder(inbox, "Inbox", shot="folder-editor")
        journey.add_rule("File PDFs", filed, shot="rule-editor",
                         check=lambda editor: self.assertEqual(journey.field_value("Extensions", editor), "pdf"))
        journey.enable_rule("File PDFs", shot="confirm-enable")
        wait_until(lambda: self.journey.stored_config()["rules"][0]["enabled"], WAIT, what="the rule to be saved enabled")
        wait_until(lambda: self.status_chip() == "Watching", WAIT, what="the chip to read Watching")
        journey.shot("rules")

        # Closing the window only hides it: the process goes on filing.
        windows = visible_windows()
        self.assertEqual(len(windows), 1, "one visible main window")
        close_window(windows[0])
        wait_until(lambda: not visible_windows(), WAIT, what="the window to hide")
        self.assertTrue(self.alive(), "the program ended when its window was closed")
        self.assertTrue(bus_name_owned(), "the program left the bus when its window was closed")
        report = write(os.path.join(inbox, "report.pdf"), PDF)
        dropped = time.monotonic()
        wait_until(lambda: os.path.exists(os.path.join(filed, "report.pdf")), WAIT,
                   what="report.pdf to be filed with the window closed")
        filing = time.monotonic() - dropped
        self.assertFalse(os.path.exists(report))
        self.assertEqual(tree(filed), {"report.pdf": digest(os.path.join(filed, "report.pdf"))})
        self.assertEqual(digest(os.path.join(filed, "report.pdf")), digest_of(PDF))

        # A second launch hands over to the running program and ends; the window comes back.
        second = Quorrel(journey.program, profile=journey.profile, primary=False)
        try:
            self.assertEqual(second.wait(WAIT), 0, second.stderr())
        finally:
            second.close()
        wait_until(visible_windows, WAIT, what="the window to show again after a second launch")
        self.assertTrue(self.alive())
        journey.wait_text("File PDFs")

        # Pause from the tray: the chip says so, and a new file is left alone.
        self.panel.choose(item, "Pause / resume watching")
        wait_until(lambda: self.status_chip() == "Paused", WAIT, what="the chip to read Paused")
        self.assertTrue(self.journey.stored_config()["paused"])
        journey.shot("paused")
        letter = write(os.path.join(inbox, "letter.pdf"), LETTER)
        # Long past the 3 s the engine waits for a file to settle, and past the time filing took
        # above, the paused engine must still not have touched it.
        quiet_until = time.monotonic() + max(10.0, 3 * filing)
        while time.monotonic() < quiet_until:
            self.assertEqual(digest(letter), digest_of(LETTER), "the paused engine touched letter.pdf")
            self.assertEqual(sorted(os.listdir(filed)), ["report.pdf"], "the paused engine filed a file")
            time.sleep(0.25)

        # Resume: the waiting file is filed.
        self.panel.choose(item, "Pause / resume watching")
        wait_until(lambda: os.path.exists(os.path.join(filed, "letter.pdf")), WAIT,
                   what="letter.pdf to be filed once watching resumed")
        self.assertFalse(os.path.exists(letter))
        self.assertEqual(digest(os.path.join(filed, "letter.pdf")), digest_of(LETTER))
        wait_until(lambda: self.status_chip() == "Watching", WAIT, what="the chip to read Watching again")

        # Quit from the tray ends the process with 0.
        self.panel.choose(item, "Quit Quorrel (stops rules)")
        self.assertEqual(journey.wait_exit(), 0)
        wait_until(lambda: not bus_name_owned(), WAIT, what="the bus name to be released")
        self.assertFalse(self.alive())


if __name__ == "__main__":
    main()
