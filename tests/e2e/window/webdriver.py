"""A minimal W3C WebDriver client over urllib, and the launcher's window started through
WebKitWebDriver with a temporary HOME."""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

DRIVER = "/usr/bin/WebKitWebDriver"


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_of(pid):
    """Process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def process_state(pid):
    """The state letter of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()[0]


def start_time_seconds(pid):
    """When the process started, in seconds since boot."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[19]) / os.sysconf("SC_CLK_TCK")


class Window:
    """One launcher window driven through WebKitWebDriver."""

    def __init__(self, binary, extra_args=(), timeout=60):
        self.home = tempfile.mkdtemp(prefix="ec-window-home-")
        self.port = free_port()
        # An empty stand-in Mac and no update check: the window never looks at this machine's
        # disks and tools, nor at the network. A wrapper may set both again for its own world.
        host_root = os.path.join(self.home, "host-root")
        os.mkdir(host_root)
        env = dict(os.environ, HOME=self.home, EC_HOST_ROOT=host_root, EC_NO_UPDATE_CHECK="1")
        # The driver's and the launcher's diagnostics go to EC_WINDOW_LOG when it is set.
        log_path = os.environ.get("EC_WINDOW_LOG")
        self.log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        self.driver = subprocess.Popen([DRIVER, f"--port={self.port}"], env=env,
                                       stdout=self.log, stderr=self.log, start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        self._wait_for_driver()
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.abspath(binary), "args": ["--automation", *extra_args]}}}}
        self.session = self.request("POST", "/session", caps, timeout=timeout)["sessionId"]
        self.launcher_pid = self._find_launcher()

    def _wait_for_driver(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                urllib.request.urlopen(self.base + "/status", timeout=2).read()
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.05)
        raise WebDriverError("WebKitWebDriver did not start")

    def _find_launcher(self):
        """The launcher among the driver's descendants (it may sit below a wrapper)."""
        todo = children_of(self.driver.pid)
        while todo:
            pid = todo.pop()
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0].endswith(b"ember-crown-launcher"):
                        return pid
            except OSError:
                pass
            todo.extend(children_of(pid))
        return None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                answer = json.loads(res.read() or b"{}")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None
        return answer.get("value")

    def s(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=120):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)},
                            timeout=timeout)

    def set_script_timeout(self, ms):
        self.request("POST", self.s("/timeouts"), {"script": ms})

    def ipc(self, cmd, args=None):
        """One command through the page's message handler: {ok} or {error}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.ipc.postMessage(arguments[0])"
            ".then(done, e => done({rejected: String(e)}));",
            {"cmd": cmd, "args": {} if args is None else args})

    def screenshot(self, path):
        png = base64.b64decode(self.request("GET", self.s("/screenshot")))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return png

    def close_window(self):
        """Closes the window the way the user would; the launcher ends its run."""
        try:
            self.request("DELETE", self.s("/window"), timeout=30)
        except (WebDriverError, urllib.error.URLError, ConnectionError, TimeoutError):
            pass  # the browser went away with its last window

    def quit(self):
        try:
            self.request("DELETE", self.s(""), timeout=30)
        except Exception:  # noqa: BLE001 - best effort on the way out
            pass
        self.stop_driver()

    def stop_driver(self):
        if self.driver.poll() is None:
            os.killpg(self.driver.pid, signal.SIGTERM)
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
        if self.log is not subprocess.DEVNULL:
            self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)
