#!/usr/bin/python3
"""What the real program costs on a desktop, beside a bare WebKitGTK page measured in the same run.

    scripts/desktop-session /usr/bin/python3 bench/desktop_cost.py QUORREL IDLE_ENGINE SITE SECONDS

SITE is the web UI's build output that QUORREL embeds (its ui/dist).

For each state the whole process tree is summed (the program, its web process and its network
process): CPU as a share of one core over SECONDS, and private memory (USS, from smaps_rollup) at
the end and its growth over the window. The states, each measured after its baseline:
  hidden   `quorrel --background` on a watched folder of 10,000 processed files and a full
           activity log (made by `IDLE_ENGINE --prepare`), window never shown; beside a bare page in a hidden window;
  shown    the same program with its window shown on the rules view, then on the activity view
           (1,000 entries in the log, 200 shown); beside the bare page shown;
  start    from launch to the first view drawn (the page then asks for its later views), median of
           three launches on an empty profile; beside the bare page, launched with a script of the
           same size as the program's first one, from launch to the first frame its script drew.
The program logs its page's requests with QUORREL_LOG_COMMANDS; the bare page reports to this
script through a script message. The bare page runs under Debian's python3 with gi's WebKit2 4.1.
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


# ---- the bare page (run as a child of this script) ------------------------------------------------

def bare_page(shown, page):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import Gtk, WebKit2

    content = WebKit2.UserContentManager()
    content.register_script_message_handler("bench")

    def on_message(_manager, _result):
        print(f"ready {time.monotonic() * 1000:.0f}", flush=True)
    content.connect("script-message-received::bench", on_message)
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.Window(title="bare page")
    window.set_default_size(1220, 820)
    window.add(view)
    view.show()
    window.connect("delete-event", lambda *_: Gtk.main_quit())
    signal.signal(signal.SIGTERM, lambda *_: Gtk.main_quit())
    view.load_uri("file://" + page)
    if shown:
        window.show()
    # Lets SIGTERM's Python handler run while the loop waits.
    from gi.repository import GLib
    GLib.timeout_add(200, lambda: True)
    Gtk.main()


def write_bare_site(folder, script_bytes):
    """A page with one script of `script_bytes` bytes that draws a little and then reports."""
    code = ("const root = document.getElementById('root');\n"
            "for (let i = 0; i < 40; ++i) { const p = document.createElement('p'); p.textContent = 'Rule ' + i;"
            " root.appendChild(p); }\n"
            "const ready = () => window.webkit.messageHandlers.bench.postMessage('ready');\n"
            "// A hidden page draws no frames: it reports once its script has run.\n"
            "if (document.visibilityState === 'hidden') ready();\n"
            "else requestAnimationFrame(() => requestAnimationFrame(ready));\n")
    filler = "// " + "x" * 96 + "\n"
    padding = "".join(filler for _ in range(max(0, script_bytes - len(code)) // len(filler)))
    with open(os.path.join(folder, "app.js"), "w") as out:
        out.write(padding + code)
    with open(os.path.join(folder, "index.html"), "w") as out:
        out.write('<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare page</title>'
                  '<script defer src="app.js"></script></head><body><div id="root"></div></body></html>')
    return os.path.join(folder, "index.html")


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


def main():
    quorrel, idle_engine, site, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    scratch = tempfile.mkdtemp(prefix="quorrel-desktop-cost-")
    prepared = subprocess.run([idle_engine, "--prepare"], check=True, capture_output=True, text=True).stdout.strip()
    try:
        script_bytes = first_script_bytes(site)
        page = write_bare_site(scratch, script_bytes)

        def bare(shown):
            return subprocess.Popen([sys.executable, __file__, "--bare-page", "shown" if shown else "hidden", page],
                                    stdout=subprocess.PIPE, text=True)

        def bare_ready(process):
            line = process.stdout.readline()
            if not line.startswith("ready "):
                raise SystemExit("desktop_cost: the bare page did not load")
            return float(line.split()[1])

        # Hidden: the bare page loaded in a hidden window, then the program in the tray.
        baseline = bare(False)
        bare_ready(baseline)
        hidden_base = measure(baseline.pid, seconds)
        stop(baseline)
        log_path = os.path.join(scratch, "quorrel.log")
        with open(log_path, "wb") as log:
            program = launch(quorrel, os.path.join(prepared, "profile"), log, "--background")
            try:
                wait_for(lambda: os.path.exists(os.path.join(prepared, "profile", "quorrel.sqlite3")), 60,
                         "the profile")
                time.sleep(10)  # the passes while the 10,000 files settle after the start
                hidden = measure(program.pid, seconds)
                hidden_calls = logged(log_path, "")

                baseline = bare(True)
                bare_ready(baseline)
                time.sleep(10)
                shown_base = measure(baseline.pid, seconds)
                stop(baseline)
                activate("open")
                wait_for(lambda: logged(log_path, "laterParts") is not None, 60, "the first view")
                time.sleep(10)  # the page's collections after its load, before its steady state
                shown = measure(program.pid, seconds)

                show_activity()
                time.sleep(10)
                activity = measure(program.pid, seconds)
                if os.environ.get("QUORREL_BENCH_SHOT"):
                    subprocess.run(["import", "-window", "root", os.environ["QUORREL_BENCH_SHOT"]], check=False)
            finally:
                stop(program)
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
              f"{seconds:.0f} s; bare page: CPU {base[0]:.2f} %, USS {base[1]:.0f} MiB (grew {base[2]:+.1f}); "
              f"CPU {figure[0] / max(base[0], 0.01):.2f} x, USS {figure[1] / max(base[1], 1):.2f} x"
              f" (goals {cpu_goal}, {uss_goal})")

    line("window hidden (--background, 10,000 processed files)", hidden, hidden_base,
         "the engine's share plus the bare page", "at most 1.2 x")
    print(f"  the hidden window's page {'made no call' if hidden_calls is None else 'made calls'}")
    line("window shown, rules view", shown, shown_base, "at most 3 x", "no growth")
    line("window shown, activity view (1,000 entries, 200 shown)", activity, shown_base, "at most 3 x", "no growth")
    start, bare_start = statistics.median(starts), statistics.median(bare_starts)
    print(f"start to the first view drawn: {start:.0f} ms (median of {len(starts)}); bare page with a "
          f"{script_bytes / 1000:.0f} KB script: {bare_start:.0f} ms; {start / bare_start:.2f} x (goal at most 2 x)")


def first_script_bytes(site):
    """The size of the web UI's first script: the one its page names."""
    with open(os.path.join(site, "index.html")) as f:
        match = re.search(r'src="(/assets/[^"]+\.js)"', f.read())
    if not match:
        raise SystemExit(f"desktop_cost: {site}/index.html names no script")
    return os.path.getsize(site + match.group(1))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--bare-page":
        bare_page(sys.argv[2] == "shown", sys.argv[3])
    else:
        main()
