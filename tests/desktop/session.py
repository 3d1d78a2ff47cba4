"""Running the real quorrel in the throwaway desktop of scripts/desktop-session.

Only the standard library: windows are read with xdotool, the application is reached on the
session bus with gdbus, the profile is read with sqlite3, the page is driven through
WebKitWebDriver's HTTP interface.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

APP_ID = "com.brisvane.quorrel"
APP_PATH = "/com/brisvane/quorrel"


def wait_until(predicate, timeout=20.0, interval=0.1, what="the condition"):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"Timed out waiting for {what}")
        time.sleep(interval)


def visible_windows(title="Quorrel"):
    """The X ids of mapped top-level windows with exactly this title."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return [line for line in found.stdout.split() if line]


def bus_name_owned(name=APP_ID):
    call = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus", "--method",
                           "org.freedesktop.DBus.NameHasOwner", name], capture_output=True, text=True)
    return call.returncode == 0 and "true" in call.stdout


def activate_action(name, path=APP_PATH):
    """Activates a GAction of the running instance over D-Bus, as a menu or the tray would."""
    subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", path,
                    "--method", "org.gtk.Actions.Activate", name, "[]", "{}"],
                   check=True, capture_output=True, text=True, timeout=10)


def program_environment(profile):
    """This environment with quorrel's profile folder set to `profile`."""
    environment = dict(os.environ)
    environment["QUORREL_PROFILE_DIR"] = profile
    # The GUI process's leaks at exit are GTK's, WebKit's and fontconfig's own caches.
    environment["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return environment


class Quorrel:
    """One quorrel process with its own profile folder; standard error goes to a file. `env` adds to
    the environment, or takes a variable out where its value is None."""

    def __init__(self, executable, *args, profile=None, env=None, cwd=None, primary=True):
        self.primary = primary  # False for a launch expected to hand over to a running instance
        self.scratch = tempfile.mkdtemp(prefix="quorrel-test-")
        self.profile = profile if profile is not None else os.path.join(self.scratch, "profile")
        self.stderr_path = os.path.join(self.scratch, "stderr.txt")
        environment = program_environment(self.profile)
        for name, value in (env or {}).items():  # None takes the variable out
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([executable, *args], env=environment, cwd=cwd or self.scratch,
                                            stdout=subprocess.DEVNULL, stderr=err)

    @property
    def database(self):
        return os.path.join(self.profile, "quorrel.sqlite3")

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def wait_ready(self, timeout=30.0):
        """Waits until the set-up step has opened the profile database."""
        wait_until(lambda: self.process.poll() is not None or os.path.exists(self.database),
                   timeout, what="the profile database")
        if self.process.poll() is not None:
            raise AssertionError(f"quorrel ended with {self.process.returncode}: {self.stderr()}")

    def signal(self, number=signal.SIGTERM):
        self.process.send_signal(number)

    def wait(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"quorrel did not end within {timeout} s: {self.stderr()}")

    def stop(self):
        if self.process.poll() is None:
            self.signal(signal.SIGTERM)
            self.wait()
        # The bus name goes with the process; the next test's instance must be the primary one.
        if self.primary:
            wait_until(lambda: not bus_name_owned(), 10, what="the bus name to be released")

    def close(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"  # how WebDriver names an element reference


class WebDriver:
    """The few WebDriver calls the drivers need, over WebKitWebDriver's HTTP interface."""

    def __init__(self, executable, env, log=None):
        """Starts WebKitWebDriver and a session of `executable`. With `log`, a file path, the
        driver's standard error (its warnings, and that of a program it starts directly) is kept
        there."""
        self.port = free_port()
        err = open(log, "ab") if log else subprocess.DEVNULL
        try:
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                           stdout=subprocess.DEVNULL, stderr=err)
        finally:
            if log:
                err.close()
        wait_until(self._listening, 20, what="WebKitWebDriver to listen")
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": executable, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def session_call(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def run_async(self, script, *args):
        """Runs `script` in the page with `args` as arguments[0...]; it ends by calling done(value)."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + script
        return self.session_call("POST", "/execute/async", {"script": wrapped, "args": list(args)})

    def run(self, script, *args):
        """Runs `script` (a function body) in the page and returns what it returns."""
        return self.session_call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find(self, xpath):
        """The element at `xpath`, as a reference for click(); fails when there is none."""
        return self.session_call("POST", "/element", {"using": "xpath", "value": xpath})

    def click(self, element):
        """Clicks `element` as a pointer would: scrolled into view, with real mouse events."""
        self.session_call("POST", f"/element/{element[ELEMENT_KEY]}/click", {})

    def url(self):
        return self.session_call("GET", "/url")

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.session_call("GET", "/screenshot")))

    def quit(self):
        """Ends the program through its "quit" action (closing the session's window would only hide
        it), then the driver."""
        try:
            if bus_name_owned():  # not when the journey already quit it
                activate_action("quit")
            wait_until(lambda: not bus_name_owned(), 30, what="quorrel to quit")
        finally:
            self.driver.terminate()
            self.driver.wait(20)
