"""The web UI's views in the real window, driven through WebKitWebDriver with --automation: the
rules view styled under the content-security policy, each view in the light and the dark theme
(kept as screenshots), and not one policy violation on the way.

Runs only when the program embeds the web UI; with the shell's small test site it is skipped.

    scripts/desktop-session python3 tests/desktop/views_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import WebDriver, program_environment, wait_until  # noqa: E402

EXECUTABLE = None
ARTIFACTS = None

# Collects every policy violation from here on; the UI's style engine adds its sheets at run time,
# at each new view and theme, so a refused sheet shows up as one of these.
VIOLATION_LISTENER = """
window.__quorrelViolations = [];
document.addEventListener("securitypolicyviolation", (event) => {
    window.__quorrelViolations.push({directive: event.effectiveDirective, blocked: event.blockedURI,
                                     sample: event.sample});
});
"""

# What the page shows: the shell's test site has its #status line, the web UI its sidebar.
PAGE_KIND = """
if (document.querySelector("nav[aria-label='Quorrel']")) return "ui";
if (document.getElementById("status")) return "test site";
return null;
"""

# The computed look of the view's heading and page, and how many rules the style engine applied.
LOOK = """
const heading = document.querySelector("h1");
const style = getComputedStyle(heading);
const sheets = [...document.querySelectorAll("style[data-emotion]")];
return {
    heading: heading.textContent,
    font: style.fontFamily, weight: style.fontWeight, spacing: style.letterSpacing, colour: style.color,
    background: getComputedStyle(document.body).backgroundColor,
    sheets: sheets.length,
    rules: sheets.reduce((count, sheet) => count + (sheet.sheet ? sheet.sheet.cssRules.length : 0), 0),
};
"""

SNAPSHOT = """
window.webkit.messageHandlers.quorrel.postMessage({command: "get_snapshot", args: {}}).then(
    (text) => done(JSON.parse(text).config.theme), (error) => done(String(error)));
"""

HEADINGS = {"rules": "Your rules", "activity": "A clear paper trail", "settings": "Quietly working for you"}
NAV_LABELS = {"rules": "All rules", "activity": "Activity", "settings": "Settings"}
# The theme's page background and text colour (the browser's own are white and black).
LIGHT = {"background": "rgb(247, 247, 251)", "text": "rgb(39, 40, 60)"}
DARK = {"background": "rgb(16, 19, 30)", "text": "rgb(237, 240, 250)"}


class ViewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="quorrel-views-")
        cls.web = WebDriver(EXECUTABLE, program_environment(os.path.join(cls.scratch, "profile")))
        try:
            wait_until(lambda: cls.web.run_async("done(document.readyState)") == "complete", 30,
                       what="the page to load")
            cls.web.run(VIOLATION_LISTENER)
            kind = wait_until(lambda: cls.web.run(PAGE_KIND), 30, what="the page's first view")
        except BaseException:
            cls.tearDownClass()
            raise
        if kind != "ui":
            cls.tearDownClass()
            raise unittest.SkipTest("the program embeds the shell's test site, not the web UI "
                                    "(it was built with -DQUORREL_UI=OFF)")
        os.makedirs(ARTIFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.web.quit()
        finally:
            shutil.rmtree(cls.scratch, ignore_errors=True)

    def look(self):
        return self.web.run(LOOK)

    def show(self, view):
        """Clicks the view's entry in the sidebar and waits for its heading."""
        self.web.click(self.web.find(
            f"//nav[@aria-label='Quorrel']//*[@role='button'][.//text()[normalize-space()='{NAV_LABELS[view]}']]"))
        wait_until(lambda: self.web.run("const h = document.querySelector('h1'); return h && h.textContent;")
                   == HEADINGS[view], 30, what=f"the {view} view")

    def screenshot_views(self, theme, colours):
        for view in ("rules", "activity", "settings"):
            self.show(view)
            look = self.look()
            self.assertEqual((look["background"], look["colour"]), (colours["background"], colours["text"]),
                             f"{view} view in the {theme} theme: {look}")
            time.sleep(0.5)  # let ripples and transitions settle
            self.web.screenshot(os.path.join(ARTIFACTS, f"{view}-{theme}.png"))

    def violations(self):
        return self.web.run("return window.__quorrelViolations;")

    def test_views_are_styled_in_both_themes_without_a_policy_violation(self):
        # An empty profile opens on the rules view.
        wait_until(lambda: self.look()["heading"] == HEADINGS["rules"], 30, what="the rules view")
        look = self.look()
        self.assertIn("Segoe UI", look["font"], look)
        self.assertEqual((look["weight"], look["spacing"]), ("750", "-0.9px"), look)
        self.assertEqual(look["colour"], LIGHT["text"], look)
        self.assertEqual(look["background"], LIGHT["background"], look)
        self.assertGreater(look["sheets"], 0, look)
        self.assertGreater(look["rules"], 0, look)

        self.screenshot_views("light", LIGHT)

        # Settings is on screen: the theme's select saves the choice through the bridge.
        self.web.click(self.web.find("//label[normalize-space()='Theme']/..//*[@role='combobox']"))
        self.web.click(self.web.find("//li[@role='option'][normalize-space()='Dark']"))
        wait_until(lambda: self.look()["background"] == DARK["background"], 30, what="the dark theme")
        # The menu's backdrop stays over the window until the menu has faded out.
        wait_until(lambda: self.web.run("return document.querySelector('[role=listbox]') === null;"), 30,
                   what="the theme's menu to close")
        self.assertEqual(self.web.run_async(SNAPSHOT), "dark")

        self.screenshot_views("dark", DARK)

        self.assertEqual(self.violations(), [])


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    ARTIFACTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
