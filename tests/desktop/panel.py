"""A desktop panel, as far as a tray item sees one: a status-notifier watcher and host on the
session bus, and a client of the item's com.canonical.dbusmenu menu.

The watcher answers the item's registration on a thread of its own, so a program can register
while the test waits for something else (a page to load, a file to be filed). Own the watcher's
name (`own`) before the program starts for the everyday case of a panel that is already there.
Needs Debian's python3-gi.
"""

import threading
import time

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
DEADLINE = 60.0  # seconds; sanitizer builds on a busy 2-core machine start GTK slowly

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def fail(message):
    raise AssertionError(message)


class Panel:
    """A status-notifier watcher and host on the session bus, enough for one item."""

    def __init__(self):
        from gi.repository import Gio, GLib

        self.program = None  # a Popen of the process under test; waiting fails at once when it ends
        self.Gio, self.GLib = Gio, GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []  # (bus name, object path), in the order the items registered
        # The watcher's calls are served from this thread's own main context, whatever the test's
        # thread is doing meanwhile.
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._registration = None
        registered = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(registered,), name="panel", daemon=True)
        self._thread.start()
        registered.wait()
        if self._registration is None:
            fail("the panel could not offer the watcher's object on the session bus")

    def _serve(self, registered):
        self._context.push_thread_default()
        try:
            info = self.Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self._registration = self.bus.register_object("/StatusNotifierWatcher", info, self._method_call,
                                                          self._get_property, None)
        finally:
            registered.set()
        if self._registration is not None:
            self._loop.run()
        self._context.pop_thread_default()

    def close(self):
        """Takes the watcher off the bus and ends its thread."""
        if self._registration is not None:
            self.bus.unregister_object(self._registration)
            self._registration = None
        self._loop.quit()
        self._thread.join(10)

    def own(self):
        """Takes the watcher's well-known name: from here on items can register."""
        GLib, Gio = self.GLib, self.Gio
        reply = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (WATCHER_NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            fail(f"another watcher owns {WATCHER_NAME} on this bus")

    def _method_call(self, conn, sender, path, iface, method, params, invocation):
        GLib = self.GLib
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # The item names either its object path (on the caller's connection) or a bus name.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(item)
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _get_property(self, conn, sender, path, iface, name):
        GLib = self.GLib
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [bus + obj for bus, obj in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def wait_for(self, what, predicate, deadline=DEADLINE):
        """Polls `predicate` until it gives a true value, which is returned."""
        end = time.monotonic() + deadline
        while True:
            value = predicate()
            if value:
                return value
            if self.program is not None and self.program.poll() is not None:
                fail(f"the program ended with status {self.program.returncode} while waiting for {what}")
            if time.monotonic() > end:
                fail("timed out waiting for " + what)
            time.sleep(0.02)

    def wait_item(self, deadline=DEADLINE):
        """The first item that registered, waiting for one."""
        return self.wait_for("the status-notifier item", lambda: self.items and self.items[0], deadline)

    def call(self, bus_name, path, iface, method, args, reply_type):
        GLib = self.GLib
        reply = self.bus.call_sync(bus_name, path, iface, method, args,
                                   GLib.VariantType(reply_type) if reply_type else None,
                                   self.Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply is not None else None

    def item_properties(self, item):
        GLib = self.GLib
        return self.call(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]

    def menu_entries(self, bus_name, menu_path):
        """The visible top-level entries of the item's menu as (id, kind, label, enabled)."""
        GLib = self.GLib
        self.call(bus_name, menu_path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        _, layout = self.call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child_id, props, _children in layout[2]:
            if not props.get("visible", True):
                continue
            kind = props.get("type", "standard")
            entries.append((child_id, kind, props.get("label") if kind != "separator" else None,
                            props.get("enabled", True)))
        return entries

    def click(self, bus_name, menu_path, item_id):
        GLib = self.GLib
        self.call(bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), int(time.time()))), None)

    def choose(self, item, label):
        """Opens the item's menu and clicks its enabled entry `label`, as a person would."""
        menu = self.item_properties(item)["Menu"]
        entries = self.menu_entries(item[0], menu)
        for entry_id, kind, entry_label, enabled in entries:
            if kind != "separator" and entry_label == label and enabled:
                self.click(item[0], menu, entry_id)
                return
        fail(f"the tray menu has no enabled entry {label!r}: {entries}")
