#!/usr/bin/python3
"""What the real program costs on a desktop, beside a bare WebKitGTK page measured in the same run.

    scripts/desktop-session /usr/bin/python3 bench/desktop_cost.py QUORREL IDLE_ENGINE BARE_PAGE SITE SECONDS

SITE is the web UI's build output that QUORREL embeds (its ui/dist); BARE_PAGE is bench/bare_page,
a GtkWindow with one WebKitWebView and nothing else.

For each state the whole process tree is summed (the program, its web process and its network
process): CPU as a share of one core over SECONDS, and private memory (USS, from smaps_rollup) at
the end and its growth over the window, each measured after the state had time to settle (10 s;
30 s when SECONDS is 120 or more). The states, each measured after its baseline:
  hidden   `quorrel --background` on a watched folder of 10,000 processed files and a full
           activity log (made by `IDLE_ENGINE --prepare`), window never shown; beside the engine
           alone (`IDLE_ENGINE SECONDS`), since a program started for the tray loads no page at
           all; the bare page in a hidden window is printed too;
  shown    the same program with its window shown on the rules view, then on the activity view
           (1,000 entries in the log, 200 shown); beside the bare page shown, and beside the
           bare page and the engine alone together, since the program's figure holds its engine;
  start    from launch to the first view drawn (the page then asks for its later views), median of
           three launches on an empty profile; beside the bare page from launch to the first frame
           its script drew, loading the web UI's own first script.
The bare page's script is the web UI's bundle itself, the same bytes of real code: in a page
without the "root" element it runs its modules' code and stops with its own message before it
renders, so the page pays for loading and compiling the same code but runs no app.
The program logs its page's requests with QUORREL_LOG_COMMANDS; the bare page reports on its
standard output when its script message arrives.
"""

import glob
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

APP_ID = "com.brisvane.quorrel"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# ---- the bare page (bench/bare_page, a C++ program) -----------------------------------------------

BUNDLE_STOPPED = "Quorrel root element is missing."


def write_bare_site(folder, site):
    """A page that loads the web UI's own first script, the same bytes as the program's page loads,
    and then draws a little and reports. The page has no element with the id "root", so the bundle
    runs its modules' code (React, Material UI, the views) and stops with its own message before it
    renders anything: the cost of loading and compiling the same real code, without the app."""
    bundle = first_script(site)
    shutil.copyfile(bundle, os.path.join(folder, "app.js"))
    draw = ("const root = document.getElementById('bare');\n"
            "for (let i = 0; i < 40; ++i) { const p = document.createElement('p'); p.textContent = 'Rule ' + i;"
            " root.appendChild(p); }\n"
            "const ready = () => window.webkit.messageHandlers.bench.postMessage(window.benchSeen);\n"
            "// A hidden page draws no frames: it reports once its script has run.\n"
            "if (document.visibilityState === 'hidden') ready();\n"
            "else requestAnimationFrame(() => requestAnimationFrame(ready));\n")
    with open(os.path.join(folder, "draw.js"), "w") as out:
        out.write(draw)
    with open(os.path.join(folder, "index.html"), "w") as out:
        out.write('<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare page</title>'
                  "<script>window.benchSeen = 'no error'; addEventListener('error', (e) => {"
                  " window.benchSeen = String(e.message); });</script>"
                  '<script type="module" src="app.js"></script><script type="module" src="draw.js"></script>'
                  '</head><body><div id="bare"></div></body></html>')
    return os.path.join(folder, "index.html"), os.path.getsize(bundle)


# ---- measuring a process tree ---------------------------------------------------------------------

def children_of():
    tree = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            tree.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
        except (OSError, IndexError):
            pass
    return tree


def tree_of(pid):
    tree = children_of()
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(tree.get(current, []))
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except OSError:
        return 0


def uss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            text = f.read()
    except OSError:
        return 0
    return sum(int(m) for m in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", text, re.M))


def measure(pid, seconds):
    """(CPU % of one core, USS MiB at the end, USS growth MiB) of the tree under `pid`."""
    before = {p: cpu_ticks(p) for p in tree_of(pid)}
    uss_start = sum(uss_kib(p) for p in tree_of(pid))
    started = time.monotonic()
    time.sleep(seconds)
    window = time.monotonic() - started
    after = {p: cpu_ticks(p) for p in tree_of(pid)}
    ticks = sum(t - before.get(p, 0) for p, t in after.items())
    uss_end = sum(uss_kib(p) for p in after)
    return 100.0 * ticks / CLOCK_TICKS / window, uss_end / 1024, (uss_end - uss_start) / 1024


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# ---- the program ----------------------------------------------------------------------------------

def activate(action):
    subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", "/com/brisvane/quorrel",
                    "--method", "org.gtk.Actions.Activate", action, "[]", "{}"],
                   check=True, capture_output=True, timeout=10)


def launch(quorrel, profile, log, *args):
    env = dict(os.environ, QUORREL_PROFILE_DIR=profile, QUORREL_LOG_COMMANDS="1")
    return subprocess.Popen([quorrel, *args], env=env, stdout=subprocess.DEVNULL, stderr=log)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit(f"desktop_cost: timed out waiting for {what}")
        time.sleep(0.05)


def logged(path, pattern):
    """The monotonic ms of the first log line matching `pattern`, or None."""
    with open(path, errors="replace") as f:
        for line in f:
            match = re.match(r"^quorrel: (?:command|asset) (\S+) at (\d+) ms$", line.strip())
            if match and re.search(pattern, match.group(1)):
                return int(match.group(2))
    return None


def show_activity():
    """Picks "Activity" in the sidebar with the pointer, as a user would: the entry's place in the
    1220 x 820 window, which the layout fixes."""
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorrel$"], capture_output=True,
                            text=True, check=True).stdout.split()[0]
    subprocess.run(["xdotool", "mousemove", "--window", window, "91", "194", "click", "1"], check=True)
    # The pointer leaves the window, so no hover effect stays drawn.
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)


def bus_free():
    call = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID],
                          capture_output=True, text=True)
    return "false" in call.stdout


def engine_alone(idle_engine, seconds):
    """The engine's CPU share alone (bench/idle_engine: the same 10,000 processed files, no shell)."""
    out = subprocess.run([idle_engine, str(max(1, round(seconds)))], check=True, capture_output=True,
                         text=True).stdout
    match = re.search(r"CPU ([0-9.]+) % of one core", out)
    if not match:
        raise SystemExit(f"desktop_cost: idle_engine printed no figure: {out!r}")
    return float(match.group(1))


def main():
    quorrel, idle_engine, bare_page, site = sys.argv[1:5]
    seconds = float(sys.argv[5])
    # Each state is left to settle before it is measured: the page's collections after a load, the
    # engine's passes while 10,000 files settle after a start.
    settle = 30.0 if seconds >= 120 else 10.0
    scratch = tempfile.mkdtemp(prefix="quorrel-desktop-cost-")
    prepared = subprocess.run([idle_engine, "--prepare"], check=True, capture_output=True, text=True).stdout.strip()
    try:
        page, script_bytes = write_bare_site(scratch, site)

        def bare(shown):
            return subprocess.Popen([bare_page, "shown" if shown else "hidden", page], stdout=subprocess.PIPE,
                                    text=True)

        def bare_ready(process):
            line = process.stdout.readline()
            if not line.startswith("ready "):
                raise SystemExit("desktop_cost: the bare page did not load")
            _, at, seen = line.rstrip("\n").split(" ", 2)
            if not seen.endswith(BUNDLE_STOPPED):
                raise SystemExit(f"desktop_cost: the bare page's copy of the web UI's script did not run: {seen}")
            return float(at)

        # Hidden: the program in the tray loads no page, so its baseline is the engine alone; the
        # bare page in a hidden window is measured too, for what a hidden page would cost.
        engine_cpu = engine_alone(idle_engine, seconds)
        baseline = bare(False)
        bare_ready(baseline)
        time.sleep(settle)
        hidden_base = measure(baseline.pid, seconds)
        stop(baseline)
        log_path = os.path.join(scratch, "quorrel.log")
        with open(log_path, "wb") as log:
            program = launch(quorrel, os.path.join(prepared, "profile"), log, "--background")
            try:
                wait_for(lambda: os.path.exists(os.path.join(prepared, "profile", "quorrel.sqlite3")), 60,
                         "the profile")
                time.sleep(settle)
                hidden = measure(program.pid, seconds)
                hidden_calls = logged(log_path, "")

                baseline = bare(True)
                bare_ready(baseline)
                time.sleep(settle)
                shown_base = measure(baseline.pid, seconds)
                stop(baseline)
                activate("open")
                wait_for(lambda: logged(log_path, "laterParts") is not None, 60, "the first view")
                time.sleep(settle)
                shown = measure(program.pid, seconds)

                show_activity()
                time.sleep(settle)
                activity = measure(program.pid, seconds)
                if os.environ.get("QUORREL_BENCH_SHOT"):
                    subprocess.run(["import", "-window", "root", os.environ["QUORREL_BENCH_SHOT"]], check=False)
            finally:
                stop(program)
            with open(log_path, errors="replace") as f:
                answers = re.findall(r"^quorrel: answer get_snapshot (\w+) at", f.read(), re.M)
        wait_for(bus_free, 30, "the program to release its name")

        starts, bare_starts = [], []
        for attempt in range(3):
            began = time.monotonic() * 1000
            baseline = bare(True)
            bare_starts.append(bare_ready(baseline) - began)
            stop(baseline)
            profile = os.path.join(scratch, f"start-{attempt}")
            start_log = os.path.join(scratch, f"start-{attempt}.log")
            with open(start_log, "wb") as log:
                began = time.monotonic() * 1000
                program = launch(quorrel, profile, log)
                try:
                    wait_for(lambda: logged(start_log, "laterParts") is not None, 60, "the first view")
                    starts.append(logged(start_log, "laterParts") - began)
                finally:
                    stop(program)
            wait_for(bus_free, 30, "the program to release its name")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(prepared, ignore_errors=True)

    def line(name, figure, base, cpu_goal, uss_goal):
        print(f"{name}: CPU {figure[0]:.2f} % of one core, USS {figure[1]:.0f} MiB (grew {figure[2]:+.1f}) over "
              f"{seconds:.0f} s; bare C page: CPU {base[0]:.2f} %, USS {base[1]:.0f} MiB (grew {base[2]:+.1f}); "
              f"CPU {figure[0] / max(base[0], 0.01):.2f} x, USS {figure[1] / max(base[1], 1):.2f} x"
              f" (goals {cpu_goal}, {uss_goal})")
        # The program's figure holds its engine too: beside the page and the engine alone together,
        # what is left is the window's own cost.
        both = base[0] + engine_cpu
        print(f"  beside the bare C page and the engine alone together ({both:.2f} %): CPU "
              f"{figure[0] / max(both, 0.01):.2f} x")

    print(f"window hidden (--background, 10,000 processed files): CPU {hidden[0]:.2f} % of one core, USS "
          f"{hidden[1]:.0f} MiB (grew {hidden[2]:+.1f}) over {seconds:.0f} s; the engine alone: CPU {engine_cpu:.2f} %; "
          f"CPU {hidden[0] / max(engine_cpu, 0.01):.2f} x the engine alone; bare C page hidden: CPU "
          f"{hidden_base[0]:.2f} %, USS {hidden_base[1]:.0f} MiB")
    print(f"  the hidden window's page {'made no call' if hidden_calls is None else 'made calls'}")
    line("window shown, rules view", shown, shown_base, "at most 3 x", "no growth")
    line("window shown, activity view (1,000 entries, 200 shown)", activity, shown_base, "at most 3 x", "no growth")
    print(f"  snapshot answers while shown: {answers.count('unchanged')} unchanged, {answers.count('changed')} changed")
    start, bare_start = statistics.median(starts), statistics.median(bare_starts)
    print(f"start to the first view drawn: {start:.0f} ms (median of {len(starts)}: "
          f"{', '.join(f'{s:.0f}' for s in starts)}); bare C page loading the same {script_bytes / 1000:.0f} KB "
          f"script: {bare_start:.0f} ms; {start / bare_start:.2f} x (goal at most 1.5 x)")


def first_script(site):
    """The web UI's first script: the one its page names."""
    with open(os.path.join(site, "index.html")) as f:
        match = re.search(r'src="(/assets/[^"]+\.js)"', f.read())
    if not match:
        raise SystemExit(f"desktop_cost: {site}/index.html names no script")
    return site + match.group(1)


if __name__ == "__main__":
    main()
