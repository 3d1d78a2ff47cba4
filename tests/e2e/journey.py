"""What every user journey shares: the real quorrel in the throwaway desktop of
scripts/desktop-session, driven only as a person would.

The window is driven through WebKitWebDriver (the program runs with --automation), the native file
chooser with keystrokes through xdotool, the program's state is read back from the disk. Each
journey gets its own profile, its own folders under `home`, and keeps its screenshots in the
artifact folder as JOURNEY-NAME-light.png and JOURNEY-NAME-dark.png.

    scripts/desktop-session python3 tests/e2e/journey_NAME_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
from session import (  # noqa: E402,F401  (re-exported for the journeys)
    APP_ID, ELEMENT_KEY, WebDriver, activate_action, bus_name_owned, program_environment, visible_windows,
    wait_until)

# Runs the program for the driver and keeps its process id, standard error and exit status.
RECORD_EXIT = os.path.join(HERE, "record-exit")

WAIT = 60.0  # seconds; a sanitizer build on a loaded 2-core machine is slow to render and to file

# WebDriver's key codes: Control+A (the modifier released by the null key), then Backspace.
SELECT_ALL = "\ue009a\ue000"
DELETE = "\ue003"

# The page's visible text, without what is hidden from a person (closed menus, faded-out dialogs).
VISIBLE_TEXT = "return document.body.innerText;"

# Whether no transition or animation with an end is running (a busy spinner turns for ever).
SETTLED = """
return document.getAnimations().every((animation) =>
    animation.playState !== "running" || animation.effect.getComputedTiming().endTime === Infinity);
"""

# Whether the elements given stand still: no transition or animation with an end runs on any of
# them or inside it, and each is where it was two frames before.
STILL = """
const elements = Array.from(arguments).slice(0, -1);
const places = () => elements.map((element) => JSON.stringify(element.getBoundingClientRect()));
const moving = () => document.getAnimations().some((animation) => {
    const target = animation.effect && animation.effect.target;
    return animation.playState === "running" && target && elements.some((element) => element.contains(target)) &&
        animation.effect.getComputedTiming().endTime !== Infinity;
});
const before = places();
requestAnimationFrame(() => requestAnimationFrame(() => done(
    elements.every((element) => element.isConnected) && !moving() && places().join() === before.join())));
"""

# Whether an element stands at full size: no transform, or the identity.
UNSCALED = "return ['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(getComputedStyle(arguments[0]).transform);"

BRIDGE = """
const [command, args] = arguments;
window.webkit.messageHandlers.quorrel.postMessage({command, args}).then(
    (text) => done({ok: text}), (error) => done({error: String(error && error.message || error)}));
"""


def literal(text):
    """`text` as an XPath string literal, whatever quotes it holds."""
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


def digest_of(content):
    """The sha256 of bytes, as hex."""
    return hashlib.sha256(content).hexdigest()


def digest(path):
    """The sha256 of a file's content, as hex."""
    with open(path, "rb") as stream:
        return digest_of(stream.read())


def write(path, content):
    """Writes `content` (str or bytes) at `path`, making its folders; returns the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content.encode() if isinstance(content, str) else content)
    return path


def tree(root):
    """Every file under `root` as {relative path: sha256}, hidden ones included."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = digest(path)
    return found


def tail_of(path, lines):
    """The last `lines` lines of the text file at `path`; none when there is no such file."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as text:
        return text.read().splitlines()[-lines:]


DARK_BACKGROUND = "rgb(16, 19, 30)"  # the dark theme's page; the light one is rgb(247, 247, 251)


def desktop_theme_switchable():
    return bool(os.environ.get("QUORREL_XSETTINGS") and os.environ.get("QUORREL_XSETTINGS_PID"))


def set_desktop_theme(name):
    """Switches the throwaway desktop's GTK theme ("Adwaita" or "Adwaita-dark") through its
    XSETTINGS manager, as a desktop's appearance settings do; running programs follow at once."""
    with open(os.environ["QUORREL_XSETTINGS"], "w") as settings:
        settings.write(f'Net/ThemeName "{name}"\n')
    os.kill(int(os.environ["QUORREL_XSETTINGS_PID"]), signal.SIGHUP)


class Journey:
    """One running quorrel with an empty profile, its web view under WebDriver.

    The profile is isolated (QUORREL_PROFILE_DIR) unless `isolated` is False: the program then
    uses its normal profile under an XDG_DATA_HOME of the journey's own, and its login item goes
    to the journey's own XDG_CONFIG_HOME (`config_home`)."""

    def __init__(self, program, artifacts, name, env=None, isolated=True):
        self.program, self.artifacts, self.name = program, artifacts, name
        self.scratch = tempfile.mkdtemp(prefix=f"quorrel-{name}-")
        self.home = os.path.join(self.scratch, "home")  # the user's own folders for this journey
        os.makedirs(self.home)
        self.record = os.path.join(self.scratch, "record")  # what record-exit keeps of the program
        os.makedirs(self.record)
        self.profile = os.path.join(self.scratch, "profile")
        environment = program_environment(self.profile)
        self.config_home = environment.get("XDG_CONFIG_HOME")
        if not isolated:
            data_home = os.path.join(self.scratch, "data")
            self.config_home = os.path.join(self.scratch, "config")
            del environment["QUORREL_PROFILE_DIR"]
            environment.update(XDG_DATA_HOME=data_home, XDG_CONFIG_HOME=self.config_home)
            self.profile = os.path.join(data_home, APP_ID)
        environment.update(QUORREL_JOURNEY_PROGRAM=program, QUORREL_JOURNEY_RECORD=self.record)
        environment.update(env or {})
        os.makedirs(artifacts, exist_ok=True)
        self.web = WebDriver(RECORD_EXIT, environment, log=os.path.join(self.record, "driver.log"))
        try:
            wait_until(lambda: self.web.run_async("done(document.readyState)") == "complete", WAIT,
                       what="the page to load")
            if self.web.run("return document.getElementById('status') !== null;"):
                raise unittest.SkipTest("the program embeds the shell's test site, not the web UI "
                                        "(it was built with -DQUORREL_UI=OFF)")
        except BaseException:
            print(self.post_mortem(), file=sys.stderr)
            self.close()
            raise

    # The page -----------------------------------------------------------------------------------

    def text(self):
        return self.web.run(VISIBLE_TEXT) or ""

    def shows(self, text):
        return text in self.text()

    def wait_text(self, text, timeout=WAIT):
        """Waits until `text` is part of the page's visible text."""
        return wait_until(lambda: self.shows(text), timeout, what=f"the page to show {text!r}")

    def wait_gone(self, text, timeout=WAIT):
        return wait_until(lambda: not self.shows(text), timeout, what=f"{text!r} to leave the page")

    def present(self, xpath):
        """Whether at least one element matches `xpath`."""
        return self.web.run("return document.evaluate(arguments[0], document, null, "
                            "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;", xpath)

    def element(self, xpath, timeout=WAIT):
        """The first element at `xpath`, waiting for it to appear."""
        wait_until(lambda: self.present(xpath), timeout, what=f"an element at {xpath}")
        return self.web.find(xpath)

    def click(self, xpath, timeout=WAIT):
        """Clicks the element at `xpath` once it is there and nothing covers it: a menu or dialog
        that is still sliding in is clicked when it has arrived, as a person would wait."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.web.click(self.element(xpath, max(deadline - time.monotonic(), 0.1)))
                return
            except AssertionError as error:
                if "element click intercepted" not in str(error) or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def button_xpath(self, name, within="//body"):
        """An enabled button whose text or accessible label is `name`."""
        label = literal(name)
        return (f"({within}//*[self::button or @role='button' or @role='menuitem' or @role='tab']"
                f"[normalize-space()={label} or @aria-label={label} or @title={label}]"
                f"[not(@disabled) and not(@aria-disabled='true')])[1]")

    def click_button(self, name, within="//body", timeout=WAIT):
        """Clicks the enabled button named `name` (waits until there is one)."""
        self.click(self.button_xpath(name, within), timeout)

    def dialog_xpath(self, title=None):
        """The open dialog, or the one whose title is `title`."""
        if title is None:
            return "//*[@role='dialog']"
        return f"//*[@role='dialog'][.//*[normalize-space()={literal(title)}]]"

    def wait_dialog(self, title, timeout=WAIT):
        return self.element(self.dialog_xpath(title), timeout)

    def open_dialog(self, button, title, within="//body"):
        """Clicks the button named `button` and waits for the dialog titled `title`; returns the
        dialog's XPath, for finding its fields and buttons."""
        self.click_button(button, within)
        self.wait_dialog(title)
        return self.dialog_xpath(title)

    def add_folder(self, path, name, button="Add your first folder", shot=None):
        """Adds a watched folder by typing its path into the folder editor (the real chooser is the
        first-start journey's); `shot` names a picture of the filled editor."""
        dialog = self.open_dialog(button, "Choose where files arrive")
        self.fill("Folder path", path, dialog)
        self.fill("Display name", name, dialog)
        if shot:
            self.shot(shot)
        self.click_button("Add folder", dialog)
        self.dismiss_toast("Folder saved. Its rules remain disabled until you enable them.")
        self.wait_no_dialog()

    def add_rule(self, name, destination, extensions=None, collision=None, button="New rule", check=None,
                 shot=None):
        """Creates a rule in the editor: its extension condition (the editor's default unless
        `extensions` is given), one move to `destination`, the collision policy (the default unless
        given). `check(dialog)` runs on the filled editor before it is saved."""
        dialog = self.open_dialog(button, "Create a rule")
        self.fill("Rule name", name, dialog)
        if extensions is not None:
            self.fill("Extensions", extensions, dialog)
        self.fill("Destination folder", destination, dialog)
        if collision is not None:
            self.choose("If a destination file already exists", collision, dialog)
        if check:
            check(dialog)
        if shot:
            self.shot(shot)
        self.click_button("Save rule", dialog)
        self.dismiss_toast("Rule saved, disabled for review. Preview it before enabling.")
        self.wait_no_dialog()

    def enable_rule(self, name, shot=None):
        """Flips the rule card's switch and confirms the question; returns the question's text."""
        self.click(f"//input[@aria-label={literal('Enable ' + name)}]")
        title = f'Enable "{name}"?'
        question = self.web.run("return arguments[0].innerText;", self.wait_dialog(title))
        if shot:
            self.shot(shot)
        self.click_button("Enable rule", self.dialog_xpath(title))
        self.wait_no_dialog()
        self.element(f"//input[@aria-label={literal('Disable ' + name)}]")
        return question

    def wait_no_dialog(self, timeout=WAIT):
        wait_until(lambda: not self.present("//*[@role='dialog']") and not self.present("//*[@role='presentation']"
                                                                                       "[contains(@class,'MuiModal')]"),
                   timeout, what="every dialog to close")

    def field_xpath(self, label, within="//body"):
        """The input of the text field labelled `label`."""
        return (f"({within}//label[normalize-space()={literal(label)}]/..//*[self::input or self::textarea]"
                f"[not(@type='hidden') and not(@aria-hidden='true')])[1]")

    def fill(self, label, value, within="//body"):
        """Replaces the text of the field labelled `label` with `value`, typed as keystrokes."""
        element = self.element(self.field_xpath(label, within))
        # Select all and delete, as a person would: WebDriver's own "clear" empties the input
        # behind React's back, which then puts the old text back before the keystrokes land.
        # (Three calls: WebKitWebDriver drops what follows a released modifier in the same call.)
        for keys in (SELECT_ALL, DELETE, value):
            if keys:
                self.web.session_call("POST", f"/element/{element[ELEMENT_KEY]}/value", {"text": keys})

    def field_value(self, label, within="//body"):
        element = self.element(self.field_xpath(label, within))
        return self.web.run("return arguments[0].value;", element)

    def choose(self, label, option, within="//body"):
        """Picks `option` from the select labelled `label`, as a person would with the mouse: clicks
        the select once it stands still, waits for its menu to grow in and come to rest, clicks
        the option, and waits until the select shows it (a value the backend keeps shows once it
        was saved and read again)."""
        combobox = f"({within}//label[normalize-space()={literal(label)}]/..//*[@role='combobox'])[1]"
        menu = "//*[@role='listbox']/ancestor::*[contains(@class,'MuiPaper-root')][1]"
        entry = f"//*[@role='listbox']//li[@role='option'][normalize-space()={literal(option)}]"
        chosen = f"{combobox}[normalize-space()={literal(option)}]"
        self.wait_still(combobox)
        self.click(combobox)
        self.wait_still(menu, combobox)
        self.click(entry)
        wait_until(lambda: not self.present("//*[@role='listbox']"), WAIT, what=f"the {label} menu to close")
        wait_until(lambda: self.present(chosen), WAIT, what=f"{label} to show {option!r}")

    def dismiss_toast(self, message):
        """Waits for the toast `message` and closes it by its close button, as a person would
        whose next click is at the bottom of the window, where the toast covers it. A toast hides
        itself after 6500 ms; on a loaded machine it may be gone before the journey reaches its
        button, and then there is nothing left to close."""
        toast = f"//*[contains(@class,'MuiSnackbar-root')][.//*[normalize-space()={literal(message)}]]"
        self.wait_text(message)

        def state():
            if not self.present(toast):
                return "gone"
            try:
                return "grown" if self.web.run(UNSCALED, self.web.find(f"{toast}/*[1]")) else None
            except AssertionError:  # it went between the two calls
                return None
        if wait_until(state, WAIT, what=f"the toast {message!r} to grow in") == "grown":
            try:
                self.click_button("Close", within=toast, timeout=5)
            except AssertionError:
                if self.present(toast):
                    raise
        self.wait_gone(message)

    def wait_still(self, *xpaths):
        """Waits until the elements at `xpaths` stand still: no transition or animation with an end
        runs on them or inside them, and each is where it was two frames before. A menu grows in
        from a scaled-down frame and fades in for longer than it grows (in this desktop the
        transition can hang for a second); WebDriver reads an element's place, then clicks there
        a moment later, which lands beside the target while anything still moves."""
        def still():
            elements = [self.web.find(xpath) for xpath in xpaths if self.present(xpath)]
            return len(elements) == len(xpaths) and self.web.run_async(STILL, *elements)
        wait_until(still, WAIT, what=f"{' and '.join(xpaths)} to stand still")

    def scroll_to_top(self):
        """Scrolls the content area back to its top, as a person would before a picture, and
        checks that the view's heading is on screen."""
        self.web.run("document.querySelector('main').scrollTop = 0;")
        wait_until(lambda: self.web.run(
            "const main = document.querySelector('main'), heading = main.querySelector('h1');"
            "return main.scrollTop === 0 && heading.getBoundingClientRect().top >= main.getBoundingClientRect().top;"),
            WAIT, what="the content area to show its top")

    def show_view(self, label):
        """Opens a view from the sidebar ("All rules", "Activity", "Settings"), or the rules of
        a watched folder by its name."""
        self.click(f"//nav[@aria-label='Quorrel']//*[@role='button'][.//text()[normalize-space()={literal(label)}]]")

    # The program's state, read back -------------------------------------------------------------

    def command(self, name, args=None):
        """Calls one command of the bridge as the page does and returns its parsed answer; a
        refusal raises with the backend's message. For reading state: journeys act by clicking."""
        answer = self.web.run_async(BRIDGE, name, args or {})
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return json.loads(answer["ok"]) if answer["ok"] else None

    def snapshot(self):
        return self.command("get_snapshot")

    @property
    def database(self):
        return os.path.join(self.profile, "quorrel.sqlite3")

    def query(self, sql, *parameters):
        """Rows of the profile's database, read while the program runs (read-only)."""
        with sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=10) as connection:
            return connection.execute(sql, parameters).fetchall()

    def stored_config(self):
        """The configuration as the profile's database holds it now."""
        return json.loads(self.query("SELECT json FROM settings WHERE id = 1")[0][0])

    # The process ---------------------------------------------------------------------------------

    @property
    def pid(self):
        """The program's process id."""
        with open(os.path.join(self.record, "pid")) as recorded:
            return int(recorded.read())

    def running(self):
        """Whether the program has not ended yet."""
        return not os.path.exists(os.path.join(self.record, "status"))

    def post_mortem(self, lines=60):
        """Whether the program still runs, and the ends of its and the driver's standard error.
        WebDriver's "session deleted because of page crash or hang" only says that the driver lost
        the page; the program's own log says why (its window "lost its page", or WebKit's
        "readPIDFromPeer" error when a web process died while being launched)."""
        status = os.path.join(self.record, "status")
        if os.path.exists(status):
            with open(status) as recorded:
                state = f"quorrel ended with {recorded.read().strip()}"
        else:
            state = "quorrel is still running"
        report = [f"--- {state}; the end of its standard error:", *tail_of(os.path.join(self.record, "program.log"),
                                                                            lines)]
        driver = tail_of(os.path.join(self.record, "driver.log"), lines)
        if driver:
            report += ["--- the end of WebKitWebDriver's standard error:", *driver]
        return "\n".join([*report, "---"])

    def wait_exit(self, timeout=WAIT):
        """Waits for the program to end and returns its exit status."""
        path = os.path.join(self.record, "status")
        wait_until(lambda: os.path.exists(path), timeout, what="the program to end")
        with open(path) as recorded:
            return int(recorded.read())

    # The native file chooser ------------------------------------------------------------------

    def answer_chooser(self, title, path, timeout=WAIT):
        """Answers the native chooser titled `title` with `path` by the keyboard, as a person
        would: the location field (Ctrl+L), the whole path, Return. The same keys answer the
        folder chooser, the file-open chooser with its filter and the save chooser, whose
        prefilled name field takes the whole path in place of the proposed name."""
        self.focus_chooser(title, timeout)
        # Out of "Recent" first (Alt+Home): there a typed folder cannot be taken.
        self.keys("alt+Home")
        time.sleep(0.5)
        self.keys("ctrl+l", "ctrl+a")
        self.type(path)
        # The location field completes the typed name inline, selected; Delete drops the completion.
        self.keys("Delete")
        time.sleep(0.3)
        self.keys("Return")
        wait_until(lambda: not visible_windows(title), timeout, what=f"the {title!r} chooser to close")

    def save_in_chooser(self, title, folder, timeout=WAIT):
        """Answers the save chooser titled `title` keeping the file name it proposes, in `folder`:
        the folder typed in front of the prefilled name (Home, the folder and "/"), Return."""
        self.focus_chooser(title, timeout)
        self.keys("Home")
        self.type(folder.rstrip("/") + "/")
        self.keys("Return")
        wait_until(lambda: not visible_windows(title), timeout, what=f"the {title!r} chooser to close")

    def focus_chooser(self, title, timeout=WAIT):
        """Waits for the native chooser titled `title` and gives it the keyboard."""
        window = wait_until(lambda: visible_windows(title), timeout, what=f"the {title!r} chooser")[0]
        # Keystrokes go through the X server's test extension to the focused window, as a
        # keyboard's would; events sent to a window directly are ignored by GTK.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, capture_output=True)
        time.sleep(0.3)

    def type(self, text):
        """Types `text` on the focused window, key by key."""
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
        time.sleep(0.5)

    def keys(self, *keys):
        """Presses `keys` (xdotool's names) on the focused window."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    # Pictures -----------------------------------------------------------------------------------

    def follow_system_theme(self):
        """Sets the theme to "Follow system" in the settings view, as a person would, so that
        shot() can picture every screen in the desktop's light and dark themes; returns to the
        rules view."""
        self.show_view("Settings")
        self.choose("Theme", "Follow system")
        wait_until(lambda: self.snapshot()["config"]["theme"] == "system", WAIT, what="the theme to be saved")
        self.show_view("All rules")

    def page_is_dark(self):
        return self.web.run("return getComputedStyle(document.body).backgroundColor;") == DARK_BACKGROUND

    def settle(self):
        """Waits until the page's fades, slides and ripples have ended and a frame of the result
        was painted: a dialog that has only just opened may still be transparent, and its first
        frames come late on a loaded machine."""
        time.sleep(0.3)
        wait_until(lambda: self.web.run(SETTLED), WAIT, what="the page's transitions to end")
        self.web.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        time.sleep(0.2)

    def shot(self, name):
        """Keeps what the window shows now as JOURNEY-NAME-THEME.png. When the page follows the
        system theme, the desktop is switched to dark for a second picture, then back."""
        self.settle()
        theme = "dark" if self.page_is_dark() else "light"
        self.screen(f"{name}-{theme}")
        if theme == "light" and desktop_theme_switchable() and self.snapshot()["config"]["theme"] == "system":
            set_desktop_theme("Adwaita-dark")
            try:
                wait_until(self.page_is_dark, WAIT, what="the page to follow the dark desktop")
                self.settle()
                self.screen(f"{name}-dark")
            finally:
                set_desktop_theme("Adwaita")
                wait_until(lambda: not self.page_is_dark(), WAIT, what="the page to follow the light desktop")

    def screen(self, name):
        """The main window's part of the screen, native dialogs over it included, as
        JOURNEY-NAME.png (the whole screen while the window is hidden)."""
        crop = []
        windows = visible_windows()
        if windows:
            shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", windows[0]], check=True,
                                   capture_output=True, text=True).stdout
            geometry = dict(line.split("=", 1) for line in shape.split())
            crop = ["-crop", "{WIDTH}x{HEIGHT}+{X}+{Y}".format(**geometry), "+repage"]
        subprocess.run(["import", "-window", "root", *crop,
                        os.path.join(self.artifacts, f"{self.name}-{name}.png")], check=True)

    # The end ------------------------------------------------------------------------------------

    def close(self):
        """Quits the program (unless the journey did) and returns its exit status."""
        try:
            self.web.quit()
            return self.wait_exit()
        finally:
            # The program's standard error, for a failure's post-mortem (sanitizer reports included).
            log = os.path.join(self.record, "program.log")
            if os.path.exists(log) and os.path.getsize(log):
                with open(log, "rb") as source, open(os.path.join(self.artifacts, f"{self.name}-program.log"),
                                                     "ab") as kept:
                    shutil.copyfileobj(source, kept)
            shutil.rmtree(self.scratch, ignore_errors=True)


class JourneyTest(unittest.TestCase):
    """A journey's test case: `self.journey` is a fresh program for each test."""

    PROGRAM = None
    ARTIFACTS = None
    NAME = "journey"
    ISOLATED = True  # False: the normal profile, in XDG folders of the journey's own

    def setUp(self):
        self.journey = Journey(self.PROGRAM, self.ARTIFACTS, self.NAME, isolated=self.ISOLATED)
        self.addCleanup(self.finish)
        self.addCleanup(self.picture_failure)  # cleanups run last first: while the program still runs
        self.home = self.journey.home

    def finish(self):
        """Ends the program: every journey ends with a clean exit, so a sanitizer's report or a
        crash while quitting fails it."""
        status = self.journey.close()
        log = os.path.join(self.ARTIFACTS, f"{self.NAME}-program.log")
        self.assertEqual(status, 0, f"quorrel ended with {status}; its standard error is in {log}")

    def picture_failure(self):
        """Keeps the screen of a journey that failed as JOURNEY-failed.png, and prints whether the
        program still runs, the end of its standard error and the page's text, so that a failure in
        CI shows where the journey stood."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if not any(test is self for test, _ in getattr(result, "failures", []) + getattr(result, "errors", [])):
            return
        try:
            print(self.journey.post_mortem(), file=sys.stderr)
            self.journey.screen("failed")
            print(f"--- the page when {self.id()} failed:\n{self.journey.text()}\n---", file=sys.stderr)
        except Exception as error:  # the program may be what failed
            print(f"no picture of the failure: {error}", file=sys.stderr)


def main():
    """Runs the calling journey file: PROGRAM ARTIFACT_DIR [unittest arguments]."""
    JourneyTest.PROGRAM = os.path.abspath(sys.argv.pop(1))
    JourneyTest.ARTIFACTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
