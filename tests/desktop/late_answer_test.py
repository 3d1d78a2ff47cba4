"""Answers that come late, in the real window: a person opens the folder chooser and takes longer
than the web engine's idle time (about 10 s, after which it drops the script context its messages
were made in) to pick the folder, while the page's polling read is kept by the shell; then the
folder is saved. The chooser's answer, the save's and the kept read's all come after the engine
made a new context. The snapshot is large (about 40 KB, many rules), as a person's is after a
while. The program must neither crash nor hang, and quits with status 0.

    scripts/desktop-session python3 tests/desktop/late_answer_test.py BUILD/src/quorrel ARTIFACT_DIR

QUORREL_LATE_ANSWER_CYCLES sets how many times the chooser is kept open (3 unless set; 12 or more
for the long form). Runs only when the program embeds the web UI (QUORREL_TEST_UI=1, set by the
build): the shell's small test site has no chooser to open.
"""

import json
import os
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from journey import JourneyTest, main, visible_windows, wait_until  # noqa: E402

CYCLES = int(os.environ.get("QUORREL_LATE_ANSWER_CYCLES", "3"))
# Twice the engine's idle time: the chooser's answer and the kept read's come well after the engine
# dropped the context their messages came in.
CHOOSER_OPEN_SECONDS = 21
SNAPSHOT_BYTES = 40_000
SAVED = "Folder saved. Its rules remain disabled until you enable them."


def many_rules(folder_id, destination, count):
    """`count` disabled rules with long names: what a snapshot of a well-used profile weighs."""
    return [{"id": str(uuid.uuid4()), "folderId": folder_id, "name": f"File the quarterly report number {n:03} "
             "of the regional office into the archive", "enabled": False, "matchMode": "all",
             "conditions": [{"field": "extension", "value": "pdf"}, {"field": "name", "operator": "contains",
                                                                      "value": f"report-{n:03}", "caseSensitive": False}],
             "actions": [{"kind": "move", "destination": destination}], "collision": "keepBoth"}
            for n in range(count)]


@unittest.skipUnless(os.environ.get("QUORREL_TEST_UI") == "1",
                     "the program embeds the shell's test site, not the web UI")
class LateAnswers(JourneyTest):
    NAME = "late-answers"

    def test_a_chooser_kept_open_past_the_engines_idle_time_then_saved(self):
        journey = self.journey
        first = os.path.join(self.home, "Inbox")
        archive = os.path.join(self.home, "Archive")
        for folder in (first, archive):
            os.makedirs(folder)
        journey.wait_text("Start with one folder")
        folder_id = str(uuid.uuid4())
        snapshot = journey.snapshot()
        config = dict(snapshot["config"], folders=[{"id": folder_id, "name": "Inbox", "path": first,
                                                    "recursive": False}],
                      rules=many_rules(folder_id, archive, 90))
        journey.command("save_config", {"config": config, "generation": snapshot["generation"]})
        size = len(json.dumps(journey.snapshot(), separators=(",", ":")))
        self.assertGreaterEqual(size, SNAPSHOT_BYTES, "the snapshot is smaller than the test means it to be")
        journey.wait_text("Inbox")

        for cycle in range(1, CYCLES + 1):
            chosen = os.path.join(self.home, f"Arrivals {cycle}")
            os.makedirs(chosen)
            editor = journey.open_dialog("Add watched folder", "Choose where files arrive")
            journey.click_button("Browse for watched folder", editor)
            wait_until(lambda: visible_windows("Choose a folder"), 60, what="the folder chooser")
            # Nobody speaks to the page meanwhile: its polling read is kept by the shell, and the
            # engine drops the context of every message sent so far.
            time.sleep(CHOOSER_OPEN_SECONDS)
            self.assertTrue(journey.running(), f"quorrel ended while the chooser was open (cycle {cycle})")
            journey.answer_chooser("Choose a folder", chosen)
            wait_until(lambda: journey.field_value("Folder path", editor) == chosen, 60,
                       what=f"the chosen path (cycle {cycle})")
            journey.click_button("Add folder", editor)
            journey.dismiss_toast(SAVED)
            journey.wait_no_dialog()
            paths = [folder["path"] for folder in journey.stored_config()["folders"]]
            self.assertEqual(paths[-1], chosen, f"cycle {cycle}")
            print(f"cycle {cycle} of {CYCLES}: chooser open {CHOOSER_OPEN_SECONDS} s, folder saved", file=sys.stderr,
                  flush=True)
        self.assertEqual(len(journey.snapshot()["config"]["folders"]), CYCLES + 1)

    def test_an_answer_for_a_page_that_was_reloaded_reaches_no_call_of_the_new_page(self):
        journey = self.journey
        journey.wait_text("Start with one folder")
        editor = journey.open_dialog("Add your first folder", "Choose where files arrive")
        journey.click_button("Browse for watched folder", editor)
        wait_until(lambda: visible_windows("Choose a folder"), 60, what="the folder chooser")
        # The new page sends its own first calls while the old page's chooser is still open.
        journey.web.run("location.reload();")
        wait_until(lambda: not journey.present(journey.dialog_xpath()) and journey.shows("Start with one folder"),
                   60, what="the new page")
        inbox = os.path.join(self.home, "Inbox")
        os.makedirs(inbox)
        journey.answer_chooser("Choose a folder", inbox)
        # The chooser's answer was the old page's: the new page has no folder editor open, and its
        # own calls are answered as ever.
        time.sleep(1)
        self.assertFalse(journey.present(journey.dialog_xpath("Choose where files arrive")))
        self.assertEqual(journey.snapshot()["config"]["folders"], [])
        self.assertTrue(journey.running())


if __name__ == "__main__":
    main()
