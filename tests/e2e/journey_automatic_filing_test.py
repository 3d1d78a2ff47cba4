"""A file that arrives is filed by itself: a watched folder and two rules set up in the window,
enabled from their cards, then files dropped into the folder with plain writes. Under "keep both"
a taken name gets the next free numbered name; under "skip" the file stays where it arrived and
the activity view says why. What was already at the destinations is never touched.

    scripts/desktop-session /usr/bin/python3 tests/e2e/journey_automatic_filing_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import json
import os

from journey import WAIT, JourneyTest, digest, literal, main, tree, wait_until, write

ENABLE_TEXT = ("This rule will process matching existing files as well as new arrivals after a stability "
               "check. Preview the rule first if you have not reviewed its effects.")
TAKEN = "Destination already exists; nothing will be overwritten: {}"


class AutomaticFilingJourney(JourneyTest):
    NAME = "automatic-filing"

    def stored_rules(self):
        """The stored rules by name: enabled flag, conditions, actions, collision policy."""
        (row,) = self.journey.query("SELECT json FROM settings")
        return {rule["name"]: (rule["enabled"], rule["conditions"], rule["actions"], rule["collision"])
                for rule in json.loads(row[0])["rules"]}

    def row_text(self, source):
        """The visible text of the activity row whose source is `source`."""
        j = self.journey
        row = j.element(f"//tr[.//*[normalize-space()={literal(source)}]]")
        return j.web.run("return arguments[0].innerText;", row)

    def test_arrivals_are_filed_by_their_rules(self):
        j = self.journey
        inbox = os.path.join(self.home, "Inbox")
        pdfs = os.path.join(inbox, "PDFs")
        texts = os.path.join(inbox, "Texts")
        # Names already taken at the destinations, with content of their own.
        existing = {
            os.path.join(pdfs, "report.pdf"): b"%PDF-1.4 the report filed last year\n",
            os.path.join(pdfs, "report (1).pdf"): b"%PDF-1.4 its first namesake\n",
            os.path.join(texts, "notes.txt"): b"notes that were filed before\n",
        }
        for path, content in existing.items():
            write(path, content)
        before = {path: digest(path) for path in existing}

        j.wait_text("Start with one folder")
        j.follow_system_theme()
        j.add_folder(inbox, "Inbox", shot="folder-editor")
        j.add_rule("File PDFs", pdfs, "pdf", "Keep both using a numbered filename", shot="rule-editor")
        j.add_rule("File notes", texts, "txt", "Skip it and record the conflict")
        rules = {
            "File PDFs": ([{"field": "extension", "value": "pdf"}], [{"kind": "move", "destination": pdfs}], "keepBoth"),
            "File notes": ([{"field": "extension", "value": "txt"}], [{"kind": "move", "destination": texts}], "skip"),
        }
        self.assertEqual(self.stored_rules(), {name: (False, *rule) for name, rule in rules.items()})

        self.assertIn(ENABLE_TEXT, j.enable_rule("File PDFs", shot="confirm-enable"))
        self.assertIn(ENABLE_TEXT, j.enable_rule("File notes"))
        self.assertEqual(self.stored_rules(), {name: (True, *rule) for name, rule in rules.items()})
        j.wait_text("Ready for incoming files")
        # The README's picture of the rules: the view from its top, as it opens, not scrolled to the
        # card whose switch was pressed last.
        j.scroll_to_top()
        j.shot("rules-enabled")

        # The files arrive as any program would write them.
        arrivals = {
            "report.pdf": b"%PDF-1.4 this year's report\n",
            "invoice.pdf": b"%PDF-1.4 an invoice\n",
            "notes.txt": b"new notes, same name\n",
            "todo.txt": b"- file things\n",
            "photo.jpg": b"\xff\xd8\xff not a rule's business\n",
        }
        for name, content in arrivals.items():
            write(os.path.join(inbox, name), content)
        sha = {name: digest(os.path.join(inbox, name)) for name in arrivals}

        expected = {
            "photo.jpg": sha["photo.jpg"],
            "notes.txt": sha["notes.txt"],  # blocked under skip: stays where it arrived
            "PDFs/report.pdf": before[os.path.join(pdfs, "report.pdf")],
            "PDFs/report (1).pdf": before[os.path.join(pdfs, "report (1).pdf")],
            "PDFs/report (2).pdf": sha["report.pdf"],
            "PDFs/invoice.pdf": sha["invoice.pdf"],
            "Texts/notes.txt": before[os.path.join(texts, "notes.txt")],
            "Texts/todo.txt": sha["todo.txt"],
        }
        try:
            wait_until(lambda: len(j.snapshot()["activity"]) >= 4 and tree(inbox) == expected, WAIT,
                       what="the four matching files to be handled")
        finally:
            self.assertEqual(tree(inbox), expected, j.snapshot()["activity"])

        outcomes = {os.path.basename(entry["source"]): (entry["outcome"], entry["message"], entry["destinations"])
                    for entry in j.snapshot()["activity"]}
        blocked = TAKEN.format(os.path.join(texts, "notes.txt"))
        self.assertEqual(outcomes, {
            "report.pdf": ("success", "1 action completed.", [os.path.join(pdfs, "report (2).pdf")]),
            "invoice.pdf": ("success", "1 action completed.", [os.path.join(pdfs, "invoice.pdf")]),
            "todo.txt": ("success", "1 action completed.", [os.path.join(texts, "todo.txt")]),
            "notes.txt": ("skipped", blocked, []),
        })

        j.show_view("Activity")
        j.wait_text("A clear paper trail")
        report = self.row_text(os.path.join(inbox, "report.pdf"))
        for part in ("report.pdf", "File PDFs", f"To: {os.path.join(pdfs, 'report (2).pdf')}",
                     "1 action completed.", "Completed"):
            self.assertIn(part, report)
        notes = self.row_text(os.path.join(inbox, "notes.txt"))
        for part in ("notes.txt", "File notes", blocked, "Skipped"):
            self.assertIn(part, notes)
        self.assertNotIn("To: ", notes)
        j.shot("activity")


if __name__ == "__main__":
    main()
