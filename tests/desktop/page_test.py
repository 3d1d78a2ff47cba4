"""The page in the real window, driven through WebKitWebDriver with --automation: the policy's
effect, the command bridge, navigation outside the origin, and a screenshot of the window.

Works with whatever page the program embeds (the web UI, or the shell's small test site).

    scripts/desktop-session python3 tests/desktop/page_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import WebDriver, program_environment, visible_windows, wait_until  # noqa: E402

EXECUTABLE = None
ARTIFACTS = None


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
        cls.web = WebDriver(EXECUTABLE, program_environment(cls.profile))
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

    def test_a_malformed_escape_in_a_path_is_answered_with_the_page(self):
        fetch = ("Promise.all(arguments[0].map((path) => fetch(path).then((r) => r.text(), (e) => 'failed: ' + e)))"
                 ".then(done)")
        page, *malformed = self.web.run_async(fetch, ["/", "/%zz", "/a%2", "/%"])
        self.assertIn("<html", page.lower())
        self.assertEqual(malformed, [page] * 3)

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
        # The engine's own postMessage, past the shell's page script that names every call: a call
        # without a name could be answered only at once, so it is refused before anything runs.
        unnamed = self.web.run_async("""
            const handler = window.webkit.messageHandlers.quorrel;
            Object.getPrototypeOf(handler).postMessage.call(handler, {command: "clear_activity", args: {}}).then(
                (value) => done({ok: true, value}), (error) => done({ok: false, error: error.message}));""")
        self.assertEqual(unnamed, {"ok": False, "error": "The message from the page has no id."})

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
