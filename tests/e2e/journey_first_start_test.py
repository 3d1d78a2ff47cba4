#!/usr/bin/python3
"""A person's first start: an empty Quorrel, one watched folder picked in the real folder
chooser, one rule typed into the rule editor, its preview, its run, and the activity that
records it; the files end where the rule said and nothing else in the folder moves.

    scripts/desktop-session /usr/bin/python3 tests/e2e/journey_first_start_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import os

from journey import JourneyTest, digest, digest_of, literal, main, tree, visible_windows, wait_until, write

RULE = "File my PDFs"


class FirstStart(JourneyTest):
    NAME = "first-start"

    def test_first_folder_first_rule_first_run(self):
        journey = self.journey
        inbox = os.path.join(self.home, "Inbox")
        documents = os.path.join(inbox, "Documents")
        # What the rule must file, and what it must leave: other types, a name that only
        # mentions pdf, a hidden file, a file in a subfolder of a folder watched without them.
        matching = {"report.pdf": b"%PDF-1.7 quarterly report\n", "Scan 0042.PDF": os.urandom(70_000)}
        for name, content in matching.items():
            write(os.path.join(inbox, name), content)
        for name, content in {"notes.txt": "meeting notes\n", "photo.jpg": os.urandom(4096),
                              "pdf-howto.txt": "how to print a pdf\n", ".draft.pdf": b"%PDF hidden draft\n",
                              "Old/archive.pdf": b"%PDF archived\n"}.items():
            write(os.path.join(inbox, name), content)
        # A report.pdf is already filed: keep-both must give the new one a numbered name.
        write(os.path.join(documents, "report.pdf"), b"%PDF-1.4 last year's report\n")
        before = tree(inbox)

        # The loading screen lasts only until the first snapshot; its picture is kept only when
        # the screen still showed it after it was painted and taken.
        loading = "//*[@aria-label='Loading Quorrel']"
        if journey.present(loading):
            self.assertIn("Quorrel", journey.text())
            journey.web.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            journey.screen("loading-light")
            if not journey.present(loading):
                os.remove(os.path.join(journey.artifacts, f"{journey.name}-loading-light.png"))

        # An empty profile: the rules view asks for a first folder.
        journey.wait_text("Start with one folder")
        for text in ("Your rules", "Give every file a place. Let Quorrel take it from there.",
                     "Downloads, screenshots, incoming documents. Choose where files arrive, then create a rule "
                     "that puts them in the right place.",
                     "Nothing moves until you explicitly run or enable a rule.",
                     "Add a folder to begin.", "Nothing is watched yet."):
            self.assertIn(text, journey.text())
        self.assertFalse(journey.present(journey.button_xpath("New rule")), "New rule needs a folder")
        journey.follow_system_theme()
        journey.wait_text("Start with one folder")
        journey.shot("rules-empty")

        # The folder editor, its path from the real chooser.
        editor = journey.open_dialog("Add your first folder", "Choose where files arrive")
        self.assertFalse(journey.present(journey.button_xpath("Add folder", editor)), "no path, no name yet")
        journey.shot("folder-editor")
        journey.click_button("Browse for watched folder", editor)
        wait_until(lambda: visible_windows("Choose a folder"), 60, what="the folder chooser")
        journey.shot("chooser")
        journey.answer_chooser("Choose a folder", inbox)
        wait_until(lambda: journey.field_value("Folder path", editor) == inbox, 60, what="the chosen path")
        self.assertEqual(journey.field_value("Display name", editor), "Inbox")
        journey.click_button("Add folder", editor)
        journey.wait_text("Folder saved. Its rules remain disabled until you enable them.")
        journey.wait_no_dialog()
        journey.wait_text("A little rule goes a long way")
        self.assertIn(inbox, journey.text())  # the header shows the selected folder's path
        [(folder_id, path, recursive)] = [(f["id"], f["path"], f["recursive"])
                                          for f in journey.snapshot()["config"]["folders"]]
        self.assertEqual((path, recursive), (inbox, False))

        # The rule, typed and clicked into the editor.
        rule_editor = journey.open_dialog("Create your first rule", "Create a rule")
        journey.fill("Rule name", RULE, rule_editor)
        journey.fill("Extensions", "pdf", rule_editor)
        journey.fill("Destination folder", documents, rule_editor)
        journey.choose("If a destination file already exists", "Keep both using a numbered filename", rule_editor)
        journey.shot("rule-editor")
        journey.click_button("Save rule", rule_editor)
        journey.wait_text("Rule saved, disabled for review. Preview it before enabling.")
        journey.wait_no_dialog()

        # The rules view shows the rule as its card, disabled.
        journey.wait_text("Rules run from top to bottom. The first matching enabled rule handles each file.")
        for text in (RULE, "Disabled", "Inbox · All conditions", "Extension: pdf", "Move to Documents"):
            self.assertIn(text, journey.text())
        self.assertTrue(journey.present(f"//input[@aria-label={literal('Enable ' + RULE)}][not(@checked)]"))
        [rule] = journey.snapshot()["config"]["rules"]
        self.assertEqual({key: rule[key] for key in ("folderId", "name", "enabled", "matchMode", "collision")},
                         {"folderId": folder_id, "name": RULE, "enabled": False, "matchMode": "all",
                          "collision": "keepBoth"})
        self.assertEqual((rule["conditions"], rule["actions"]),
                         ([{"field": "extension", "value": "pdf"}], [{"kind": "move", "destination": documents}]))
        journey.shot("rules")

        # The preview lists the two planned moves and changes nothing.
        preview = journey.open_dialog("Preview", f"Preview: {RULE}")
        journey.wait_text("Nothing has changed. 2 files have planned changes. Approval expires after five minutes; "
                          "changed files or targets will be refused.")
        cards = journey.web.run(
            "return Array.from(document.querySelectorAll('[role=dialog] article'), (card) => card.innerText);")
        planned = {card.split("\n")[0]: card for card in cards}
        self.assertEqual(set(planned), set(matching))
        self.assertIn(f"1. Move to {os.path.join(documents, 'report (1).pdf')}", planned["report.pdf"])
        self.assertIn(f"1. Move to {os.path.join(documents, 'Scan 0042.PDF')}", planned["Scan 0042.PDF"])
        self.assertEqual(tree(inbox), before)
        journey.shot("preview")

        # Run: the activity view shows each file as completed.
        journey.click_button("Run 2 planned changes", preview)
        journey.wait_text("2 completed, 0 skipped, 0 failed. Review activity for details.")
        journey.wait_no_dialog()
        journey.wait_text("A clear paper trail")
        filed = {"report.pdf": "Documents/report (1).pdf", "Scan 0042.PDF": "Documents/Scan 0042.PDF"}
        for name, destination in filed.items():
            row = f"//tr[.//*[normalize-space()={literal(name)}]]"
            journey.element(row)
            for text in ("Completed", RULE, os.path.join(inbox, name), "To: " + os.path.join(inbox, destination),
                         "1 action completed."):
                self.assertTrue(journey.present(f"{row}//*[normalize-space()={literal(text)}]"), (name, text))
        self.assertEqual(len(journey.snapshot()["activity"]), 2)
        journey.shot("activity")

        # On disk: the two files where the rule said, byte for byte; everything else as it was.
        expected = dict(before)
        for name, destination in filed.items():
            expected[destination] = expected.pop(name)
            self.assertEqual(digest(os.path.join(inbox, destination)),
                             digest_of(matching[name]))
        self.assertEqual(tree(inbox), expected)


if __name__ == "__main__":
    main()
