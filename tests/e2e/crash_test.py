#!/usr/bin/python3
"""Crash safety of the running program.

Runs the real `quorrel --background` over a watched folder of a few hundred files, kills it with
SIGKILL at random moments, restarts it, and finally lets it settle and stops it with SIGTERM. Then
it proves, from the disk and the profile database alone:

  lost         every file's content still exists where its rule put it, or in its source folder
  overwritten  every file that existed before (the pre-placed files in the destinations, and every
               file at its original name) keeps its content; no file holds content that is not one
               of the files the test wrote (a torn or mixed file)
  deleted      trashed files are in the Trash of the temporary XDG_DATA_HOME, nothing vanished
  debris       no temporary file (a name starting with ".tmp") is left in any folder
  integrity    the database passes PRAGMA integrity_check after every kill and at the end
  accounted    every file a rule matched has an activity entry; every run that a kill left
               uncertain is reported in the activity log once the user asks to retry failures,
               never silently dropped or repeated

Everything runs isolated: a temporary profile (QUORREL_PROFILE_DIR), XDG_DATA_HOME, XDG_CONFIG_HOME
and XDG_RUNTIME_DIR, and a throwaway display and session bus (scripts/desktop-session, or xvfb-run
with dbus-run-session when that script is missing).

    tests/e2e/crash_test.py --program build/asan/src/quorrel            # 50 kills
    tests/e2e/crash_test.py --program build/asan/src/quorrel --kills 1000
    QUORREL_CRASH_KILLS=1000 ctest --test-dir build/asan -L e2e -R crash

Only the standard library is used.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SESSION_MARK = "QUORREL_CRASH_IN_SESSION"
MiB = 1024 * 1024
# The worker waits this long after it first sees a file before it touches it.
SETTLE_SECONDS = 3.0


def log(message):
    print(message, flush=True)


# ---- the throwaway desktop session ----------------------------------------------------------------

def reexec_in_session(argv):
    """Runs this script again inside a private display and session bus, and exits with its status."""
    env = dict(os.environ)
    env[SESSION_MARK] = "1"
    helper = os.path.join(ROOT, "scripts", "desktop-session")
    inner = [sys.executable, os.path.abspath(__file__)] + argv
    if os.access(helper, os.X_OK):
        command = [helper] + inner
    else:
        for tool in ("xvfb-run", "dbus-run-session"):
            if shutil.which(tool) is None:
                log(f"FAIL: {tool} is missing; install the packages of scripts/packages.txt")
                sys.exit(1)
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--"] + inner
    sys.exit(subprocess.call(command, env=env))


def bus_names():
    """The names on the session bus, or None when there is no private bus to ask."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or shutil.which("gdbus") is None:
        return None
    result = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
        capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        return None
    return result.stdout


def wait_until_bus_name_free(deadline_seconds=10.0):
    """A new launch must not find the killed instance's name still on the bus (the single-instance
    guard would hand its arguments to a process that is gone)."""
    end = time.monotonic() + deadline_seconds
    while time.monotonic() < end:
        names = bus_names()
        if names is None or "quorrel" not in names.lower():
            return True
        time.sleep(0.02)
    return False


# ---- content ------------------------------------------------------------------------------------

def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while True:
            chunk = handle.read(MiB)
            if not chunk:
                break
            digest.update(chunk)
    return digest.hexdigest()


class Corpus:
    """Every file the test wrote: its content hash, where it was written and which rule takes it."""

    def __init__(self, rng):
        self.rng = rng
        self.files = []        # dicts: path, name, hash, size, rule (key or None)
        self.preexisting = []  # dicts: path, hash
        self.known = {}        # hash -> description
        self.serial = 0

    def content(self, size):
        self.serial += 1
        header = f"quorrel crash test content {self.serial}\n".encode()
        body = self.rng.randbytes(max(0, size - len(header)))
        return header + body

    def write(self, path, size, rule, preexisting=False):
        data = self.content(size)
        with open(path, "wb") as handle:
            handle.write(data)
        digest = hashlib.sha256(data).hexdigest()
        entry = {"path": path, "name": os.path.basename(path), "hash": digest, "size": len(data), "rule": rule}
        (self.preexisting if preexisting else self.files).append(entry)
        self.known[digest] = path
        return entry


# ---- the scenario -------------------------------------------------------------------------------

class Layout:
    def __init__(self, base, shm_base):
        self.base = base
        self.profile = os.path.join(base, "profile")
        self.data_home = os.path.join(base, "xdg", "data")
        self.config_home = os.path.join(base, "xdg", "config")
        self.runtime = os.path.join(base, "xdg", "runtime")
        self.inbox = os.path.join(base, "inbox")
        self.docs = os.path.join(base, "filed", "docs")
        self.copies = os.path.join(base, "filed", "copies")
        self.images = os.path.join(base, "filed", "images")
        self.archive = os.path.join(base, "filed", "archive")
        self.trash_files = os.path.join(self.data_home, "Trash", "files")
        self.logs = os.path.join(base, "logs")
        self.shm = shm_base
        self.big = os.path.join(shm_base, "big") if shm_base else None
        self.offsite = os.path.join(shm_base, "offsite") if shm_base else None

    def destinations(self):
        dirs = [self.docs, self.copies, self.images, self.archive]
        if self.shm:
            dirs += [self.big, self.offsite]
        return dirs

    def searched(self):
        """Every folder where a file of the test may be after the runs."""
        return [self.inbox] + self.destinations() + [self.trash_files]


def rule_table(layout, cross_volume):
    """The rules, keyed by a short name: (extension, size floor or None, actions, collision, home).
    `home` is where the file itself ends when its run completes (copies are extra)."""
    rules = {
        "docs": ("pdf", None, [{"kind": "move", "destination": layout.docs}], "keepBoth", layout.docs),
        "notes": ("txt", None, [{"kind": "copy", "destination": layout.copies},
                                {"kind": "rename", "template": "{name}-filed{ext}"}], "skip", layout.inbox),
        "photos": ("jpg", None, [{"kind": "rename", "template": "{name:upper}{ext}"},
                                 {"kind": "move", "destination": layout.images}], "keepBoth", layout.images),
        "junk": ("junk", None, [{"kind": "trash"}], "keepBoth", layout.trash_files),
    }
    if cross_volume:
        rules["large"] = ("bin", 1024, [{"kind": "move", "destination": layout.big}], "keepBoth", layout.big)
        rules["disks"] = ("iso", None, [{"kind": "copy", "destination": layout.archive},
                                        {"kind": "move", "destination": layout.offsite}], "keepBoth", layout.offsite)
    return rules


def config_json(layout, rules, folder_id, rule_ids):
    """The configuration row exactly as the program writes it: compact, every key in order."""
    folder = {"id": folder_id, "name": "Inbox", "path": layout.inbox, "recursive": False}
    records = []
    for key, (extension, size_floor, actions, collision, _home) in rules.items():
        conditions = [{"field": "extension", "value": extension}]
        if size_floor is not None:
            conditions.append({"field": "size", "operator": "greaterThan", "value": size_floor})
        records.append({"id": rule_ids[key], "folderId": folder_id, "name": f"Crash {key}", "enabled": True,
                        "matchMode": "all", "conditions": conditions, "actions": actions,
                        "collision": collision})
    config = {"schemaVersion": 1, "folders": [folder], "rules": records, "paused": False, "theme": "light"}
    return json.dumps(config, separators=(",", ":"), ensure_ascii=False)


def arrivals(corpus, layout, rules, count, big_share):
    """Writes `count` new files into the inbox: mostly small ones, some of several MiB."""
    kinds = ["docs", "notes", "photos", "junk", "unmatched"]
    for _ in range(count):
        n = len(corpus.files)
        if "large" in rules and corpus.rng.random() < big_share:
            key = corpus.rng.choice(["large", "disks"])
            size = corpus.rng.randint(3 * MiB, 8 * MiB)
        else:
            key = kinds[n % len(kinds)]
            size = corpus.rng.randint(1, 48 * 1024)
        stem = {"docs": "doc", "notes": "note", "photos": "photo", "junk": "junk", "unmatched": "keep",
                "large": "blob", "disks": "disk"}[key]
        extension = {"docs": "pdf", "notes": "txt", "photos": "jpg", "junk": "junk", "unmatched": "dat",
                     "large": "bin", "disks": "iso"}[key]
        # A few names with spaces and non-ASCII letters.
        label = f"{stem}-{n:04d}" if n % 17 else f"{stem} résumé {n:04d}"
        corpus.write(os.path.join(layout.inbox, f"{label}.{extension}"), size, key if key in rules else None)


def preplace(corpus, layout, rules):
    """Files already in the destinations under names the rules will want: they must never change."""
    taken = {"docs": (layout.docs, "doc-{:04d}.pdf"), "notes": (layout.copies, "note-{:04d}.txt"),
             "photos": (layout.images, "PHOTO-{:04d}.jpg")}
    if "large" in rules:
        taken["large"] = (layout.big, "blob-{:04d}.bin")
    for key, (directory, pattern) in taken.items():
        for n in range(0, 120, 7):
            corpus.write(os.path.join(directory, pattern.format(n)), corpus.rng.randint(1, 4096), None,
                         preexisting=True)


# ---- the program --------------------------------------------------------------------------------

class Program:
    def __init__(self, path, layout, sanitized_env):
        self.path = path
        self.layout = layout
        self.env = dict(os.environ)
        self.env.update({"QUORREL_PROFILE_DIR": layout.profile, "XDG_DATA_HOME": layout.data_home,
                         "XDG_CONFIG_HOME": layout.config_home, "XDG_RUNTIME_DIR": layout.runtime,
                         "HOME": os.path.join(layout.base, "home"), "GSETTINGS_BACKEND": "memory"})
        self.env.update(sanitized_env)
        self.launches = 0
        self.process = None
        self.log_path = None

    def start(self):
        if not wait_until_bus_name_free():
            raise RuntimeError("the killed instance's name stayed on the session bus")
        self.launches += 1
        self.log_path = os.path.join(self.layout.logs, f"run-{self.launches:04d}.log")
        with open(self.log_path, "wb") as out:
            # Its own process group, so that helpers it spawns (the web view's processes) can be
            # collected after the kill.
            self.process = subprocess.Popen([self.path, "--background"], env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        return self.reap_group()

    def stop(self, timeout=60):
        """SIGTERM, as a session ending does; returns the exit status."""
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
            status = "did not stop within %d s" % timeout
        self.reap_group()
        return status

    def reap_group(self):
        """Waits for the helpers of the killed process to go; ends those that stay. Returns how many
        had to be ended."""
        group = self.process.pid
        end = time.monotonic() + 5
        while time.monotonic() < end:
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                return 0
            time.sleep(0.05)
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            return 0
        return 1

    def log_text(self):
        with open(self.log_path, "rb") as handle:
            return handle.read().decode("utf-8", "replace")


# ---- looking at the disk and the database -------------------------------------------------------

def tree_signature(folders):
    """Changes whenever a name is added to, renamed in or removed from one of the folders (a
    directory's modification time), which is what the program does to files; cheap enough to poll."""
    stamps = []
    for folder in folders:
        try:
            st = os.stat(folder)
            stamps.append((st.st_mtime_ns, st.st_size))
        except FileNotFoundError:
            stamps.append(None)
    return tuple(stamps)


def database_copy(layout, scratch):
    """Copies the database and its write-ahead log as a crash left them and opens the copy, so that
    looking never changes what the next start finds."""
    target = os.path.join(scratch, "inspect.sqlite3")
    for suffix in ("", "-wal", "-shm"):
        try:
            os.remove(target + suffix)
        except FileNotFoundError:
            pass
    source = os.path.join(layout.profile, "quorrel.sqlite3")
    if not os.path.exists(source):
        return None
    shutil.copyfile(source, target)
    if os.path.exists(source + "-wal"):
        shutil.copyfile(source + "-wal", target + "-wal")
    return sqlite3.connect(target)


def integrity(connection):
    rows = connection.execute("PRAGMA integrity_check").fetchall()
    return [row[0] for row in rows]


def harvest_activity(connection, seen):
    """Adds every activity entry to `seen` (id -> entry). The log keeps only its newest 1,000
    entries, so it is read after every run."""
    for row in connection.execute("SELECT id,timestamp,rule_name,source,outcome,message,destinations FROM activity"):
        seen[row[0]] = {"id": row[0], "rule": row[2], "source": row[3], "outcome": row[4], "message": row[5],
                        "destinations": json.loads(row[6])}


def pending_runs(connection):
    runs = []
    for run_id, text, retry in connection.execute("SELECT id,json,retry_requested FROM pending_runs ORDER BY rowid"):
        progress = json.loads(text)
        runs.append({"id": run_id, "progress": progress, "retry": retry})
    return runs


def temporary_files(layout):
    """The temporary files in the destinations: a copy being written, or one a kill left behind."""
    found = set()
    for folder in layout.destinations():
        try:
            found |= {os.path.join(folder, name) for name in os.listdir(folder) if name.startswith(".tmp")}
        except FileNotFoundError:
            pass
    return found


def walk_files(folder):
    found = []
    for directory, subdirs, names in os.walk(folder):
        for name in names:
            found.append(os.path.join(directory, name))
    return found


# ---- the test -----------------------------------------------------------------------------------

def wait_for_database(layout, program, timeout=60):
    path = os.path.join(layout.profile, "quorrel.sqlite3")
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not program.alive():
            raise RuntimeError("quorrel ended during its first start:\n" + program.log_text())
        if os.path.exists(path):
            try:
                connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)
                row = connection.execute("SELECT json FROM settings WHERE id=1").fetchone()
                connection.close()
                if row:
                    return
            except sqlite3.Error:
                pass
        time.sleep(0.1)
    raise RuntimeError("quorrel did not create its profile database:\n" + program.log_text())


def settle(program, layout, seen_signature_folders, quiet_seconds, timeout):
    """Waits until nothing in the folders or the database has changed for `quiet_seconds`."""
    database = os.path.join(layout.profile, "quorrel.sqlite3")

    def state():
        stamps = []
        for suffix in ("", "-wal"):
            try:
                st = os.stat(database + suffix)
                stamps.append((st.st_size, st.st_mtime_ns))
            except FileNotFoundError:
                stamps.append(None)
        return (tree_signature(seen_signature_folders), tuple(stamps))

    end = time.monotonic() + timeout
    last = state()
    quiet_since = time.monotonic()
    while time.monotonic() < end:
        if not program.alive():
            raise RuntimeError("quorrel ended by itself:\n" + program.log_text())
        time.sleep(0.25)
        now = state()
        if now != last:
            last = now
            quiet_since = time.monotonic()
        elif time.monotonic() - quiet_since >= quiet_seconds:
            return True
    return False


def sanitizer_reports(text):
    return [line for line in text.splitlines() if "ERROR: AddressSanitizer" in line
            or "runtime error:" in line or "ERROR: LeakSanitizer" in line or "ThreadSanitizer" in line]


def run(args):
    started = time.monotonic()
    rng = random.Random(args.seed)
    log(f"crash test: seed {args.seed}, kills {args.kills}, program {args.program}")

    base = tempfile.mkdtemp(prefix="quorrel-crash-")
    shm_base = None
    cross_volume = False
    if os.path.isdir("/dev/shm"):
        if os.stat("/dev/shm").st_dev != os.stat(base).st_dev:
            shm_base = tempfile.mkdtemp(prefix="quorrel-crash-", dir="/dev/shm")
            cross_volume = True
        else:
            log(f"SKIP rule: moves to another volume: /dev/shm is on the same device as {base}")
    else:
        log("SKIP rule: moves to another volume: there is no /dev/shm")
    layout = Layout(base, shm_base)
    failures = []
    passed = False
    try:
        for directory in [layout.profile, layout.data_home, layout.config_home, layout.inbox, layout.logs,
                          os.path.join(base, "home")] + layout.destinations():
            os.makedirs(directory, exist_ok=True)
        os.makedirs(layout.runtime, mode=0o700, exist_ok=True)
        os.chmod(layout.runtime, 0o700)

        sanitized_env = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1",
                         "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}
        program = Program(args.program, layout, sanitized_env)

        # First start on an empty profile creates the database; stop it and write the rules.
        program.start()
        wait_for_database(layout, program)
        status = program.stop()
        if status != 0:
            failures.append(f"the first start did not end with 0 on SIGTERM ({status})")
        rules = rule_table(layout, cross_volume)
        folder_id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        rule_ids = {key: str(uuid.UUID(int=rng.getrandbits(128), version=4)) for key in rules}
        connection = sqlite3.connect(os.path.join(layout.profile, "quorrel.sqlite3"))
        connection.execute("UPDATE settings SET json=?1 WHERE id=1", (config_json(layout, rules, folder_id, rule_ids),))
        connection.commit()
        connection.close()

        corpus = Corpus(rng)
        preplace(corpus, layout, rules)
        arrivals(corpus, layout, rules, args.initial_files, big_share=0.05)

        watched = [layout.inbox] + layout.destinations() + [layout.trash_files]
        scratch = os.path.join(base, "scratch")
        os.makedirs(scratch)
        activity = {}
        stragglers = 0
        integrity_failures = 0
        early_exits = []
        busy_kills = 0
        journals = set()  # unfinished runs seen so far
        cut_kills = 0     # kills that left a new unfinished run
        action_kills = 0  # ... of which one was cut short inside an action

        for kill in range(1, args.kills + 1):
            room = args.max_files - len(corpus.files)
            if room > 0:
                arrivals(corpus, layout, rules, min(room, rng.randint(0, 6)), big_share=0.08)
            program.start()
            launched = time.monotonic()
            moment = rng.random()
            if moment < 0.2:
                # Anywhere in the first seconds: start-up, opening the database, scanning, settling.
                deadline = launched + rng.uniform(0.0, SETTLE_SECONDS + 2.0)
                while time.monotonic() < deadline and program.alive():
                    time.sleep(0.01)
            else:
                # While it works: once the folders start changing (or, for some kills, once a copy
                # is being written), a little later.
                wait_for_copy = moment > 0.8
                before = tree_signature(watched)
                left_before = temporary_files(layout)
                deadline = launched + SETTLE_SECONDS + 8.0
                while time.monotonic() < deadline and program.alive():
                    if (temporary_files(layout) - left_before if wait_for_copy else tree_signature(watched) != before):
                        busy_kills += 1
                        time.sleep(rng.uniform(0.0, 0.3 if wait_for_copy else 1.2))
                        break
                    time.sleep(0.01)
            if not program.alive():
                early_exits.append((program.launches, program.process.returncode, program.log_text()[-2000:]))
                program.reap_group()
            else:
                stragglers += program.kill()
            inspect = database_copy(layout, scratch)
            if inspect is not None:
                report = integrity(inspect)
                if report != ["ok"]:
                    integrity_failures += 1
                    failures.append(f"integrity_check after kill {kill}: {report[:5]}")
                harvest_activity(inspect, activity)
                runs = pending_runs(inspect)
                inspect.close()
                cut = {run["id"] for run in runs} - journals
                if cut:
                    cut_kills += 1
                    if any(run["progress"]["uncertain"] for run in runs if run["id"] in cut):
                        action_kills += 1
                journals |= cut
            if kill % 10 == 0 or kill == args.kills:
                log(f"  kill {kill}/{args.kills}: {len(corpus.files)} files, {len(activity)} activity entries, "
                    f"{time.monotonic() - started:.0f} s")

        def clean_run(what):
            """A run that lets everything settle, then SIGTERM."""
            program.start()
            try:
                if not settle(program, layout, watched, quiet_seconds=SETTLE_SECONDS + 5,
                              timeout=args.settle_timeout):
                    failures.append(f"{what} did not settle")
            except RuntimeError as ended:
                # The program ended by itself: say so, and still look at what it left on disk.
                failures.append(f"{what}: {str(ended)[-3000:]}")
                program.reap_group()
                return
            status = program.stop()
            if status != 0:
                failures.append(f"{what} did not end with 0 on SIGTERM ({status})")

        clean_run("the final run")

        inspect = database_copy(layout, scratch)
        harvest_activity(inspect, activity)
        before_retry = pending_runs(inspect)
        inspect.close()

        # The user asks to retry failures (the Retry button): failed and skipped versions become
        # eligible again and every unfinished run is marked for resumption. These are the store's
        # own statements, run while the program is stopped.
        retry_mark = max(activity) if activity else 0
        connection = sqlite3.connect(os.path.join(layout.profile, "quorrel.sqlite3"))
        connection.execute("BEGIN")
        connection.execute("DELETE FROM processed WHERE outcome IN ('error','skipped')")
        connection.execute("UPDATE pending_runs SET retry_requested=1")
        connection.commit()
        connection.close()

        clean_run("the run after retrying")

        inspect = database_copy(layout, scratch)
        report = integrity(inspect)
        if report != ["ok"]:
            failures.append(f"final integrity_check: {report[:5]}")
        harvest_activity(inspect, activity)
        after_retry = pending_runs(inspect)
        inspect.close()
        live = sqlite3.connect(os.path.join(layout.profile, "quorrel.sqlite3"))
        live_report = integrity(live)
        live.close()
        if live_report != ["ok"]:
            failures.append(f"integrity_check of the profile database: {live_report[:5]}")

        figures = verify(layout, rules, corpus, activity, before_retry, after_retry, retry_mark, failures)
        for launch, code, tail in early_exits:
            failures.append(f"launch {launch} ended by itself with {code}:\n{tail}")
        for name in sorted(os.listdir(layout.logs)):
            with open(os.path.join(layout.logs, name), "rb") as handle:
                for line in sanitizer_reports(handle.read().decode("utf-8", "replace")):
                    failures.append(f"sanitizer ({name}): {line}")

        elapsed = time.monotonic() - started
        log("")
        log("crash test figures")
        log(f"  files           {len(corpus.files)} ({sum(1 for f in corpus.files if f['size'] >= MiB)} of several MiB), "
            f"{len(corpus.preexisting)} pre-existing in destinations")
        log(f"  kills           {args.kills} ({busy_kills} while files were changing; {cut_kills} cut a run short, "
            f"{action_kills} inside an action), {program.launches} launches")
        log(f"  lost            {figures['lost']}")
        log(f"  overwritten     {figures['overwritten']}")
        log(f"  deleted         {figures['deleted']}")
        log(f"  debris          {figures['debris']}")
        log(f"  uncertain runs  {figures['uncertain']} (reported {figures['uncertain_reported']}, "
            f"hidden {figures['uncertain'] - figures['uncertain_reported']})")
        log(f"  uncertain kinds {figures['uncertain_by_kind']}")
        log(f"  resumed runs    {figures['resumed']} interrupted runs finished after the retry")
        log(f"  before retry    {figures['unfinished_before_retry']} unfinished runs after the clean run, "
            f"{figures['silent_before_retry']} of them not yet in the activity log")
        log(f"  unaccounted     {figures['unaccounted']}")
        log(f"  duplicates      {figures['duplicates']} (content in its destination and still in its source)")
        log(f"  placement       {figures['placement']}")
        log(f"  outcomes        {figures['outcomes']}")
        log(f"  recovered steps {figures['recovered']} (entries telling a step recovery found or finished)")
        log(f"  integrity       {args.kills - integrity_failures}/{args.kills} after kills ok, final {report[0]}")
        log(f"  stragglers      {stragglers} helper process groups ended after a kill")
        log(f"  time            {elapsed:.1f} s")
        if failures:
            log("")
            log("FAILURES")
            for failure in failures:
                log("  " + failure)
            return 1
        log("crash test: passed")
        passed = True
        return 0
    finally:
        if not passed:
            log(f"(kept for inspection: {base}" + (f" and {shm_base}" if shm_base else "") + ")")
        elif not args.keep:
            shutil.rmtree(base, ignore_errors=True)
            if shm_base:
                shutil.rmtree(shm_base, ignore_errors=True)


def verify(layout, rules, corpus, activity, before_retry, after_retry, retry_mark, failures):
    figures = {}
    # Every file in every folder where the test's files may be, by content.
    where = {}
    debris = []
    unknown = []
    for folder in layout.searched():
        for path in walk_files(folder):
            name = os.path.basename(path)
            if name.startswith(".tmp"):
                debris.append(path)
                continue
            st = os.lstat(path)
            if not stat.S_ISREG(st.st_mode):
                unknown.append(f"{path} is not a regular file")
                continue
            digest = sha256_file(path)
            if digest not in corpus.known:
                unknown.append(f"{path} holds content the test never wrote ({st.st_size} bytes)")
            where.setdefault(digest, []).append(path)
    figures["debris"] = len(debris)
    for path in debris[:20]:
        failures.append(f"debris: {path} ({os.path.getsize(path)} bytes)")

    # Overwritten: a pre-existing file changed, or any file holds content that was never written.
    overwritten = []
    for entry in corpus.preexisting:
        try:
            if sha256_file(entry["path"]) != entry["hash"]:
                overwritten.append(f"{entry['path']} changed")
        except FileNotFoundError:
            overwritten.append(f"{entry['path']} (pre-existing) is gone")
    for entry in corpus.files:
        path = entry["path"]
        if os.path.exists(path) and sha256_file(path) != entry["hash"]:
            overwritten.append(f"{path} changed in place")
    overwritten += unknown
    figures["overwritten"] = len(overwritten)
    for line in overwritten[:20]:
        failures.append(f"overwritten: {line}")

    # Lost and deleted: the file itself is in its rule's home, or still in the source folder.
    lost, deleted, duplicates = [], [], 0
    placement = {"home": 0, "source": 0}
    for entry in corpus.files:
        paths = where.get(entry["hash"], [])
        key = entry["rule"]
        home = rules[key][4] if key else layout.inbox
        in_home = [p for p in paths if os.path.dirname(p) == home]
        in_source = [p for p in paths if os.path.dirname(p) == layout.inbox]
        if key is None:
            if entry["path"] not in paths:
                lost.append(f"{entry['path']} (no rule matches it) is not where it was")
            continue
        if in_home:
            placement["home"] += 1
            if in_source and home != layout.inbox:
                duplicates += 1
        elif in_source:
            placement["source"] += 1
        elif key == "junk":
            deleted.append(f"{entry['path']} is neither in the Trash nor in its folder (found: {paths})")
        else:
            lost.append(f"{entry['path']} ({key}) is neither in {home} nor in its folder (found: {paths})")
    figures["lost"] = len(lost)
    figures["deleted"] = len(deleted)
    figures["duplicates"] = duplicates
    figures["placement"] = f"{placement['home']} where their rules put them, {placement['source']} still in the source folder"
    for line in (lost + deleted)[:20]:
        failures.append(line)

    # The activity log accounts for every file a rule matched, and for no other file.
    by_source = {}
    for item in activity.values():
        by_source.setdefault(item["source"], []).append(item)
    unaccounted = []
    for entry in corpus.files:
        entries = by_source.get(entry["path"], [])
        if entry["rule"] is None:
            if entries:
                failures.append(f"activity: {entry['path']} matches no rule but has entries")
            continue
        if not entries:
            unaccounted.append(entry["path"])
    # A completed run's destinations hold the file's content (a copy, or the file itself). Names
    # that a later step of the same run moved on (a rename before a move) are passed over.
    expected = {e["path"]: e["hash"] for e in corpus.files}
    for item in activity.values():
        if item["outcome"] != "success" or item["source"] not in expected:
            continue
        for destination in item["destinations"]:
            if os.path.dirname(destination) == layout.inbox:
                continue
            if not os.path.exists(destination):
                failures.append(f"activity: {destination} of a successful run on {item['source']} is missing")
            elif sha256_file(destination) != expected[item["source"]]:
                failures.append(f"activity: {destination} does not hold the content of {item['source']}")
    outcomes = {}
    for item in activity.values():
        outcomes[item["outcome"]] = outcomes.get(item["outcome"], 0) + 1
    figures["outcomes"] = ", ".join(f"{count} {word}" for word, count in sorted(outcomes.items()))
    # What recovery found of a step cut short, by the outcome it was told with.
    found = {}
    for item in activity.values():
        if "Recovery found that" in item["message"] or "Recovery finished the interrupted" in item["message"]:
            found[item["outcome"]] = found.get(item["outcome"], 0) + 1
    figures["recovered"] = ", ".join(f"{count} {word}" for word, count in sorted(found.items())) or "none"

    # Uncertain runs: after the retry every unfinished run was resumed or reported. A kept journal
    # must have an activity entry after the retry that names its file, and one left uncertain must
    # say so.
    uncertain_sentence = "An interrupted action may have changed files."
    uncertain = [run for run in after_retry if run["progress"]["uncertain"]]
    reported = 0
    for run in after_retry:
        source = run["progress"]["original_source"]
        later = [item for item in by_source.get(source, []) if item["id"] > retry_mark]
        if run["progress"]["uncertain"]:
            if any(uncertain_sentence in item["message"] for item in later):
                reported += 1
            else:
                failures.append(f"uncertain run {run['id']} on {source} is not reported in the activity log")
        elif not later:
            failures.append(f"unfinished run {run['id']} on {source} was not resumed nor reported after the retry")
    # What recovery must decide itself: a run left uncertain whose step the disk shows never began
    # or finished is a fault; only what the disk cannot tell may stay for the user.
    by_kind = {}
    for run in uncertain:
        kind, shown = disk_shows(run["progress"])
        by_kind[kind] = by_kind.get(kind, 0) + 1
        if shown:
            failures.append(f"uncertain run {run['id']} ({kind}) on {run['progress']['original_source']} is left "
                            f"for the user although the disk shows its step {shown}")
    figures["uncertain_by_kind"] = ", ".join(f"{count} {kind}" for kind, count in sorted(by_kind.items())) or "none"
    before_ids = {run["id"] for run in before_retry}
    # Before the retry an unfinished run is only in the journal: nothing in the activity log names
    # it unless an earlier attempt was recorded.
    figures["silent_before_retry"] = sum(
        1 for run in before_retry
        if not any(item["id"] <= retry_mark for item in by_source.get(run["progress"]["original_source"], [])))
    figures["unfinished_before_retry"] = len(before_retry)
    figures["uncertain"] = len(uncertain)
    figures["uncertain_reported"] = reported
    figures["resumed"] = len(before_ids - {run["id"] for run in after_retry})
    for run in after_retry:
        if run["id"] not in before_ids:
            failures.append(f"run {run['id']} was left unfinished by a clean run")
    for path in unaccounted[:20]:
        failures.append(f"activity: no entry for {path}")
    figures["unaccounted"] = len(unaccounted)
    return figures


def same_content(a, b):
    try:
        return sha256_file(a) == sha256_file(b)
    except OSError:
        return False


def disk_shows(progress):
    """What the disk alone says of the step an uncertain journal marks as under way: (its kind, and
    "never began", "finished", "published beside its source" or None when the disk cannot tell)."""
    steps = progress["steps"]
    if not steps:
        return "no step", None
    step = steps[0]
    kind, source, destination = step["kind"], progress["source"], step["destination"]
    fp = progress["fingerprint"]
    numbers = fp["fileId"].replace(",", " ").replace("}", " ").split()
    identity = (int(numbers[numbers.index("device_id:") + 1]), int(numbers[numbers.index("inode_number:") + 1]))
    mtime_ns = fp["modifiedSeconds"] * 1_000_000_000 + fp["modifiedNanos"]

    def look(path):
        try:
            return os.lstat(path)
        except FileNotFoundError:
            return None

    def is_version(st):
        return (st is not None and stat.S_ISREG(st.st_mode) and (st.st_dev, st.st_ino) == identity
                and st.st_size == fp["length"] and st.st_mtime_ns == mtime_ns)

    src = look(source)
    in_place = is_version(src)
    owned = progress.get("owned")
    if kind == "trash":
        if in_place:
            return "trash", "never began"
        if src is None and owned and owned["kind"] == "trashInfo":
            info = owned["path"]
            trashed = os.path.join(os.path.dirname(os.path.dirname(info)), "files",
                                   os.path.basename(info)[:-len(".trashinfo")])
            if is_version(look(trashed)):
                return "trash", "finished"
        return "trash", None
    dst = look(destination)
    plainly_other = dst is None or not stat.S_ISREG(dst.st_mode) or dst.st_size != fp["length"] or \
        int(dst.st_mtime) != fp["modifiedSeconds"]
    if kind == "copy":
        if in_place and plainly_other:
            return "copy", "never began"
        if in_place and same_content(source, destination):
            return "copy", "finished"
        return "copy", None
    cross = dst is not None and dst.st_dev != identity[0]
    label = f"{kind} to another volume" if kind == "move" and os.stat(os.path.dirname(destination)).st_dev != \
        identity[0] else kind
    if in_place and plainly_other:
        return label, "never began"
    if src is None and is_version(dst):
        return label, "finished"
    hidden = owned["path"] if owned and owned["kind"] == "movedSource" else None
    if src is None and cross and dst.st_size == fp["length"] and dst.st_mtime_ns == mtime_ns and \
            (hidden is None or not os.path.exists(hidden) or same_content(hidden, destination)):
        return label, "finished"
    # A copy published beside its unchanged source: the very file the journal recorded before
    # publishing it, holding the source's bytes, with the private name the removal takes free.
    staged = progress.get("staged")
    if in_place and cross and staged and hidden is not None and not os.path.lexists(hidden) and \
            staged["fileId"] == f"Inode {{ device_id: {dst.st_dev}, inode_number: {dst.st_ino} }}" and \
            dst.st_size == staged["length"] and \
            dst.st_mtime_ns == staged["modifiedSeconds"] * 1_000_000_000 + staged["modifiedNanos"] and \
            same_content(source, destination):
        return label, "published beside its source"
    return label, None


def find_program():
    for build in ("build/asan", "build/release", "build/debug", "build"):
        candidate = os.path.join(ROOT, build, "src", "quorrel")
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", help="the quorrel executable (default: the first build found)")
    parser.add_argument("--kills", type=int, default=int(os.environ.get("QUORREL_CRASH_KILLS", "50")))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("QUORREL_CRASH_SEED", "0")) or None)
    parser.add_argument("--initial-files", type=int, default=240)
    parser.add_argument("--max-files", type=int, default=None,
                        help="stop adding files at this many (default: about 3 more for every kill)")
    parser.add_argument("--settle-timeout", type=float, default=600.0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    parser.add_argument("--no-session", action="store_true",
                        help="use the current display and session bus instead of a throwaway one")
    args = parser.parse_args()
    if args.max_files is None:
        args.max_files = args.initial_files + 3 * args.kills
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2**31)
    args.program = args.program or find_program()
    if not args.program or not os.access(args.program, os.X_OK):
        log("FAIL: no quorrel executable; build the target quorrel or pass --program")
        return 1
    args.program = os.path.abspath(args.program)
    if not args.no_session and os.environ.get(SESSION_MARK) != "1" and not os.environ.get("QUORREL_SESSION_DIR"):
        argv = sys.argv[1:]
        if "--seed" not in argv:
            argv += ["--seed", str(args.seed)]
        if "--program" not in argv:
            argv += ["--program", args.program]
        reexec_in_session(argv)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
