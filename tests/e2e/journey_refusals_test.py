"""What the program refuses, it refuses visibly and without touching anything: an expression that
does not compile, a watched folder inside another, and a save from an editor (or a confirmation)
opened before the tray paused or resumed watching. Each refusal shows the backend's own message
where the window puts a failed action's text, and neither the user's folders nor the stored
configuration change.

    scripts/desktop-session /usr/bin/python3 tests/e2e/journey_refusals_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import json
import os

from journey import WAIT, JourneyTest, activate_action, main, tree, wait_until, write

STALE = "Configuration changed elsewhere. Refresh and review before saving or running."
# The outer sentence is the validator's; what follows the colon is the expression compiler's own text.
BAD_EXPRESSION = "Invalid or excessively complex filename expression: missing ): report(\\d+"
OVERLAP = "Watched folders must not overlap: {}"


class RefusalsJourney(JourneyTest):
    NAME = "refusals"

    def error_alerts(self, within="//body"):
        """The texts of the error alerts inside `within`, in page order."""
        j = self.journey
        return j.web.run(
            "const found = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE,"
            " null); const texts = [];"
            " for (let i = 0; i < found.snapshotLength; i++) texts.push(found.snapshotItem(i).textContent);"
            " return texts;",
            f"{within}//*[@role='alert'][contains(@class,'MuiAlert-colorError')]//*[contains(@class,'MuiAlert-message')]")

    def wait_error(self, message, within):
        """Waits until the error alert inside `within` shows exactly `message`, and no other."""
        try:
            wait_until(lambda: self.error_alerts(within) == [message], WAIT, what=f"the error {message!r}")
        finally:
            self.assertEqual(self.error_alerts(within), [message])

    def refused(self, button, message, dialog, shot, unchanged):
        """Presses `button` in `dialog`, which stays open with `message` as its only error; pictures
        it, cancels, and checks that the folders and the stored configuration are `unchanged`."""
        j = self.journey
        j.click_button(button, within=dialog)
        self.wait_error(message, dialog)
        j.shot(shot)
        j.click_button("Cancel", within=dialog)
        j.wait_no_dialog()
        self.assertEqual((tree(self.home), self.stored()), unchanged)

    def stored(self):
        (row,) = self.journey.query("SELECT json FROM settings")
        return json.loads(row[0])

    def generation(self):
        return self.journey.snapshot()["generation"]

    def test_refusals_show_the_backend_message_and_change_nothing(self):
        j = self.journey
        inbox = os.path.join(self.home, "Inbox")
        pdfs = os.path.join(inbox, "PDFs")
        inner = os.path.join(inbox, "Sub")
        write(os.path.join(inbox, "report7.pdf"), b"%PDF-1.4 a report\n")
        write(os.path.join(pdfs, "older.pdf"), b"%PDF-1.4 filed before\n")
        os.makedirs(inner)

        j.wait_text("Start with one folder")
        j.follow_system_theme()

        # What the refusals must leave alone: a watched folder and a saved rule.
        j.add_folder(inbox, "Inbox")
        j.add_rule("File PDFs", pdfs)
        files, config = tree(self.home), self.stored()
        self.assertEqual([rule["name"] for rule in config["rules"]], ["File PDFs"])

        # (a) A filename expression that does not compile: the rule editor's alert.
        j.click_button("New rule")
        editor = j.dialog_xpath("Create a rule")
        j.fill("Rule name", "Numbered reports", within=editor)
        j.choose("Property", "Filename", within=editor)
        j.choose("Comparison", "matches expression", within=editor)
        j.fill("Regular expression", "report(\\d+", within=editor)
        j.fill("Destination folder", pdfs, within=editor)
        self.refused("Save rule", BAD_EXPRESSION, editor, "refused-expression", (files, config))

        # (b) A second watched folder inside the first: the folder dialog's alert.
        j.click_button("Add watched folder")
        dialog = j.dialog_xpath("Choose where files arrive")
        j.fill("Folder path", inner, within=dialog)
        j.fill("Display name", "Sub", within=dialog)
        self.refused("Add folder", OVERLAP.format(inner), dialog, "refused-overlap", (files, config))

        # (c) The tray pauses watching while an editor is open: its save is stale.
        j.click_button("Edit", within="//article[@aria-label='File PDFs']")
        editor = j.dialog_xpath("Edit rule")
        j.fill("Rule name", "File PDF documents", within=editor)
        before = self.generation()
        activate_action("toggle-pause")  # what the tray's "Pause / resume watching" item calls
        wait_until(lambda: self.stored()["paused"] and self.generation() > before, WAIT,
                   what="the tray's pause to be stored")
        paused = dict(config, paused=True)
        self.assertEqual(self.stored(), paused)
        self.refused("Save rule", STALE, editor, "refused-stale-edit", (files, paused))
        j.wait_text("Automatic processing is paused")
        self.assertFalse(j.shows("File PDF documents"))

        # (d) The same race under the enable confirmation: its alert and the content area's.
        toggle = "//article[@aria-label='File PDFs']//input[@aria-label='Enable File PDFs']"
        j.click(toggle)
        confirm = j.dialog_xpath('Enable "File PDFs"?')
        j.element(confirm)
        before = self.generation()
        activate_action("toggle-pause")  # resumes
        wait_until(lambda: not self.stored()["paused"] and self.generation() > before, WAIT,
                   what="the tray's resume to be stored")
        self.assertEqual(self.stored(), config)
        self.refused("Enable rule", STALE, confirm, "refused-stale-enable", (files, config))
        self.wait_error(STALE, "//main")  # kept in the content area once the confirmation is gone
        j.shot("refused-stale-enable-content")
        j.element(toggle)  # still off


if __name__ == "__main__":
    main()
