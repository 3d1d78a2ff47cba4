"""The web UI's views in the real window, driven through WebKitWebDriver with --automation: the
rules view styled under the content-security policy, each view in the light and the dark theme
(kept as screenshots), and not one policy violation on the way; axe-core's judgement of every view
and dialog in both themes; the keyboard's way through the preview and back from every action and
dialog; long names at the window's smallest size.

Runs only when the program embeds the web UI; with the shell's small test site it is skipped.

    scripts/desktop-session python3 tests/desktop/views_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from session import WebDriver, program_environment, wait_until  # noqa: E402
import screen_reader  # noqa: E402
from journey import WAIT, Journey, desktop_theme_switchable, literal, set_desktop_theme, tail_of, write  # noqa: E402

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

# Whether "Add your first folder" stands wholly inside the content area, which ends at the footer.
FIRST_FOLDER_IN_SIGHT = """
const button = [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Add your first folder");
const area = document.querySelector("main").getBoundingClientRect();
const box = button.getBoundingClientRect();
return {above: box.bottom <= document.querySelector("footer").getBoundingClientRect().top,
        in: box.top >= area.top && box.bottom <= area.bottom};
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
        # The driver starts the program itself, so the program's standard error is the driver's.
        cls.log = os.path.join(cls.scratch, "program.log")
        cls.web = WebDriver(EXECUTABLE, program_environment(os.path.join(cls.scratch, "profile")), log=cls.log)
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
            # For a failure's post-mortem: a lost page, a sanitizer's report.
            tail = tail_of(cls.log, 60)
            if tail:
                print("\n".join(["--- the end of the program's standard error:", *tail, "---"]), file=sys.stderr)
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
        # A first start at the window's default size: the way on is in sight, not under the footer.
        self.assertEqual(self.web.run(FIRST_FOLDER_IN_SIGHT), {"above": True, "in": True})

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


# axe-core, from the web UI's development packages: the judge of what a screen reader, a keyboard
# and low vision meet.
AXE = os.path.join(HERE, "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")
AXE_RUN = """
axe.run(document, {resultTypes: ["violations"]}).then(
    (result) => done(result.violations.map((violation) => `${violation.id}: ` + violation.nodes.map(
        (node) => `${node.target.join(" ")} (${node.failureSummary.replace(/\\s+/g, " ")})`).join("; "))),
    (error) => done([`axe did not run: ${error}`]));
"""

# Where the keyboard's focus is: the element's accessible name or text, and the card it sits in.
FOCUS = """
const element = document.activeElement;
if (!element || element === document.body) return null;
const card = element.closest("article");
return {name: element.getAttribute("aria-label") || element.textContent.trim(),
        card: card && card.getAttribute("aria-label")};
"""

KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Space": "\ue00d", "PageDown": "\ue00f",
        "ArrowDown": "\ue015"}


def brightness(png, x=4, y=4):
    """The lightness, 0 to 255, of one pixel of a picture: by default the window's menu bar."""
    measured = subprocess.run(["convert", png, "-crop", f"1x1+{x}+{y}", "-format", "%[fx:int(255*luminance)]",
                               "info:"], check=True, capture_output=True, text=True)
    return int(measured.stdout)


class WindowJourney(Journey):
    """The journeys' harness with the keyboard, axe-core and the window's size."""

    def press(self, *names):
        """Presses keys on whatever has the page's focus, as a keyboard would."""
        for name in names:
            key = KEYS[name]
            self.web.session_call("POST", "/actions", {"actions": [{
                "type": "key", "id": "keyboard",
                "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
            time.sleep(0.1)

    def focus(self, xpath):
        self.web.run("arguments[0].focus();", self.element(xpath))
        wait_until(lambda: self.web.run("return document.activeElement === arguments[0];", self.element(xpath)),
                   WAIT, what=f"focus on {xpath}")

    def focused(self):
        return self.web.run(FOCUS)

    def wait_focused(self, name, card=None):
        """Waits until focus settled on the control named `name` (in the card `card`, when given)."""
        want = {"name": name, "card": card}
        try:
            wait_until(lambda: self.focused() == want, WAIT, what=f"focus on {want}")
        except AssertionError:
            raise AssertionError(f"focus is on {self.focused()}, not on {want}")

    def wait_idle(self):
        wait_until(lambda: not self.present("//*[@aria-label='Working']"), WAIT, what="the action to end")

    def axe(self):
        """axe-core's violations on the page as it stands."""
        if not self.web.run("return typeof window.axe === 'object';"):
            with open(AXE, encoding="utf-8") as source:
                self.web.run(source.read())
        self.settle()
        return self.web.run_async(AXE_RUN)

    def resize(self, width, height):
        self.web.session_call("POST", "/window/rect", {"width": width, "height": height})
        wait_until(lambda: self.web.run("return [innerWidth, innerHeight];")[0] <= width, WAIT,
                   what=f"the window to be {width} wide")

    def card_button(self, card, name):
        """The button named `name` on the rule card of the rule `card`."""
        return self.button_xpath(name, within=f"//article[@aria-label={literal(card)}]")


class WindowForEveryoneTest(unittest.TestCase):
    """The real window as a person meets it who uses the keyboard, needs contrast or has long names."""

    PICTURES = {  # each test's pictures are named views-NAME-...
        "test_axe_finds_nothing_on_any_view_or_dialog_in_either_theme": "axe",
        "test_the_keyboard_scrolls_the_preview_and_focus_comes_back_after_every_action": "keyboard",
        "test_long_names_wrap_or_are_cut_without_covering_a_control_at_the_smallest_size": "long-names",
    }

    # The test that also listens as a screen reader does: its program runs with the toolkit's
    # accessibility bridge, which the throwaway desktop turns off for every other program.
    LISTENS = "test_axe_finds_nothing_on_any_view_or_dialog_in_either_theme"

    def setUp(self):
        saved = os.environ.pop("NO_AT_BRIDGE", None) if self._testMethodName == self.LISTENS else None
        try:
            self.journey = WindowJourney(EXECUTABLE, ARTIFACTS, "views-" + self.PICTURES[self._testMethodName])
        finally:
            if saved is not None:
                os.environ["NO_AT_BRIDGE"] = saved
        self.addCleanup(self.finish)
        self.home = self.journey.home

    def finish(self):
        # A sanitizer's report or a crash while quitting fails the test.
        status = self.journey.close()
        self.assertEqual(status, 0, f"quorrel ended with {status}; its standard error is kept in {ARTIFACTS}")

    def inbox(self, names):
        inbox = os.path.join(self.home, "Inbox")
        for name in names:
            write(os.path.join(inbox, name), "a document")
        os.makedirs(os.path.join(self.home, "Filed"), exist_ok=True)
        return inbox

    def test_axe_finds_nothing_on_any_view_or_dialog_in_either_theme(self):
        j = self.journey
        long_file = "quarterly-report-" + "a" * 150 + ".pdf"
        inbox = self.inbox([f"invoice-{number}.pdf" for number in range(3)] + [long_file])
        # A file of the same name already filed: its move is skipped, in the warning colour.
        write(os.path.join(self.home, "Filed", "invoice-0.pdf"), "filed before")
        j.add_folder(inbox, "Inbox")
        j.add_rule("File PDFs", os.path.join(self.home, "Filed"))
        # One run fills the activity log, then new files give the preview something to list.
        j.enable_rule("File PDFs")
        wait_until(lambda: len(j.snapshot()["activity"]) >= 4, WAIT, what="the files to be filed")
        j.click("//input[@aria-label='Disable File PDFs']")
        j.wait_idle()
        self.inbox([f"scan-{number}.pdf" for number in range(3)])
        bundle = os.path.join(self.home, "rules.json")
        j.command("export_rules", {"path": bundle})

        self.check_what_a_screen_reader_hears()
        found = {}

        def menu_bar(picture):
            """Whether the window's own menu bar, above the page, is drawn light or dark now."""
            j.settle()
            j.screen(picture)
            return "dark" if brightness(os.path.join(ARTIFACTS, f"{j.name}-{picture}.png")) < 100 else "light"

        def judge(screen):
            violations = j.axe()
            if violations:
                found[f"{screen} ({theme})"] = violations
            j.shot(screen)

        def dialog(picture, opener, title, close, within="//body"):
            j.click_button(opener, within)
            j.wait_dialog(title)
            judge(picture)
            j.click_button(close, j.dialog_xpath(title))
            j.wait_no_dialog()
            j.wait_idle()

        for theme in ("light", "dark"):
            if theme == "dark":
                j.show_view("Settings")
                j.choose("Theme", "Dark")
                wait_until(j.page_is_dark, WAIT, what="the dark theme")
            j.show_view("Activity")
            # The skipped move, in the warning colour, on screen.
            j.web.run("arguments[0].scrollIntoView({block: 'center'});",
                      j.element("//*[contains(@class,'MuiChip-root')][normalize-space()='Skipped']"))
            judge("activity")
            if theme == "light":
                column = j.web.run("return document.querySelector('th').getBoundingClientRect().width;")
                self.assertLessEqual(column, 450, "the File / rule column in a 1220 px window")
            j.show_view("Settings")
            judge("settings")
            self.assertEqual(menu_bar(f"{theme}-window"), theme, "the menu bar follows the chosen theme")
            j.show_view("All rules")
            judge("rules")
            dialog("rule-editor", "New rule", "Create a rule", "Cancel")
            dialog("preview", "Preview", "Preview: File PDFs", "Close preview", "//article[@aria-label='File PDFs']")
            dialog("confirmation", "Remove File PDFs", 'Remove "File PDFs"?', "Cancel")
            j.show_view("Inbox")
            judge("folder")
            dialog("folder-editor", "Edit watched folder", "Edit watched folder", "Cancel")
            j.click_button("Import")
            j.answer_chooser("Import Quorrel rules", bundle)
            j.wait_dialog("Bring your rules along")
            judge("import")
            j.click_button("Cancel", j.dialog_xpath("Bring your rules along"))
            j.wait_no_dialog()

        self.assertEqual(found, {})

        if not desktop_theme_switchable():
            print("the desktop's theme cannot be switched here: the menu bar's \"Follow system\" is not checked",
                  file=sys.stderr)
            return
        # "Light" holds on a dark desktop; "Follow system" hands the menu bar back to the desktop.
        set_desktop_theme("Adwaita-dark")
        try:
            j.show_view("Settings")
            j.choose("Theme", "Light")
            wait_until(lambda: not j.page_is_dark(), WAIT, what="the light theme")
            self.assertEqual(menu_bar("light-on-dark-desktop"), "light")
            j.choose("Theme", "Follow system")
            wait_until(j.page_is_dark, WAIT, what="the page to follow the dark desktop")
            self.assertEqual(menu_bar("system-on-dark-desktop"), "dark")
        finally:
            set_desktop_theme("Adwaita")
        wait_until(lambda: not j.page_is_dark(), WAIT, what="the page to follow the light desktop")
        self.assertEqual(menu_bar("system-on-light-desktop"), "light")

    def check_what_a_screen_reader_hears(self):
        """The rules view and the rule editor as AT-SPI hands them to Orca: selects by their label,
        the rule's switch as a toggle, the card's buttons by their rule, the sidebar's entry without
        its count in the name (the count is its description); then the settings' theme select."""
        j = self.journey
        reason = screen_reader.unavailable()
        if reason:
            print(f"what a screen reader hears is not checked: {reason}", file=sys.stderr)
            return
        pid = j.pid
        heard = screen_reader.wait_heard(pid, lambda objects: ("push button", "Edit File PDFs") in objects
                                         or ("push button", "Edit") in objects, what="the rule card")
        self.assertEqual(
            {name: role for role, name in heard if name in
             ("Enable File PDFs", "Preview File PDFs", "Edit File PDFs", "All rules", "All rules 1")},
            {"Enable File PDFs": "toggle button", "Preview File PDFs": "push button", "Edit File PDFs": "push button",
             "All rules": "push button"}, heard)

        editor = j.open_dialog("Edit File PDFs", "Edit rule", "//article[@aria-label='File PDFs']")
        combos = lambda objects: [name for role, name in objects if role == "combo box"]  # noqa: E731
        heard = screen_reader.wait_heard(pid, lambda objects: len(combos(objects)) >= 5, what="the editor's selects")
        self.assertEqual(combos(heard), ["Watched folder", "Condition matching", "Property", "Action",
                                         "If a destination file already exists"])
        j.click_button("Cancel", editor)
        j.wait_no_dialog()

        j.show_view("Settings")
        heard = screen_reader.wait_heard(pid, lambda objects: combos(objects) != [], what="the theme's select")
        self.assertEqual(combos(heard), ["Theme"])
        j.show_view("All rules")

    def test_the_keyboard_scrolls_the_preview_and_focus_comes_back_after_every_action(self):
        j = self.journey
        inbox = self.inbox([f"invoice-{number:02}.pdf" for number in range(40)])
        j.add_folder(inbox, "Inbox")
        filed = os.path.join(self.home, "Filed")
        j.add_rule("First", filed)
        j.add_rule("Second", filed)

        # The preview's list takes focus by Tab and scrolls by keys; Escape brings focus back to "Preview".
        j.focus(j.card_button("First", "Preview"))
        j.press("Enter")
        j.wait_dialog("Preview: First")
        j.settle()
        j.press("Tab")
        wait_until(lambda: j.focused() == {"name": "Files in this preview", "card": None}, WAIT,
                   what="focus on the preview's list")
        scrolled = "return document.querySelector('[aria-label=\"Files in this preview\"]').scrollTop;"
        self.assertEqual(j.web.run(scrolled), 0)
        j.press("PageDown", "ArrowDown")
        wait_until(lambda: j.web.run(scrolled) > 0, WAIT, what="the preview's list to scroll")
        j.press("Escape")
        j.wait_no_dialog()
        j.wait_focused("Preview First", "First")

        cases = [
            # (what, the control to press, the key, the dialog's title and the button to confirm it, where focus ends)
            ("pausing", "//button[@aria-label='Pause watching']", "Enter", None, ("Resume watching", None)),
            ("enabling a rule", "//input[@aria-label='Enable First']", "Space", ('Enable "First"?', "Enable rule"),
             ("Disable First", "First")),
            ("disabling a rule", "//input[@aria-label='Disable First']", "Space", None, ("Enable First", "First")),
            ("saving the rule editor", j.card_button("First", "Edit"), "Enter", ("Edit rule", "Save rule"),
             ("Edit First", "First")),
            ("removing a rule", j.card_button("First", "Remove First"), "Enter", ('Remove "First"?', "Remove rule"),
             None),
        ]
        for what, control, key, confirm, where in cases:
            with self.subTest(what):
                j.focus(control)
                j.press(key)
                if confirm:
                    title, button = confirm
                    j.wait_dialog(title)
                    j.settle()
                    j.focus(j.button_xpath(button, j.dialog_xpath(title)))
                    j.press("Enter")
                    j.wait_no_dialog()
                j.wait_idle()
                if where is None:
                    # The removed rule's nearest neighbour: the next card's first control.
                    wait_until(lambda: (j.focused() or {}).get("card") == "Second", WAIT,
                               what="focus on the removed rule's neighbour")
                else:
                    j.wait_focused(*where)

        # The folder editor, saved with Enter, gives focus back to the button that opened it.
        j.show_view("Inbox")
        j.focus("//button[@aria-label='Edit watched folder']")
        j.press("Enter")
        j.wait_dialog("Edit watched folder")
        j.settle()
        j.focus(j.button_xpath("Save folder", j.dialog_xpath("Edit watched folder")))
        j.press("Enter")
        j.wait_no_dialog()
        j.wait_idle()
        j.wait_focused("Edit watched folder")

    def test_long_names_wrap_or_are_cut_without_covering_a_control_at_the_smallest_size(self):
        j = self.journey
        j.resize(920, 640)
        folder_name = "F" * 120
        rule_name = "R" * 120
        inbox = self.inbox([])
        j.add_folder(inbox, folder_name)

        def long_condition(dialog):
            j.choose("Property", "Filename", dialog)
            j.fill("Text", "n" * 200, dialog)

        j.add_rule(rule_name, os.path.join(self.home, "Filed"), check=long_condition)
        j.show_view(folder_name)
        j.settle()
        j.shot("smallest")
        measured = j.web.run("""
const box = (element) => element.getBoundingClientRect();
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const main = document.querySelector("main");
const card = document.querySelector("article");
const name = [...card.querySelectorAll("p")].find((element) => element.textContent === arguments[0]);
const toggle = card.querySelector("input[type=checkbox]").closest(".MuiSwitch-root");
const disabledChip = [...card.querySelectorAll(".MuiChip-root")].find((chip) => chip.textContent === "Disabled");
const condition = [...card.querySelectorAll(".MuiChip-label")].find((label) => label.textContent.includes("nnnn"));
const title = document.querySelector("h1");
const folderButtons = [...document.querySelectorAll("main button[aria-label$='watched folder']")];
const search = document.querySelector("input[aria-label='Search rules']");
const context = document.createElement("canvas").getContext("2d");
context.font = getComputedStyle(search).font;
return {
    sideways: main.scrollWidth - main.clientWidth,
    nameInCard: box(name).right <= box(card).right && box(name).left >= box(card).left,
    nameOverSwitch: overlap(box(name), box(toggle)),
    chipShown: box(disabledChip).right <= box(card).right && !overlap(box(disabledChip), box(toggle)),
    conditionCut: condition.scrollWidth > condition.clientWidth || box(condition).right > box(card).right,
    titleOverButtons: folderButtons.some((button) => overlap(box(title), box(button))),
    searchRoom: search.clientWidth - parseFloat(getComputedStyle(search).paddingLeft)
        - parseFloat(getComputedStyle(search).paddingRight) - context.measureText(search.placeholder).width,
};
""", rule_name)
        self.assertEqual(measured, {"sideways": 0, "nameInCard": True, "nameOverSwitch": False, "chipShown": True,
                                    "conditionCut": False, "titleOverButtons": False,
                                    "searchRoom": measured["searchRoom"]}, measured)
        self.assertGreaterEqual(measured["searchRoom"], 0, "the search field shows its whole placeholder")


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    ARTIFACTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
