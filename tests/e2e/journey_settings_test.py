"""Journey: the settings a person changes once and then forgets.

In an isolated profile the window says so, login startup is not offered and says why, and the
dark theme chosen in Settings turns the page dark and is saved. In the normal profile (its own
XDG folders) "Launch at login" writes the autostart entry that starts this very program hidden,
and switching it off removes the entry again.

    scripts/desktop-session /usr/bin/python3 tests/e2e/journey_settings_test.py PROGRAM ARTIFACT_DIR
"""

import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import WAIT, JourneyTest, literal, main, wait_until  # noqa: E402

ISOLATED_NOTICE = "Isolated profile. This window does not use your normal Quorrel configuration."
STARTUP_REFUSED = ("Login startup is available in the packaged app's normal profile, not in development or "
                   "isolated profiles.")
LOGIN_SWITCH = "//input[@role='switch'][@aria-labelledby='launch-at-login-label']"


class SettingsJourney(JourneyTest):
    """What both journeys of the settings view read."""

    NAME = "settings"

    def alert_shows(self, text):
        return self.journey.present(f"//*[@role='alert'][normalize-space()={literal(text)}]")

    def login_switch(self):
        """(on, enabled) of the "Launch at login" switch."""
        return tuple(self.journey.web.run("const input = document.evaluate(arguments[0], document, null, "
                                          "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
                                          "return [input.checked, !input.disabled];", LOGIN_SWITCH))


class IsolatedProfileJourney(SettingsJourney):
    def test_isolated_profile_and_dark_theme(self):
        journey = self.journey
        journey.wait_text("Your rules")
        self.assertTrue(self.alert_shows(ISOLATED_NOTICE), "the isolated profile's notice is missing")

        journey.follow_system_theme()
        journey.show_view("Settings")
        journey.wait_text("Quietly working for you")
        self.assertTrue(self.alert_shows(ISOLATED_NOTICE), "the notice is missing above the settings")
        self.assertTrue(self.alert_shows(STARTUP_REFUSED), "the reason login startup is not offered is missing")
        self.assertEqual(self.login_switch(), (False, False))
        journey.shot("settings")

        journey.choose("Theme", "Dark")
        wait_until(journey.page_is_dark, WAIT, what="the page to turn dark")
        wait_until(lambda: self.journey.stored_config()["theme"] == "dark", WAIT, what="the dark theme to be saved")
        self.assertTrue(journey.present("//label[normalize-space()='Theme']/..//*[@role='combobox']"
                                        "[normalize-space()='Dark']"), "the Theme select does not show Dark")
        journey.shot("theme")


class NormalProfileJourney(SettingsJourney):
    ISOLATED = False

    def test_launch_at_login(self):
        journey = self.journey
        entry = os.path.join(journey.config_home, "autostart", "com.brisvane.quorrel.desktop")

        journey.wait_text("Your rules")
        self.assertFalse(journey.shows("Isolated profile."))
        journey.show_view("Settings")
        journey.wait_text(f"Local profile: {journey.profile}")
        self.assertEqual(self.login_switch(), (False, True))
        self.assertFalse(journey.present("//*[@role='alert']"), "an alert shows in the normal profile")
        self.assertFalse(os.path.exists(entry))

        journey.click(LOGIN_SWITCH)
        journey.wait_text("Quorrel will start hidden at login.")
        wait_until(lambda: self.login_switch() == (True, True), WAIT, what="the switch to show on")
        with open(entry, encoding="utf-8") as desktop_file:
            lines = desktop_file.read().splitlines()
        self.assertIn("Type=Application", lines)
        exec_lines = [line[len("Exec="):] for line in lines if line.startswith("Exec=")]
        self.assertEqual(len(exec_lines), 1, lines)
        self.assertEqual(shlex.split(exec_lines[0]), [os.path.realpath(journey.program), "--background"])
        journey.shot("login-on")

        journey.click(LOGIN_SWITCH)
        journey.wait_text("Login startup is disabled.")
        wait_until(lambda: self.login_switch() == (False, True), WAIT, what="the switch to show off")
        self.assertFalse(os.path.exists(entry), "switching login startup off left the autostart entry")


if __name__ == "__main__":
    main()
