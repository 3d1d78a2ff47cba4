"""The page in the real window, driven through WebKitWebDriver with --automation: the policy's
effect, the command bridge, navigation outside the origin, and a screenshot of the window.

Works with whatever page the program embeds (the web UI, or the shell's small test site).

    scripts/desktop-session python3 tests/desktop/page_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import activate_action, bus_name_owned, visible_windows, wait_until  # noqa: E402

EXECUTABLE = None
ARTIFACTS = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    """The few WebDriver calls the test needs, over WebKitWebDriver's HTTP interface."""

    def __init__(self, executable, env):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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

    def run_async(self, script):
        """Runs `script` in the page; it ends by calling done(value)."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + script
        return self.session_call("POST", "/execute/async", {"script": wrapped, "args": []})

    def url(self):
        return self.session_call("GET", "/url")

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.session_call("GET", "/screenshot")))

    def quit(self):
        """Ends the program through its "quit" action (closing the session's window would only hide
        it), then the driver."""
        try:
            activate_action("quit")
            wait_until(lambda: not bus_name_owned(), 30, what="quorrel to quit")
        finally:
            self.driver.terminate()
            self.driver.wait(20)


# Sends one message on the bridge and reports how its promise settled.
BRIDGE_CALL = """
window.webkit.messageHandlers.quorrel.postMessage(%s).then(
    (value) => done({ok: true, value}),
    (error) => done({ok: false, error: String(error && error.message !== undefined ? error.message : error)}));
"""

# Adds a script element and reports whether it ran, failed to load, and which directive refused it.
SCRIPT_PROBE = """
const [src, text] = %s;
let violated = null;
document.addEventListener("securitypolicyviolation", (event) => { violated = event.effectiveDirective; });
window.__quorrelProbe = undefined;
const script = document.createElement("script");
script.onerror = () => setTimeout(() => done({ran: window.__quorrelProbe === 1, failed: true, violated}), 300);
if (src) script.src = src; else script.textContent = text;
document.head.append(script);
setTimeout(() => done({ran: window.__quorrelProbe === 1, failed: false, violated}), 1500);
"""


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="quorrel-page-")
        cls.profile = os.path.join(cls.scratch, "profile")
        env = dict(os.environ)
        env["QUORREL_PROFILE_DIR"] = cls.profile
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        cls.web = WebDriver(EXECUTABLE, env)
        wait_until(lambda: cls.web.run_async("done(document.readyState)") == "complete", 30,
                   what="the page to load")

    @classmethod
    def tearDownClass(cls):
        cls.web.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def bridge(self, message):
        return self.web.run_async(BRIDGE_CALL % json.dumps(message))

    def probe(self, src=None, text=None):
        return self.web.run_async(SCRIPT_PROBE % json.dumps([src, text]))

    def test_0_window_shows_the_embedded_page(self):
        self.assertEqual(self.web.url(), "quorrel://localhost/")
        time.sleep(1.5)  # let the page render its first snapshot
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.web.screenshot(os.path.join(ARTIFACTS, "page.png"))
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "screen.png")], check=False)

    def test_policy_header_nonces_scripts_only(self):
        header = self.web.run_async(
            "fetch('/').then((r) => done(r.headers.get('content-security-policy')), (e) => done(String(e)))")
        directives = dict((part.split(" ", 1) + [""])[:2] for part in header.split("; "))
        self.assertIn("'nonce-", directives["script-src"])
        self.assertIn("'sha256-", directives["script-src"])
        self.assertEqual(directives["style-src"], "'self' 'unsafe-inline'")
        self.assertEqual(directives["connect-src"], "quorrel:")
        self.assertEqual(directives["frame-src"], "'none'")
        again = self.web.run_async("fetch('/').then((r) => done(r.headers.get('content-security-policy')))")
        self.assertNotEqual(header, again, "the nonce must be fresh for every response")

    def test_scripts_outside_the_asset_table_are_refused(self):
        # A path the table does not hold is answered with the page, which no browser runs as a script.
        own = self.probe(src="/assets/not-in-the-table.js")
        self.assertFalse(own["ran"])
        self.assertTrue(own["failed"])
        # A script injected inline carries no nonce, and one from elsewhere is not 'self'.
        inline = self.probe(text="window.__quorrelProbe = 1;")
        self.assertFalse(inline["ran"])
        self.assertEqual(inline["violated"], "script-src-elem")
        foreign = self.probe(src="https://example.com/quorrel.js")
        self.assertFalse(foreign["ran"])
        self.assertEqual(foreign["violated"], "script-src-elem")
        # Run-time styles are allowed, as the UI's style engine needs them.
        applied = self.web.run_async("""
            const style = document.createElement("style");
            style.textContent = "body { outline-color: rgb(1, 2, 3); }";
            document.head.append(style);
            setTimeout(() => done(getComputedStyle(document.body).outlineColor), 100);""")
        self.assertEqual(applied, "rgb(1, 2, 3)")

    def test_bridge_answers_a_command_and_refuses_other_names(self):
        answer = self.bridge({"command": "get_snapshot", "args": {}})
        self.assertTrue(answer["ok"], answer)
        snapshot = json.loads(answer["value"])
        self.assertEqual(snapshot["profile"], self.profile)
        self.assertTrue(snapshot["isolated"])
        self.assertEqual(snapshot["config"]["rules"], [])

        refused = self.bridge({"command": "plugin:dialog|message", "args": {"message": "hi"}})
        self.assertEqual(refused, {"ok": False, "error": 'The command "plugin:dialog|message" is not available '
                                                         'to the Quorrel window; nothing was run.'})
        bad_args = self.bridge({"command": "run_preview", "args": {"token": 7}})
        self.assertFalse(bad_args["ok"])
        self.assertIn("token", bad_args["error"])
        shapeless = self.bridge("get_snapshot")
        self.assertEqual(shapeless, {"ok": False, "error": "Command message has no command name."})

    def test_native_open_dialog_answers_null_when_cancelled(self):
        answer = {}
        options = {"title": "Choose a folder", "directory": True, "multiple": False, "filters": [],
                   "defaultPath": self.scratch}
        caller = threading.Thread(target=lambda: answer.update(
            self.bridge({"command": "dialog_open", "args": options})))
        caller.start()
        dialog = wait_until(lambda: visible_windows("Choose a folder"), what="the open dialog")[0]
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "dialog.png")], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        caller.join(30)
        self.assertEqual(answer, {"ok": True, "value": "null"})

    def test_navigation_outside_the_origin_is_refused(self):
        self.web.run_async("setTimeout(() => { location.href = 'https://example.com/'; }, 10); done(null)")
        time.sleep(1.0)
        self.assertEqual(self.web.url(), "quorrel://localhost/")


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    ARTIFACTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
