"""The window's transport against the development server's, both measured by the same client:
the page's own bridge (launcher/ui/js/ipc.js) running probe.js inside the page, in WebKitGTK
(the launcher window, driven through WebKitWebDriver) and in Chromium (the development server's
page, driven through playwright-core).

The two columns differ in the engine as well as in the transport: WebKitGTK with the window's
script-message bridge against Chromium with HTTP and Server-Sent Events. A difference between
them is not the transport's alone.

Figures:
- start-up, over several starts of the window in a world with a mounted disc and its art
  (ICON0.PNG, PIC1.PNG): process start to the page's first command answered, and to Home drawn
  with the status and the art (the page's "home-drawn" performance mark: the art decoded and a
  frame painted after it); the peer of the latter is the Chromium page's load to the same mark;
- 1,000 sequential get_settings calls;
- events per second into listen();
with the CPU time the back-end process and the page-side processes spent on each.

Usage: bench_window.py <build-dir> [starts]   (under an X server, e.g. xvfb-run -a)
"""

import json
import os
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "window"))
from webdriver import Window, children_of, start_time_seconds  # noqa: E402

PROBE = os.path.join(HERE, "probe.js")
CHROMIUM_PAGE = os.path.join(HERE, "chromium_page.mjs")
CALLS = {"phase": "calls", "count": 1000}
EVENTS = {"phase": "events", "name": "bench-line", "count": 200_000, "stallMs": 3_000,
          "payload": {"line": "[12/40] compiling lifted function 0x00a3f2c0", "n": 1}}
# Unmeasured first passes: the module import, the JIT and the event stream are warm after them.
WARM_UP = ({"count": 50}, {"count": 1_000})
IDLE_SECONDS = 2
TICK = os.sysconf("SC_CLK_TCK")
STARTS = 5
TITLE_ID = "BLUS47001"
# The sizes of a disc's own art: the icon and the full-screen background picture.
ICON_SIZE, PICTURE_SIZE = (320, 176), (1920, 1080)


def cpu_seconds(pid):
    """utime + stime of one process, or 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def param_sfo(entries):
    """A PARAM.SFO of text entries (header, index table, keys, data)."""
    keys = [name.encode() + b"\0" for name in entries]
    data = [value.encode() + b"\0" for value in entries.values()]
    padded = lambda n: (n + 3) & ~3  # noqa: E731
    key_table = 20 + 16 * len(keys)
    data_table = key_table + padded(sum(map(len, keys)))
    index, key_at, data_at = b"", 0, 0
    for key, value in zip(keys, data):
        index += struct.pack("<HHIII", key_at, 0x0204, len(value), padded(len(value)), data_at)
        key_at += len(key)
        data_at += padded(len(value))
    body = b"".join(keys).ljust(data_table - key_table, b"\0")
    body += b"".join(value.ljust(padded(len(value)), b"\0") for value in data)
    return struct.pack("<4sIIII", b"\0PSF", 0x101, key_table, data_table, len(keys)) + index + body


def png(width, height, seed):
    """An RGB PNG of a gradient with grain: about as large as a disc's own picture."""
    noise = random.Random(seed).randbytes(width * height * 3)
    rows = []
    for y in range(height):
        base = bytes(((x * 255 // width) ^ (y * 255 // height)) & 0xF0 for x in range(width) for _ in range(3))
        grain = noise[y * width * 3:(y + 1) * width * 3]
        rows.append(b"\0" + bytes(b + (g & 0x07) for b, g in zip(base, grain)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def make_world(root):
    """A HOME and a stand-in Mac with the game's disc mounted under /Volumes, with its art.
    Returns the environment that points the launcher and the server at it."""
    home = os.path.join(root, "home")
    game = os.path.join(root, "host-root", "Volumes", "EMBER_CROWN", "PS3_GAME")
    os.makedirs(os.path.join(game, "USRDIR"))
    os.makedirs(home)
    files = {
        "PARAM.SFO": param_sfo({"TITLE": "Ember Crown", "TITLE_ID": TITLE_ID, "APP_VER": "01.00"}),
        "USRDIR/EBOOT.BIN": b"\0" * 4096,
        "ICON0.PNG": png(*ICON_SIZE, 1),
        "PIC1.PNG": png(*PICTURE_SIZE, 2),
    }
    for name, data in files.items():
        with open(os.path.join(game, name), "wb") as f:
            f.write(data)
    return {"HOME": home, "EC_HOST_ROOT": os.path.join(root, "host-root"), "EC_NO_UPDATE_CHECK": "1"}


def launcher_in(world, build, folder):
    """A wrapper named like the launcher that starts it in the world (WebKitWebDriver gives the
    launcher a HOME of its own); it execs, so the process and its start time are the launcher's."""
    os.makedirs(folder)
    wrapper = os.path.join(folder, "ember-crown-launcher")
    exports = "".join(f"export {k}='{v}'\n" for k, v in world.items())
    with open(wrapper, "w") as f:
        f.write(f"#!/bin/sh\n{exports}exec '{os.path.join(build, 'ember-crown-launcher')}' \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return wrapper


def boot_seconds_of(epoch_ms):
    """An epoch time of the page (performance.timeOrigin + a mark) as seconds since boot."""
    return epoch_ms / 1000 - (time.time() - time.clock_gettime(time.CLOCK_BOOTTIME))


def descendants(pid):
    found, todo = [], children_of(pid)
    while todo:
        child = todo.pop()
        found.append(child)
        todo.extend(children_of(child))
    return found


def measured(run, params, backend_pid, page_side):
    """Runs one probe phase; adds the CPU seconds of the back end and of the page side."""
    def sample():
        return cpu_seconds(backend_pid), sum(cpu_seconds(p) for p in page_side())

    before = sample()
    result = run(params)
    after = sample()
    if "failed" in result:
        raise RuntimeError(f"{params['phase']}: {result['failed']}")
    result["cpu_backend"] = after[0] - before[0]
    result["cpu_page"] = after[1] - before[1]
    return result


def idle(_params):
    time.sleep(IDLE_SECONDS)
    return {}


def all_phases(run, transport, emit, backend_pid, page_side):
    """CPU while the page sits idle, then the calls and the events phase, each after an
    unmeasured pass."""
    events = dict(EVENTS, emit=emit)
    figures = [measured(idle, {"phase": "idle"}, backend_pid, page_side)]
    for params, warm_up in zip((CALLS, events), WARM_UP):
        measured(run, dict(params, **warm_up), backend_pid, page_side)
        figures.append(measured(run, params, backend_pid, page_side))
        if figures[-1]["transport"] != transport:
            raise RuntimeError(f"the page's bridge used {figures[-1]['transport']!r}, not {transport!r}")
    return figures


HOME_DRAWN = "const m = performance.getEntriesByName('home-drawn')[0]; " \
             "return m ? performance.timeOrigin + m.startTime : null"


def wait_for(w, script, what, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = w.execute(script)
        if value:
            return value
        time.sleep(0.02)
    raise RuntimeError(f"the window did not get to {what} within {seconds} s")


def one_start(launcher):
    """Starts the window; returns its start-up figures and the window, still open."""
    w = Window(launcher)
    try:
        w.set_script_timeout(300_000)
        drawn = boot_seconds_of(wait_for(w, HOME_DRAWN, "Home drawn"))
        # CPU up to here: a little after the mark, at most one poll.
        cpu = (cpu_seconds(w.launcher_pid), sum(cpu_seconds(p) for p in descendants(w.launcher_pid)))
        # Ask only once the page has started, so that its own first call came first.
        wait_for(w, "return document.body && document.body.dataset.ready === 'true'", "ready")
        first = w.ipc("dev_first_call")["ok"]
        started = start_time_seconds(w.launcher_pid)
        load, origin = w.execute("return [performance.getEntriesByName('home-drawn')[0].startTime, "
                                 "performance.timeOrigin]")
        return {"first_ms": (first["answeredSeconds"] - started) * 1000,
                "load_to_first_ms": (first["answeredSeconds"] - boot_seconds_of(origin)) * 1000,
                "first_command": first["command"], "drawn_ms": (drawn - started) * 1000,
                "load_to_drawn_ms": load, "cpu_backend": cpu[0], "cpu_page": cpu[1]}, w
    except BaseException:
        w.close_window()
        w.quit()
        raise


def window_figures(build, world, starts):
    with tempfile.TemporaryDirectory() as folder:
        launcher = launcher_in(world, build, os.path.join(folder, "bin"))
        runs = []
        for n in range(starts):
            figures, w = one_start(launcher)
            runs.append(figures)
            if n < starts - 1:
                w.close_window()
                w.quit()
        try:
            probe = open(PROBE).read()

            def run(params):
                return w.execute_async(
                    "const done = arguments[arguments.length - 1];"
                    f"({probe})(arguments[0]).then(done, e => done({{failed: String(e)}}));",
                    params, timeout=300)

            # The web and network processes are the launcher's children.
            page_side = lambda: descendants(w.launcher_pid)  # noqa: E731
            emit = {"via": "invoke", "cmd": "dev_emit"}
            quiet, calls, events = all_phases(run, "window", emit, w.launcher_pid, page_side)
            return {"starts": runs, "idle": quiet, "calls": calls, "events": events}
        finally:
            w.close_window()
            w.quit()


def devserver_figures(build, world, starts):
    token = "bench-token"
    env = dict(os.environ, EC_DEV_TOKEN=token, **world)
    server = subprocess.Popen([os.path.join(build, "ember-crown-devserver"), "--port", "0"],
                              env=env, stdout=subprocess.PIPE, text=True)
    page = None
    try:
        address = re.match(r"listening (http://127\.0\.0\.1:\d+/\?token=\S+)", server.stdout.readline())
        if not address:
            raise RuntimeError("the development server printed no address")
        page = subprocess.Popen(["node", CHROMIUM_PAGE, address[1], PROBE, str(starts)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def answer():
            line = page.stdout.readline()
            if not line:
                raise RuntimeError("the Chromium driver ended early")
            return json.loads(line)

        def run(params):
            page.stdin.write(json.dumps(params) + "\n")
            page.stdin.flush()
            return answer()

        opened = answer()
        browser, loads = opened["browser"], opened["loads"]
        # Every Chromium process is below the driver; node itself is not counted.
        page_side = lambda: descendants(page.pid)  # noqa: E731
        emit = {"via": "fetch", "path": "/dev/emit", "token": token}
        quiet, calls, events = all_phases(run, "http", emit, server.pid, page_side)
        return {"browser": browser, "loads": loads, "idle": quiet, "calls": calls, "events": events}
    finally:
        if page:
            page.stdin.close()
            page.wait(30)
        server.terminate()
        server.wait(10)


def build_flavour(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            kind = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
    except OSError:
        kind = None
    return f"{kind[1] if kind and kind[1] else 'unknown'} ({build})"


def webkit_version():
    try:
        return "WebKitGTK " + subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                                             capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "WebKitGTK"


def row(label, window, devserver):
    print(f"{label:48}{window:>20}{devserver:>20}")


def cpu_rows(win, dev):
    row("  CPU: launcher / server process (ms)", f"{win['cpu_backend'] * 1000:.0f}",
        f"{dev['cpu_backend'] * 1000:.0f}")
    row("  CPU: page-side processes (ms)", f"{win['cpu_page'] * 1000:.0f}", f"{dev['cpu_page'] * 1000:.0f}")


def spread(values, unit=""):
    """The median with the range of the runs: "583 (559-913)"."""
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f}){unit}"


def print_startup(win, dev):
    runs, loads = win["starts"], dev["loads"]
    print(f"start-up: median (min-max) of {len(runs)} starts of the window, {len(loads)} loads of "
          f"the Chromium page; a mounted disc with its art ({PICTURE_SIZE[0]}x{PICTURE_SIZE[1]} "
          f"picture, {ICON_SIZE[0]}x{ICON_SIZE[1]} icon)")
    row("process start -> first command answered (ms)", spread([r["first_ms"] for r in runs]), "-")
    row("page load -> first command answered (ms)", spread([r["load_to_first_ms"] for r in runs]),
        spread([load["first"] for load in loads]))
    row("process start -> Home drawn, status + art (ms)", spread([r["drawn_ms"] for r in runs]), "-")
    row("page load -> Home drawn, status + art (ms)", spread([r["load_to_drawn_ms"] for r in runs]),
        spread([load["drawn"] for load in loads]))
    row("  CPU to Home drawn: launcher process (ms)", spread([r["cpu_backend"] * 1000 for r in runs]), "-")
    row("  CPU to Home drawn: page-side processes (ms)", spread([r["cpu_page"] * 1000 for r in runs]), "-")


def print_table(build, win, dev):
    count, events = CALLS["count"], EVENTS["count"]
    print("Both columns: the page's own bridge (launcher/ui/js/ipc.js) called inside the page by "
          "bench/window/probe.js;")
    print(f"{webkit_version()} in the launcher window vs {dev['browser']} on the development server's "
          f"page. Build: {build_flavour(build)}.")
    print("The columns differ in engine as well as transport (WebKitGTK + the window's IPC vs "
          "Chromium + HTTP): a gap between them is not the transport's alone.")
    print(f"Machine: {os.cpu_count()} CPUs, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())} "
          "at the end.")
    row("", "window", "devserver")
    row("", "(WebKitGTK, IPC)", "(Chromium, HTTP)")
    print_startup(win, dev)
    print(f"page idle for {IDLE_SECONDS} s")
    cpu_rows(win["idle"], dev["idle"])
    wc, dc = win["calls"], dev["calls"]
    row(f"{count:,} sequential get_settings (ms)", f"{wc['ms']:.0f}", f"{dc['ms']:.0f}")
    row("  per call (us)", f"{wc['ms'] * 1000 / count:.0f}", f"{dc['ms'] * 1000 / count:.0f}")
    cpu_rows(wc, dc)
    we, de = win["events"], dev["events"]
    row(f"events into listen() ({events:,}) per second",
        f"{we['seen'] / (we['ms'] / 1000):,.0f}", f"{de['seen'] / (de['ms'] / 1000):,.0f}")
    row("  delivered", f"{we['seen']:,}", f"{de['seen']:,}")
    row("  last delivered after (ms)", f"{we['ms']:.0f}", f"{de['ms']:.0f}")
    row("  emitting request answered after (ms)", f"{we['requestMs']:.0f}", f"{de['requestMs']:.0f}")
    cpu_rows(we, de)
    print(f"(page-side: the launcher's WebKit child processes / every Chromium process; "
          f"the window's first command was {win['starts'][0]['first_command']!r})")
    for name, figures in (("window", we), ("devserver", de)):
        if figures["seen"] != events:
            print(f"{name}: only {figures['seen']:,} of {events:,} events arrived (none came for "
                  f"{EVENTS['stallMs'] / 1000:g} s after the last; the rate counts up to it)")
    if de["seen"] != events:
        print("  the development server cuts an event stream that falls 8 MiB behind; the page's "
              "EventSource reconnects without the events in between")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else STARTS
    with tempfile.TemporaryDirectory(prefix="ec-bench-world-") as root:
        world = make_world(root)
        win = window_figures(build, world, starts)
        dev = devserver_figures(build, world, starts)
    print_table(build, win, dev)
    return 0


if __name__ == "__main__":
    sys.exit(main())
