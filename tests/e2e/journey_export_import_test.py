#!/usr/bin/python3
"""Rules that travel: a folder and two rules made in the window are exported through the real
save dialog, the folder and its rules are removed, and the file is imported again through the
real open dialog with the folder mapped to a new place. The rules come back disabled, with new
ids, under the new folder.

    scripts/desktop-session /usr/bin/python3 tests/e2e/journey_export_import_test.py BUILD/src/quorrel ARTIFACT_DIR
"""

import datetime
import json
import os
import re
import stat
import time

from journey import JourneyTest, digest, literal, main, tree, visible_windows, wait_until, write

RULE = "File PDFs"
COPY = "File PDFs copy"


class ExportImport(JourneyTest):
    NAME = "export-import"

    def test_export_remove_and_import_to_a_new_place(self):
        journey = self.journey
        projects = os.path.join(self.home, "Projects")
        documents = os.path.join(projects, "Documents")
        os.makedirs(documents)
        # The same folder on "another computer": elsewhere, with its own Documents.
        moved = os.path.join(self.home, "Laptop", "Work")
        moved_documents = os.path.join(moved, "Documents")
        os.makedirs(moved_documents)
        exports = os.path.join(self.home, "Exports")
        os.makedirs(exports)
        write(os.path.join(projects, "notes.txt"), "no pdf here\n")
        files = tree(self.home)
        journey.follow_system_theme()

        # A folder, typed into the folder editor.
        journey.add_folder(projects, "Projects")

        # One rule from the editor, a second as its duplicate; the first enabled.
        journey.add_rule(RULE, documents, "pdf, PDF", "Keep both using a numbered filename",
                         button="Create your first rule")
        journey.click_button(f"Duplicate {RULE}")
        journey.wait_text(COPY)
        self.assertIn("This rule will process matching existing files as well as new arrivals after a stability "
                      "check. Preview the rule first if you have not reviewed its effects.",
                      journey.enable_rule(RULE, shot="confirm-enable"))
        config = journey.snapshot()["config"]
        [folder] = config["folders"]
        self.assertEqual([(rule["name"], rule["enabled"]) for rule in config["rules"]], [(RULE, True), (COPY, False)])
        exported_ids = {rule["id"] for rule in config["rules"]}
        self.assertEqual(len(exported_ids), 2)
        journey.shot("rules")

        # Export from the settings view, through the real save dialog.
        journey.show_view("Settings")
        journey.web.run("arguments[0].scrollIntoView({block: 'center'});",
                        journey.element(journey.button_xpath("Export rules")))
        journey.shot("settings")
        journey.click_button("Export rules")
        wait_until(lambda: visible_windows("Export Quorrel rules"), 60, what="the save dialog")
        journey.shot("save-chooser")
        started = time.time()
        journey.save_in_chooser("Export Quorrel rules", exports)
        journey.wait_text("Rules exported. Keep this JSON file somewhere safe.")
        # Under the name the dialog proposed: the time of the export in UTC, "." and ":" made "-".
        [exported] = os.listdir(exports)
        match = re.fullmatch(r"quorrel-rules-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)-(\d{3})Z\.json", exported)
        self.assertTrue(match, exported)
        proposed = datetime.datetime.strptime(match[1], "%Y-%m-%dT%H-%M-%S").replace(
            tzinfo=datetime.timezone.utc).timestamp() + int(match[2]) / 1000
        self.assertLess(abs(proposed - started), 60, exported)
        target = os.path.join(exports, exported)

        # The file: owner-only, the bundle of the folder and both rules as they were.
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        with open(target, "rb") as stream:
            raw = stream.read()
        self.assertTrue(raw.startswith(b"{\n  \"format\": \"quorrel.rules\",\n") and raw.endswith(b"}"), raw[:80])
        bundle = json.loads(raw)
        self.assertEqual(list(bundle), ["format", "schemaVersion", "exportedAt", "folders", "rules"])
        self.assertEqual((bundle["format"], bundle["schemaVersion"]), ("quorrel.rules", 1))
        self.assertRegex(bundle["exportedAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$")
        self.assertEqual(bundle["folders"], config["folders"])
        self.assertEqual(bundle["rules"], config["rules"])
        self.assertEqual(os.listdir(exports), [exported])  # no temporary file left

        # The save dialog lets a taken name through; the export refuses it and keeps the file.
        journey.click_button("Export rules")
        journey.answer_chooser("Export Quorrel rules", target)
        journey.wait_text("Export was not saved. Choose a new filename; existing files are never overwritten: "
                          "File exists")
        with open(target, "rb") as stream:
            self.assertEqual(stream.read(), raw)
        self.assertEqual(os.listdir(exports), [exported])

        # Remove the folder with its two rules, after the confirmation.
        journey.show_view("All rules")
        journey.show_view("Projects")
        confirm = journey.open_dialog("Remove watched folder", 'Stop watching "Projects"?')
        journey.wait_text("This removes the watched-folder entry and its 2 rules. The actual folder and every file "
                          "inside it stay untouched.")
        journey.shot("confirm-remove")
        journey.click_button("Remove watched folder", confirm)
        journey.wait_no_dialog()
        journey.wait_text("Start with one folder")
        self.assertEqual(journey.snapshot()["config"]["folders"], [])
        self.assertEqual(journey.snapshot()["config"]["rules"], [])

        # Import through the real open dialog, the folder and its destination mapped to the new place.
        journey.show_view("Settings")
        journey.click_button("Import rules")
        wait_until(lambda: visible_windows("Import Quorrel rules"), 60, what="the open dialog")
        journey.shot("open-chooser")
        journey.answer_chooser("Import Quorrel rules", target)
        journey.wait_dialog("Bring your rules along")
        importer = journey.dialog_xpath("Bring your rules along")
        journey.wait_text("2 rules across 1 folder. Review every path, especially when switching computers or "
                          "operating systems.")
        self.assertEqual(journey.field_value("Projects", importer), projects)
        self.assertEqual(journey.field_value("Destination 1", importer), documents)
        self.assertIn(f"Originally: {projects}", journey.text())
        journey.fill("Projects", moved, importer)
        journey.fill("Destination 1", moved_documents, importer)
        journey.shot("import")
        journey.click_button("Import disabled rules", importer)
        journey.wait_text("Rules imported and disabled. Review their paths and previews before enabling.")
        journey.wait_no_dialog()

        # Back, disabled, with new ids, under a new folder at the new place.
        config = journey.snapshot()["config"]
        [new_folder] = config["folders"]
        self.assertEqual((new_folder["name"], new_folder["path"], new_folder["recursive"]), ("Projects", moved, False))
        self.assertNotEqual(new_folder["id"], folder["id"])
        self.assertEqual([(rule["name"], rule["enabled"], rule["folderId"]) for rule in config["rules"]],
                         [(RULE, False, new_folder["id"]), (COPY, False, new_folder["id"])])
        new_ids = {rule["id"] for rule in config["rules"]}
        self.assertEqual(len(new_ids), 2)
        self.assertFalse(new_ids & exported_ids, "imported rules keep no exported id")
        for rule, before in zip(config["rules"], bundle["rules"]):
            self.assertEqual((rule["conditions"], rule["collision"]), (before["conditions"], before["collision"]))
            self.assertEqual(rule["actions"], [{"kind": "move", "destination": moved_documents}])
        journey.wait_text("Your rules")
        for name in (RULE, COPY):
            self.assertTrue(journey.present(f"//input[@aria-label={literal('Enable ' + name)}]"), name)
        self.assertEqual(journey.text().count("Disabled"), 2)
        self.assertIn("Projects · All conditions", journey.text())
        journey.shot("rules-imported")
        # Nothing on disk changed but the one new export.
        files[f"Exports/{exported}"] = digest(target)
        self.assertEqual(tree(self.home), files)


if __name__ == "__main__":
    main()
