#!/usr/bin/python3
"""Durability of the running program across a power cut, on crash images of real ext4 volumes.

Three small ext4 images on loop devices: one holds the watched folder, its same-volume
destinations and the home Trash, one the destinations on another volume, one the profile (so that
no sync of the database's log commits the other volumes' journals on the program's behalf). They
are mounted with a long journal commit interval, so that only the program's own syncs make
anything durable: the test is deterministic, and judges by the POSIX rule.

For each crash point the real `quorrel --background` files a small corpus covering every action
kind (move and copy on the same and on another volume, rename, the home Trash and a volume's own
Trash) with a preloaded library that stops it right after the K-th sync of the database's log, or
between two system calls of one action: right after the K-th rename of a source to its hidden
name, unlink of a hidden name, or rename into a Trash ("aside:K", "unlink:K", "trash:K",
"vtrash:K" for a volume's own Trash). At that instant the volumes'
backing files are copied: the inner ext4's dirty pages and its journal transactions not yet
committed have not reached the loop device, so the copy holds what a disk holds after a power cut.
(The loop driver writes to its backing file through the host's page cache, which a plain read of
the backing file sees: the copy lacks nothing the loop device was given.) The program is killed,
the copies are written back onto the same loop devices (so every file keeps its device number,
which its fingerprint names), mounted (ext4 replays its journal) and the program is started on
them to recover. Then, from the disk and the database alone:

  recorded done  every run the activity log calls a success has every copy and its file's final
                 place holding the file's content, and the file is no longer at its source
  lost           every input's content is somewhere: its rule's place, its source folder, the Trash
  overwritten    every file that existed before keeps its content; no file holds unknown content
  hidden         no hidden temporary name (".tmp...") in any folder, no Trash info entry without
                 its file
  accounted      every input a rule matches has an activity entry, or a run kept for the user
  integrity      the database passes PRAGMA integrity_check

    tests/e2e/powercut_test.py --program build/dev/src/quorrel --stop-library build/dev/tests/powercut_stop.so
    QUORREL_POWERCUT_FULL=1 ctest --test-dir build/dev -R e2e.powercut      # every crash point

Needs root, losetup and mkfs.ext4; exits with 77 (a skip) saying why when they are missing.
"""

import argparse
import gc
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crash_test as crash  # noqa: E402  (the program's launcher and the throwaway session)

SKIP = 77
IMAGE_MiB = 24
# Crash points of the short form, spread over the corpus (which takes about 60 syncs of the log, its
# files taken in name order, the second folder's last): two thirds into it, and between the system
# calls of one action: a move across volumes of the first files right after moving its source
# aside, one of the middle right after unlinking it, and the last files' trash into a volume's own
# Trash.
SHORT_POINTS = ("40", "aside:2", "unlink:7", "vtrash:1")
# The kinds of system call a crash point may follow, in the order the full form takes them.
CALL_KINDS = ("aside", "unlink", "trash", "vtrash")
# Reading and writing images in these pieces; an all-zero piece is left a hole.
PIECE = 1024 * 1024
log = crash.log


def skip_reason():
    if os.geteuid() != 0:
        return "not root: loop devices and mounts need root"
    for tool in ("losetup", "mkfs.ext4", "mount", "umount"):
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices (/dev/loop-control is missing)"
    return None


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def copy_image(source, target):
    """A plain read of the whole file, through the page cache (never a clone of its blocks, which
    could miss what the cache holds), keeping holes."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        while True:
            piece = src.read(PIECE)
            if not piece:
                break
            if piece.count(0) == len(piece):
                dst.seek(len(piece), os.SEEK_CUR)
            else:
                dst.write(piece)
        dst.truncate()


def write_device(image, device):
    with open(image, "rb") as src, open(device, "r+b") as dst:
        while True:
            piece = src.read(PIECE)
            if not piece:
                break
            dst.write(piece)
        dst.flush()
        os.fsync(dst.fileno())


def holders(path):
    """The processes with a descriptor, a mapping or a directory under `path`, for a busy unmount."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            links = [os.readlink(f"/proc/{pid}/{name}") for name in ("cwd", "root")]
            links += [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
            with open(f"/proc/{pid}/maps") as handle:
                links += handle.read().split()
            if any(link.startswith(path) for link in links):
                with open(f"/proc/{pid}/cmdline", "rb") as handle:
                    found.append(f"{pid} {handle.read().replace(bytes(1), b' ').decode(errors='replace')[:200]}")
        except OSError:
            continue
    return found


class Volume:
    def __init__(self, base, name):
        self.name = name
        self.template = os.path.join(base, "images", f"{name}.template.img")
        self.work = os.path.join(base, "images", f"{name}.img")
        self.crashed = os.path.join(base, "images", f"{name}.crash.img")
        self.mountpoint = os.path.join(base, name)
        self.device = None
        os.makedirs(self.mountpoint, exist_ok=True)

    def attach(self, image):
        self.device = run(["losetup", "--find", "--show", image]).stdout.strip()

    def mount(self, options):
        run(["mount", "-t", "ext4", "-o", options, self.device, self.mountpoint])

    def unmount(self):
        # A helper of the program that was just ended may still be on its way out.
        end = time.monotonic() + 10
        while os.path.ismount(self.mountpoint):
            result = subprocess.run(["umount", self.mountpoint], capture_output=True, text=True)
            if result.returncode == 0:
                return
            if time.monotonic() > end:
                log(f"holders of {self.mountpoint}: {holders(self.mountpoint)}")
                raise subprocess.CalledProcessError(result.returncode, result.args, result.stdout, result.stderr)
            time.sleep(0.05)

    def detach(self):
        if self.device:
            subprocess.run(["losetup", "-d", self.device], capture_output=True)
            self.device = None


class Layout:
    """Where everything is; the attributes crash_test's Program and rule table use."""

    def __init__(self, base, watched, other, profile):
        self.base = base
        self.profile = os.path.join(profile.mountpoint, "profile")
        self.data_home = os.path.join(watched.mountpoint, "xdg", "data")
        self.config_home = os.path.join(base, "xdg", "config")
        self.runtime = os.path.join(base, "xdg", "runtime")
        self.logs = os.path.join(base, "logs")
        self.inbox = os.path.join(watched.mountpoint, "inbox")
        # The same volume as the inbox: a move, a rename and a copy there publish by rename and link.
        self.docs = os.path.join(watched.mountpoint, "docs")
        self.copies = os.path.join(watched.mountpoint, "copies")
        self.images = os.path.join(watched.mountpoint, "images")
        # Another volume: a copy there, and moves that copy and then remove the source.
        self.archive = os.path.join(other.mountpoint, "archive")
        self.big = os.path.join(other.mountpoint, "big")
        self.offsite = os.path.join(other.mountpoint, "offsite")
        self.trash = os.path.join(self.data_home, "Trash")
        self.trash_files = os.path.join(self.trash, "files")
        # A folder on the other volume, whose trashed files go to that volume's own Trash.
        self.stick = os.path.join(other.mountpoint, "stick")
        self.volume_trash = os.path.join(other.mountpoint, f".Trash-{os.geteuid()}")

    def destinations(self):
        return [self.docs, self.copies, self.images, self.archive, self.big, self.offsite]

    def trashes(self):
        return [self.trash, self.volume_trash]

    def searched(self):
        return [self.inbox, self.stick] + self.destinations() + [os.path.join(t, "files") for t in self.trashes()]

    def volume_dirs(self):
        return [self.profile, self.data_home, self.inbox, self.stick] + self.destinations()


# Each rule's actions, in crash_test's table: the kinds of its steps, in order.
STEP_KINDS = {"docs": ["move"], "notes": ["copy", "rename"], "photos": ["rename", "move"], "junk": ["trash"],
              "large": ["move"], "disks": ["copy", "move"], "stick": ["trash"]}
STEMS = {"docs": ("doc", "pdf"), "notes": ("note", "txt"), "photos": ("photo", "jpg"), "junk": ("junk", "junk"),
         "large": ("blob", "bin"), "disks": ("disk", "iso"), "stick": ("old", "bak"), None: ("keep", "dat")}


def rules_and_config(layout, rng):
    """crash_test's rules, and one more in a second watched folder on the other volume, whose
    trash goes to that volume's own Trash; and the configuration row holding them all."""
    rules = crash.rule_table(layout, cross_volume=True)
    rules["stick"] = ("bak", None, [{"kind": "trash"}], "keepBoth", os.path.join(layout.volume_trash, "files"))
    rule_ids = {key: str(uuid.UUID(int=rng.getrandbits(128), version=4)) for key in rules}
    folder_id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
    stick_id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
    config = json.loads(crash.config_json(layout, rules, folder_id, rule_ids))
    config["folders"].append({"id": stick_id, "name": "Stick", "path": layout.stick, "recursive": False})
    for rule in config["rules"]:
        if rule["id"] == rule_ids["stick"]:
            rule["folderId"] = stick_id
    return rules, json.dumps(config, separators=(",", ":"), ensure_ascii=False)


def write_corpus(corpus, layout, per_rule):
    for n in range(per_rule):
        for key in ["docs", "notes", "photos", "junk", "large", "disks", "stick", None]:
            if key is None and n >= 2:
                continue
            stem, extension = STEMS[key]
            # Above the size floor of "large", small enough to keep the images small.
            size = corpus.rng.randint(2048, 24 * 1024)
            folder = layout.stick if key == "stick" else layout.inbox
            corpus.write(os.path.join(folder, f"{stem}-{n:04d}.{extension}"), size, key)
    # Names the rules will want, taken already: "keepBoth" must pick numbered ones around them.
    for directory, name in [(layout.docs, "doc-0001.pdf"), (layout.images, "PHOTO-0002.jpg"),
                            (layout.big, "blob-0000.bin")]:
        corpus.write(os.path.join(directory, name), corpus.rng.randint(1, 4096), None, preexisting=True)


def wait_for_database(layout, program, timeout=60):
    """As the crash test waits for it, but every connection is closed at once, also one whose query
    failed: a connection left to the garbage collector keeps the volume busy."""
    path = os.path.join(layout.profile, "quorrel.sqlite3")
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not program.alive():
            raise RuntimeError("quorrel ended during its first start:\n" + program.log_text())
        if os.path.exists(path):
            connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)
            try:
                row = connection.execute("SELECT json FROM settings WHERE id=1").fetchone()
            except sqlite3.Error:
                row = None
            finally:
                connection.close()
            gc.collect()
            if row:
                return
        time.sleep(0.1)
    raise RuntimeError("quorrel did not create its profile database:\n" + program.log_text())


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def read_tally(path):
    try:
        with open(path) as handle:
            return int(handle.read().strip() or 0)
    except (FileNotFoundError, ValueError):
        return 0


def wait_stopped_or_done(program, tally, folders, timeout, nothing_to_write=None):
    """True once the program stopped itself at its crash point; False when it settled (or ended)
    without reaching it: its database open, and neither the log's syncs nor the folders changing
    for longer than the worker waits before it files a file. A program that may find nothing to
    record (a recovery of an image whose every run was recorded) never syncs the log: it has
    settled too once nothing changed for `nothing_to_write` seconds."""
    end = time.monotonic() + timeout
    last, quiet_since = None, time.monotonic()
    while time.monotonic() < end:
        if process_state(program.process.pid) == "T":
            return True
        if not program.alive():
            return False
        now = (read_tally(tally), crash.tree_signature(folders))
        if now != last:
            last, quiet_since = now, time.monotonic()
        elif now[0] > 0 and time.monotonic() - quiet_since > crash.SETTLE_SECONDS + 3:
            return False
        elif nothing_to_write is not None and time.monotonic() - quiet_since > nothing_to_write:
            return False
        time.sleep(0.005)
    raise RuntimeError("the program neither stopped nor settled")


def files_by_content(layout):
    where, hidden, unknown_types = {}, [], []
    for folder in layout.searched():
        for path in crash.walk_files(folder):
            if os.path.basename(path).startswith(".tmp"):
                hidden.append(path)
                continue
            if not os.path.isfile(path) or os.path.islink(path):
                unknown_types.append(path)
                continue
            where.setdefault(crash.sha256_file(path), []).append(path)
    return where, hidden, unknown_types


def orphaned_info(layout):
    orphans = []
    for trash in layout.trashes():
        info, files = os.path.join(trash, "info"), os.path.join(trash, "files")
        if not os.path.isdir(info):
            continue
        present = set(os.listdir(files)) if os.path.isdir(files) else set()
        orphans += [os.path.join(info, name) for name in os.listdir(info)
                    if name.endswith(".trashinfo") and name[:-len(".trashinfo")] not in present]
    return orphans


def judge(layout, rules, corpus, point, failures):
    """Looks at the recovered volumes; returns the figures of this crash point."""
    where, hidden, odd = files_by_content(layout)
    figures = {"broken": 0, "lost": 0, "overwritten": 0, "hidden": 0, "kept": 0, "uncertain": 0}

    def fail(kind, text):
        figures[kind] += 1
        failures.append(f"K={point}: {text}")

    for path in hidden:
        fail("hidden", f"hidden name left: {path}")
    for name in orphaned_info(layout):
        fail("hidden", f"Trash info entry without its file: {name}")
    for path in odd:
        fail("overwritten", f"{path} is not a regular file")
    for digest, paths in where.items():
        if digest not in corpus.known:
            fail("overwritten", f"{paths[0]} holds content the test never wrote")
    for entry in corpus.preexisting:
        if not os.path.exists(entry["path"]) or crash.sha256_file(entry["path"]) != entry["hash"]:
            fail("overwritten", f"{entry['path']} (there before) changed or is gone")

    database = os.path.join(layout.profile, "quorrel.sqlite3")
    connection = sqlite3.connect(database)
    report = crash.integrity(connection)
    if report != ["ok"]:
        fail("broken", f"integrity_check: {report[:5]}")
    activity = {}
    crash.harvest_activity(connection, activity)
    pending = crash.pending_runs(connection)
    connection.close()
    kept = {run["progress"]["original_source"] for run in pending}
    figures["kept"] = len(pending)
    figures["uncertain"] = sum(1 for run in pending if run["progress"]["uncertain"])
    by_source = {}
    for item in activity.values():
        by_source.setdefault(item["source"], []).append(item)

    for entry in corpus.files:
        key, paths = entry["rule"], where.get(entry["hash"], [])
        if not paths:
            fail("lost", f"{entry['path']} ({key}) is nowhere")
        if key is None:
            if entry["path"] not in paths:
                fail("lost", f"{entry['path']} (no rule) is not where it was")
            continue
        done = [item for item in by_source.get(entry["path"], []) if item["outcome"] == "success"]
        if not done:
            if entry["path"] not in kept and not by_source.get(entry["path"]):
                fail("broken", f"{entry['path']} ({key}) has no activity entry and no kept run")
            continue
        kinds = STEP_KINDS[key]
        for item in done:
            destinations = item["destinations"]
            named = [kind for kind in kinds if kind != "trash"]
            if len(destinations) != len(named):
                fail("broken", f"{entry['path']}: a success names {destinations} for steps {kinds}")
                continue
            for index, (kind, destination) in enumerate(zip(named, destinations)):
                # A copy stays, and so does the file's last place; a name a later step moved on does not.
                if kind != "copy" and index != len(named) - 1:
                    continue
                if destination not in paths:
                    fail("broken", f"recorded done, but missing: {destination} ({kind} of {entry['path']})")
            if kinds == ["trash"] and not any(os.path.dirname(p) == rules[key][4] for p in paths):
                fail("broken", f"recorded done, but not in the Trash: {entry['path']}")
            if entry["path"] in paths:
                fail("broken", f"recorded done, but undone: {entry['path']} is back at its source")
    return figures, len(activity)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--stop-library", required=True)
    parser.add_argument("--per-rule", type=int, default=4, help="files per rule in the corpus")
    parser.add_argument("--points", default=None,
                        help="comma-separated crash points, K or KIND:K (default: a handful; every one with "
                             "QUORREL_POWERCUT_FULL=1)")
    parser.add_argument("--seed", type=int, default=int(os.environ.get("QUORREL_POWERCUT_SEED", "1")))
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and images")
    args = parser.parse_args()
    reason = skip_reason()
    if reason:
        log(f"SKIP: {reason}")
        return SKIP
    args.program = os.path.abspath(args.program)
    args.stop_library = os.path.abspath(args.stop_library)
    if os.environ.get(crash.SESSION_MARK) != "1" and not os.environ.get("QUORREL_SESSION_DIR"):
        # The program needs a display and a session bus: a throwaway one, as the crash test uses.
        env = dict(os.environ)
        env[crash.SESSION_MARK] = "1"
        helper = os.path.join(crash.ROOT, "scripts", "desktop-session")
        # In a mount namespace of its own, whose mounts never propagate: no other namespace made
        # meanwhile (a sandbox of another program) holds a copy of a volume that keeps it busy.
        private = ["unshare", "--mount", "--propagation", "private", "--"] if shutil.which("unshare") else []
        return subprocess.call(private + [helper, sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env)
    full = os.environ.get("QUORREL_POWERCUT_FULL") == "1"
    if args.points:
        points = args.points.split(",")
    elif full:
        points = None  # every one of each kind, until a run no longer reaches it
    else:
        points = list(SHORT_POINTS)
    return test(args, points)


def parse_point(point):
    """("", K) for the K-th sync of the log, (KIND, K) for the K-th call of a kind."""
    kind, _, number = point.rpartition(":")
    return kind, int(number)


def test(args, points):
    started = time.monotonic()
    base = tempfile.mkdtemp(prefix="quorrel-powercut-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.makedirs(os.path.join(base, "images"))
    volumes = [Volume(base, name) for name in ("watched", "other", "profile")]
    watched, other, profile = volumes
    layout = Layout(base, watched, other, profile)
    for directory in [layout.config_home, layout.logs, os.path.join(base, "home")]:
        os.makedirs(directory, exist_ok=True)
    os.makedirs(layout.runtime, mode=0o700, exist_ok=True)
    failures, rows, passed = [], [], False
    log(f"power cut test: seed {args.seed}, program {args.program}")
    try:
        # The template: empty volumes, a profile with the rules, the corpus; cleanly unmounted.
        for volume in volumes:
            with open(volume.template, "wb") as handle:
                handle.truncate(IMAGE_MiB * 1024 * 1024)
            # No lazy initialisation: nothing may write to the volume behind the program's back.
            run(["mkfs.ext4", "-q", "-F", "-m", "0", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                 volume.template])
            volume.attach(volume.template)
            volume.mount("defaults")
        for directory in layout.volume_dirs():
            os.makedirs(directory, exist_ok=True)
        sanitized = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0",
                     "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}
        program = crash.Program(args.program, layout, sanitized)
        program.start()
        wait_for_database(layout, program)
        if program.stop() != 0:
            failures.append("the first start did not end with 0 on SIGTERM")
        rng = random.Random(args.seed)
        rules, config = rules_and_config(layout, rng)
        connection = sqlite3.connect(os.path.join(layout.profile, "quorrel.sqlite3"))
        connection.execute("UPDATE settings SET json=?1 WHERE id=1", (config,))
        connection.commit()
        connection.close()
        corpus = crash.Corpus(rng)
        write_corpus(corpus, layout, args.per_rule)
        for volume in volumes:
            volume.unmount()
            volume.detach()

        log_path = os.path.join(layout.profile, "quorrel.sqlite3-wal")
        tally = os.path.join(base, "tally")
        # The full form walks each kind of crash point in turn, from 1 until a run no longer reaches it.
        walk = None if points is not None else ["", *CALL_KINDS]
        kind, number = (walk.pop(0), 0) if walk is not None else ("", 0)
        while True:
            if points is not None:
                if not points:
                    break
                kind, number = parse_point(points.pop(0))
            else:
                number += 1
            point = f"{kind}:{number}" if kind else str(number)
            for volume in volumes:
                shutil.copyfile(volume.template, volume.work)
                volume.attach(volume.work)
                # Only the program's own syncs commit the journal.
                volume.mount("commit=600")
            program.env.update({"LD_PRELOAD": args.stop_library, "QUORREL_POWERCUT_LOG": log_path,
                                "QUORREL_POWERCUT_STOP_AT": str(number), "QUORREL_POWERCUT_TALLY": tally})
            if kind:
                program.env["QUORREL_POWERCUT_CALL"] = kind
            if os.path.exists(tally):
                os.remove(tally)
            program.start()
            stopped = wait_stopped_or_done(program, tally, layout.searched(), timeout=180)
            syncs = read_tally(tally)
            if stopped:
                # The instant of the power cut.
                for volume in volumes:
                    copy_image(volume.work, volume.crashed)
                program.kill()
            else:
                status = program.stop()
                if status != 0:
                    failures.append(f"K={point}: the program ended with {status}:\n{program.log_text()[-2000:]}")
            for key in ("LD_PRELOAD", "QUORREL_POWERCUT_LOG", "QUORREL_POWERCUT_STOP_AT", "QUORREL_POWERCUT_TALLY",
                        "QUORREL_POWERCUT_CALL"):
                program.env.pop(key, None)
            for volume in volumes:
                volume.unmount()
            if not stopped:
                log(f"  K={point}: the run settled after {syncs} syncs of the log, before reaching it")
                for volume in volumes:
                    volume.detach()
                if walk:
                    kind, number = walk.pop(0), 0
                    continue
                if points:
                    continue
                break
            # After the cut: the same devices, so every file keeps its device number.
            for volume in volumes:
                write_device(volume.crashed, volume.device)
                volume.mount("defaults")
            # Counted but never stopped: the count says when the database is open.
            program.env.update({"LD_PRELOAD": args.stop_library, "QUORREL_POWERCUT_LOG": log_path,
                                "QUORREL_POWERCUT_TALLY": tally})
            os.remove(tally)
            program.start()
            if wait_stopped_or_done(program, tally, layout.searched(), timeout=180,
                                    nothing_to_write=4 * (crash.SETTLE_SECONDS + 3)):
                failures.append(f"K={point}: the recovering program stopped")
            for key in ("LD_PRELOAD", "QUORREL_POWERCUT_LOG", "QUORREL_POWERCUT_TALLY"):
                program.env.pop(key, None)
            if program.stop() != 0:
                failures.append(f"K={point}: the recovered program did not end with 0 on SIGTERM")
            figures, entries = judge(layout, rules, corpus, point, failures)
            rows.append((point, figures))
            log(f"  K={point}: {entries} activity entries, {figures['kept']} runs kept "
                f"({figures['uncertain']} uncertain), "
                f"{figures['broken']} recorded done but not kept, {figures['lost']} lost, "
                f"{figures['overwritten']} overwritten, {figures['hidden']} hidden left "
                f"({time.monotonic() - started:.0f} s)")
            for line in crash.sanitizer_reports(program.log_text()):
                failures.append(f"K={point}: sanitizer: {line}")
            for volume in volumes:
                volume.unmount()
                volume.detach()
                os.remove(volume.work)
                if not any(f.startswith(f"K={point}:") for f in failures):
                    os.remove(volume.crashed)
                else:
                    os.replace(volume.crashed, volume.crashed.replace(".crash.", f".crash-{point}."))

        bad = sum(1 for _, f in rows if f["broken"] or f["lost"] or f["overwritten"] or f["hidden"])
        log("")
        log("power cut test figures")
        log(f"  images          {len(rows)} crash points ({', '.join(str(p) for p, _ in rows)}), "
            f"{len(corpus.files)} files, {len(corpus.preexisting)} there before")
        log(f"  failing images  {bad}")
        for kind in ("broken", "lost", "overwritten", "hidden"):
            log(f"  {kind:<15} {sum(f[kind] for _, f in rows)}")
        log(f"  kept runs       {sum(f['kept'] for _, f in rows)} ({sum(f['uncertain'] for _, f in rows)} uncertain)")
        log(f"  time            {time.monotonic() - started:.1f} s")
        if not rows:
            failures.append("no crash point was reached")
        if failures:
            log("")
            log("FAILURES")
            for failure in failures[:60]:
                log("  " + failure)
            if len(failures) > 60:
                log(f"  ... and {len(failures) - 60} more")
            return 1
        log("power cut test: passed")
        passed = True
        return 0
    finally:
        for volume in volumes:
            try:
                volume.unmount()
            except subprocess.CalledProcessError as error:
                log(f"cannot unmount {volume.mountpoint}: {error.stderr.strip()}")
            volume.detach()
        if passed and not args.keep:
            shutil.rmtree(base, ignore_errors=True)
        else:
            log(f"(kept for inspection: {base})")


if __name__ == "__main__":
    sys.exit(main())
