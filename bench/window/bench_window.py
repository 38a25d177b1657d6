"""The window's transport against the development server's, both measured by the same client:
the page's own bridge (launcher/ui/js/ipc.js) running probe.js inside the page, in WebKitGTK
(the launcher window, driven through WebKitWebDriver) and in Chromium (the development server's
page, driven through playwright-core). Figures: start-up to the page's first command (window),
1,000 sequential get_settings calls, and events per second into listen(); with the CPU time the
back-end process and the page-side processes spent on each.

Usage: bench_window.py <build-dir>   (under an X server, e.g. xvfb-run -a)
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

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


def cpu_seconds(pid):
    """utime + stime of one process, or 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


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


def window_figures(build):
    w = Window(os.path.join(build, "ember-crown-launcher"))
    try:
        w.set_script_timeout(300_000)
        # Ask only once the page has started, so that its own first call came first.
        deadline = time.time() + 30
        while time.time() < deadline and not w.execute(
                "return document.body && document.body.dataset.ready === 'true'"):
            time.sleep(0.05)
        first = w.ipc("dev_first_call")["ok"]
        startup = first["bootSeconds"] - start_time_seconds(w.launcher_pid)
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
        return {"startup_ms": startup * 1000, "first_command": first["command"],
                "idle": quiet, "calls": calls, "events": events}
    finally:
        w.close_window()
        w.quit()


def devserver_figures(build):
    with tempfile.TemporaryDirectory() as home:
        token = "bench-token"
        env = dict(os.environ, HOME=home, EC_DEV_TOKEN=token)
        server = subprocess.Popen([os.path.join(build, "ember-crown-devserver"), "--port", "0"],
                                  env=env, stdout=subprocess.PIPE, text=True)
        page = None
        try:
            address = re.match(r"listening (http://127\.0\.0\.1:\d+/\?token=\S+)", server.stdout.readline())
            if not address:
                raise RuntimeError("the development server printed no address")
            page = subprocess.Popen(["node", CHROMIUM_PAGE, address[1], PROBE],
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

            browser = answer()["browser"]
            # Every Chromium process is below the driver; node itself is not counted.
            page_side = lambda: descendants(page.pid)  # noqa: E731
            emit = {"via": "fetch", "path": "/dev/emit", "token": token}
            quiet, calls, events = all_phases(run, "http", emit, server.pid, page_side)
            return {"browser": browser, "idle": quiet, "calls": calls, "events": events}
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
    print(f"{label:46}{window:>20}{devserver:>20}")


def cpu_rows(win, dev):
    row("  CPU: launcher / server process (ms)", f"{win['cpu_backend'] * 1000:.0f}",
        f"{dev['cpu_backend'] * 1000:.0f}")
    row("  CPU: page-side processes (ms)", f"{win['cpu_page'] * 1000:.0f}", f"{dev['cpu_page'] * 1000:.0f}")


def print_table(build, win, dev):
    count, events = CALLS["count"], EVENTS["count"]
    print("Both columns: the page's own bridge (launcher/ui/js/ipc.js) called inside the page by "
          "bench/window/probe.js;")
    print(f"{webkit_version()} in the launcher window vs {dev['browser']} on the development server's "
          f"page. Build: {build_flavour(build)}.")
    row("", "window", "devserver")
    row("", "(WebKitGTK, IPC)", "(Chromium, HTTP)")
    row("process start -> page's first command (ms)", f"{win['startup_ms']:.0f}", "-")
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
          f"the window's first command was {win['first_command']!r})")
    for name, figures in (("window", we), ("devserver", de)):
        if figures["seen"] != events:
            print(f"{name}: only {figures['seen']:,} of {events:,} events arrived (none came for "
                  f"{EVENTS['stallMs'] / 1000:g} s after the last; the rate counts up to it)")
    if de["seen"] != events:
        print("  the development server cuts an event stream that falls 8 MiB behind; the page's "
              "EventSource reconnects without the events in between")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    win = window_figures(build)
    dev = devserver_figures(build)
    print_table(build, win, dev)
    return 0


if __name__ == "__main__":
    sys.exit(main())
