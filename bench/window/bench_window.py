"""The window's transport against the development server's: start-up to the page's first
command, 1,000 sequential get_settings round trips, and events per second into the page.

Usage: bench_window.py <build-dir>   (under an X server, e.g. xvfb-run -a)
"""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "window"))
from webdriver import Window, start_time_seconds  # noqa: E402

ROUND_TRIPS = 1000
EVENTS = 200_000
PAYLOAD = {"line": "[12/40] compiling lifted function 0x00a3f2c0", "n": 1}


def window_figures(build):
    w = Window(os.path.join(build, "ember-crown-launcher"))
    try:
        w.set_script_timeout(300_000)
        # Ask only once the page's modules have run, so that its own first call came first.
        deadline = time.time() + 30
        while time.time() < deadline and not w.execute(
                "return document.readyState === 'complete' && typeof window.__ecEvents === 'function'"):
            time.sleep(0.05)
        time.sleep(0.5)
        first = w.ipc("dev_first_call")["ok"]
        startup = first["bootSeconds"] - start_time_seconds(w.launcher_pid)
        rt = w.execute_async("""
          const done = arguments[arguments.length - 1];
          (async () => {
            const ipc = window.webkit.messageHandlers.ipc;
            const t0 = performance.now();
            for (let i = 0; i < arguments[0]; i++) {
              const r = await ipc.postMessage({cmd: 'get_settings', args: {}});
              if (!('ok' in r)) return done(-1);
            }
            done(performance.now() - t0);
          })();
        """, ROUND_TRIPS)
        ev = w.execute_async("""
          const done = arguments[arguments.length - 1];
          const [count, payload] = [arguments[0], arguments[1]];
          let seen = 0, batches = 0;
          const pageHook = window.__ecEvents;
          const t0 = performance.now();
          window.__ecEvents = batch => {
            batches++;
            seen += batch.length;
            if (seen >= count) { window.__ecEvents = pageHook; done([performance.now() - t0, batches]); }
          };
          window.webkit.messageHandlers.ipc.postMessage(
            {cmd: 'dev_emit', args: {name: 'bench-line', payload, count}});
        """, EVENTS, PAYLOAD)
        return {"startup_ms": startup * 1000, "first_command": first["command"],
                "rt_ms": rt, "events_per_s": EVENTS / (ev[0] / 1000), "batches": ev[1]}
    finally:
        w.close_window()
        w.quit()


def devserver_figures(build):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, EC_DEV_TOKEN="bench-token")
        server = subprocess.Popen([os.path.join(build, "ember-crown-devserver"), "--port", "0"], env=env,
                                  stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            port = int(line.split("127.0.0.1:")[1].split("/")[0])
            headers = {"X-EC-Token": "bench-token", "Content-Type": "application/json"}
            conn = http.client.HTTPConnection("127.0.0.1", port)
            t0 = time.perf_counter()
            for _ in range(ROUND_TRIPS):
                conn.request("POST", "/ipc/get_settings", body=b"{}", headers=headers)
                res = conn.getresponse()
                res.read()
                assert res.status == 200
            rt = (time.perf_counter() - t0) * 1000

            received = [0]
            connected = threading.Event()
            finished = threading.Event()

            def read_events():
                sse = http.client.HTTPConnection("127.0.0.1", port)
                sse.request("GET", "/events?token=bench-token")
                stream = sse.getresponse()
                for raw in stream:
                    if raw.startswith(b": connected"):
                        connected.set()
                    elif raw.startswith(b"event: "):
                        received[0] += 1
                        if received[0] >= EVENTS:
                            finished.set()
                            return

            reader = threading.Thread(target=read_events, daemon=True)
            reader.start()
            connected.wait(10)
            t0 = time.perf_counter()
            conn.request("POST", "/dev/emit", headers=headers,
                         body=json.dumps({"name": "bench-line", "payload": PAYLOAD, "count": EVENTS}))
            conn.getresponse().read()
            finished.wait(300)
            elapsed = time.perf_counter() - t0
            return {"rt_ms": rt, "events_per_s": received[0] / elapsed}
        finally:
            server.terminate()
            server.wait(10)


def main():
    build = os.path.abspath(sys.argv[1])
    win = window_figures(build)
    dev = devserver_figures(build)
    print(f"{'':44}{'window (WebKitGTK)':>22}{'devserver (HTTP)':>20}")
    print(f"{'process start -> page first command (ms)':44}{win['startup_ms']:>22.0f}{'-':>20}")
    print(f"{'1,000 sequential get_settings (ms)':44}{win['rt_ms']:>22.0f}{dev['rt_ms']:>20.0f}")
    per_call = [x * 1000 / ROUND_TRIPS for x in (win["rt_ms"], dev["rt_ms"])]
    print(f"{'  per call (us)':44}{per_call[0]:>22.0f}{per_call[1]:>20.0f}")
    print(f"{f'events into the page ({EVENTS:,}) per second':44}{win['events_per_s']:>22,.0f}"
          f"{dev['events_per_s']:>20,.0f}")
    print(f"(window: first command {win['first_command']!r}; {win['batches']} batches for {EVENTS:,} events)")


if __name__ == "__main__":
    sys.exit(main())
