"""What a screen reader hears of the running program: its accessible objects as the AT-SPI bus
hands them to Orca, each as (role, name).

The program must have been started with the toolkit's accessibility bridge on (NO_AT_BRIDGE and
GTK_A11Y unset), inside a session bus where the accessibility bus can be started (dbus-run-session
with at-spi2-core installed). `unavailable()` says why not, for a skip.
"""

import os
import time

# Enough for the window's page with a dialog open; the walk stops there, so a runaway tree
# cannot stall a test.
MAX_OBJECTS = 6000


def unavailable():
    """Why AT-SPI cannot be used here, or None."""
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        import pyatspi  # noqa: F401
    except (ImportError, ValueError) as error:
        return f"python3-pyatspi is missing ({error})"
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return "there is no session bus for the accessibility bus"
    if not any(os.path.exists(os.path.join(folder, "at-spi-bus-launcher"))
               for folder in ("/usr/libexec", "/usr/lib/at-spi2-core")):
        return "at-spi2-core (at-spi-bus-launcher) is not installed"
    return None


def heard(pid):
    """Every (role, name) under the applications of process `pid` and its web process, in tree
    order. The page's objects live in the web process, whose tree hangs under the window's."""
    import pyatspi

    found = []

    def walk(node):
        if node is None or len(found) >= MAX_OBJECTS:
            return
        try:
            found.append((node.getRoleName(), node.name or ""))
            children = list(node)
        except Exception:  # an object that went while it was read  # noqa: BLE001
            return
        for child in children:
            walk(child)

    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and pid in (app.get_process_id(), parent_of(app.get_process_id())):
                walk(app)
        except Exception:  # noqa: BLE001
            continue
    return found


def parent_of(pid):
    """The parent process of `pid`, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            # The command name, in parentheses, may hold spaces: the fields after it are plain.
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def wait_heard(pid, predicate, timeout=30.0, what="the screen reader's view"):
    """The objects of `pid` once `predicate(objects)` holds; the bus is refreshed lazily, so this
    reads again until it does or `timeout` passes."""
    deadline = time.monotonic() + timeout
    while True:
        objects = heard(pid)
        if predicate(objects):
            return objects
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; heard {objects[:400]}")
        time.sleep(0.3)
