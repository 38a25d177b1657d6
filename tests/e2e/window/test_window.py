"""The launcher's window under Xvfb, driven from outside through WebKitWebDriver.

Usage: test_window.py <build-dir>   (run under an X server, e.g. xvfb-run -a)
"""

import json
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Window, process_state  # noqa: E402

POLICY = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
          "connect-src 'self'")


def wait_until(predicate, timeout=15.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def wrapper_for(launcher, folder):
    """A stand-in binary for the driver that runs the launcher and keeps its exit code in
    $HOME/launcher-exit-code. The driver kills the process it started as soon as the browser's
    connection drops, which races with a plain wrapper's last line; the subshell that waits for
    the launcher and writes the code is not that process."""
    path = os.path.join(folder, "launcher-wrapper.sh")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\n( {shlex.quote(launcher)} "$@"; echo $? > "$HOME/launcher-exit-code" ) &\n'
                'wait $!\n')
    os.chmod(path, 0o755)
    return path


class Checks:
    def __init__(self):
        self.failures = []

    def run(self, name, fn, *args):
        try:
            fn(*args)
            print(f"ok   {name}")
        except Exception:  # noqa: BLE001 - every failure is reported, then the next check runs
            print(f"FAIL {name}\n{traceback.format_exc()}")
            self.failures.append(name)


def wait_for_page(w):
    """Until the page's modules have run (they define the event hook)."""
    assert wait_until(lambda: w.execute("return document.readyState === 'complete' &&"
                                        " typeof window.__ecEvents === 'function'"), 30)


def check_page_origin_and_window(w):
    info = w.execute("return [document.location.href, window.isSecureContext,"
                     " typeof window.__ecEvents]")
    assert info == ["app://main/index.html", True, "function"], info
    rect = w.request("GET", w.s("/window/rect"))
    assert (rect["width"], rect["height"]) == (1100, 740), rect
    w.request("POST", w.s("/window/rect"), {"width": 400, "height": 300})
    rect = w.request("GET", w.s("/window/rect"))
    assert rect["width"] >= 880 and rect["height"] >= 600, f"shrank below the minimum: {rect}"
    w.request("POST", w.s("/window/rect"), {"width": 1100, "height": 740})


def check_content_security_policy(w):
    result = w.execute_async("""
      const done = arguments[arguments.length - 1];
      (async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective));
      const own = await fetch('index.html');
      const header = own.headers.get('content-security-policy');
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      let remote = 'loaded';
      try { await fetch('http://example.invalid/'); } catch (e) { remote = 'blocked'; }
      const img = new Image();
      img.src = 'http://example.invalid/x.png';
      document.body.appendChild(img);
      await new Promise(r => setTimeout(r, 300));
      done({header, inline: window.__inlineRan === true, remote, violations});
      })();
    """)
    assert result["header"] == POLICY, result
    assert result["inline"] is False, "an inline script ran"
    assert result["remote"] == "blocked", result
    for directive in ("script-src-elem", "connect-src", "img-src"):
        assert directive in result["violations"], result
    missing = w.execute_async("const d = arguments[0];"
                              "fetch('no/such/file.js').then(r => d(r.status), e => d(String(e)))")
    assert missing == 404, missing


def check_commands(w):
    assert w.ipc("take_start_view") == {"ok": None}  # the page has taken it already
    settings = w.ipc("get_settings")["ok"]
    assert settings["uiLang"] in ("pt-BR", "en"), settings
    cases = [
        ({"cmd": "no_such_command", "args": {}}, 'unknown command "no_such_command"'),
        ({"cmd": "take_start_view", "args": {"x": 1}}, 'take_start_view: unexpected argument "x"'),
        ({"cmd": "dialog_message", "args": {"message": "m"}}, 'dialog_message: missing argument "kind"'),
        ({"cmd": "dialog_message", "args": {"message": "m", "kind": "error"}},
         'dialog_message: argument "kind" must be "info" or "warning"'),
        ({"cmd": "dialog_open", "args": {"filters": [{"name": "Discs", "extensions": "iso"}]}},
         'dialog_open: argument "filters" must be a list of {name, extensions}'),
        ({"cmd": "dialog_save", "args": {"filters": "iso"}},
         'dialog_save: argument "filters" must be a list of {name, extensions}'),
        ({"cmd": 7}, "the message must be {cmd: text, args: object}"),
        ("get_settings", "the message must be {cmd: text, args: object}"),
    ]
    for message, error in cases:
        reply = w.execute_async("const d = arguments[arguments.length - 1];"
                                "window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then(d, e => d({rejected: String(e)}))",
                                message)
        assert reply == {"error": error}, (message, reply)


def check_reply_values(w):
    # Replies are built as page values directly, without JSON text: each kind comes back as sent.
    value = {"text": "ação ✓ \u0000 after a NUL", "empty": "", "int": -42, "big": 9007199254740991,
             "float": 2.5, "yes": True, "no": False, "nothing": None,
             "list": [1, "two", [3], {}, []], "nested": {"z": 1, "a": {"b": [None]}}}
    echoed = w.ipc("dev_echo", {"value": value})
    assert echoed == {"ok": value}, echoed
    assert w.ipc("dev_echo", {"bytes": [0x61, 0xFF, 0x62]}) == {"ok": "a\ufffdb"}, "bad UTF-8 is replaced"
    assert w.ipc("dev_echo", {"bytes": [0xC3, 0xA7]}) == {"ok": "ç"}


def check_worker_commands_and_events(w):
    # dev_emit runs on a worker; its events reach the page's own hook in batches, in order.
    result = w.execute_async("""
      const done = arguments[arguments.length - 1];
      (async () => {
      const count = 5000;
      const seen = [];
      let batches = 0;
      const pageHook = window.__ecEvents;
      window.__ecEvents = batch => { batches++; for (const e of batch) seen.push(e); pageHook(batch); };
      const reply = await window.webkit.messageHandlers.ipc.postMessage(
        {cmd: 'dev_emit', args: {name: 'test-event', payload: {text: 'ação ✓', n: [1, 2.5, null]}, count}});
      const start = Date.now();
      while (seen.length < count && Date.now() - start < 20000) await new Promise(r => setTimeout(r, 10));
      window.__ecEvents = pageHook;
      done({reply, total: seen.length, batches, first: seen[0],
            allSame: seen.every(e => e.name === 'test-event' && e.payload.text === 'ação ✓')});
      })();
    """)
    assert result["reply"] == {"ok": None}, result
    assert result["total"] == 5000 and result["allSame"], result
    assert result["first"] == {"name": "test-event", "payload": {"text": "ação ✓", "n": [1, 2.5, None]}}
    assert result["batches"] < 5000, f"events were not batched: {result['batches']} batches"


def check_concurrent_calls(w):
    # Many calls in flight at once, main and worker alike, each answered exactly once.
    replies = w.execute_async("""
      const done = arguments[arguments.length - 1];
      const ipc = window.webkit.messageHandlers.ipc;
      const calls = [];
      for (let i = 0; i < 200; i++) {
        calls.push(ipc.postMessage(i % 2 ? {cmd: 'get_settings', args: {}}
                                         : {cmd: 'dev_emit', args: {name: 'x', count: 0}}));
      }
      Promise.all(calls).then(r => done(r.map(x => Object.keys(x)[0])));
    """)
    assert replies == ["ok"] * 200, replies


def check_screenshot(w, build):
    png = w.screenshot(os.path.join(build, "artifacts", "window.png"))
    assert png_size(png) == (1100, 740), png_size(png)


def check_settings_pages(w, build, home):
    """The settings pages in the real webview: built, laid out, and a profile saves its values."""
    settings_file = os.path.join(home, "Library", "Application Support", "ember-crown-recomp",
                                 "launcher.json")
    for view, tab, rows in (("graphics", None, 20), ("performance", None, 8), ("game", None, 10),
                            ("advanced", "env", 3)):
        shown = w.execute("""
          document.querySelector(`.nav [data-go='${arguments[0]}']`).click();
          if (arguments[1]) document.querySelector(`.tabs [data-go-tab='${arguments[1]}']`).click();
          const slot = document.querySelector(`[data-slot='${arguments[1] || arguments[0]}']`);
          return {rows: slot.querySelectorAll('.setting-row').length,
                  overflow: slot.scrollWidth > slot.clientWidth,
                  visible: slot.offsetParent !== null,
                  label: slot.querySelector('.setting-label').textContent};
        """, view, tab)
        assert shown["visible"] and shown["rows"] >= rows, (view, shown)
        assert not shown["overflow"], f"{view}: the page sticks out sideways"
        assert shown["label"].strip(), (view, shown)
        if view == "graphics":  # the sliders, drawn by WebKit's own range styling
            w.execute("document.querySelector(\"[data-section='image']\").scrollIntoView()")
            time.sleep(0.3)  # until the scrolled frame is painted
        w.screenshot(os.path.join(build, "artifacts", f"window-{tab or view}.png"))
    w.execute("""
      document.querySelector(".nav [data-go='graphics']").click();
      const profile = document.querySelector('#graphics-profile');
      profile.value = 'balanced';
      profile.dispatchEvent(new Event('change', {bubbles: true}));
    """)

    def saved():
        try:
            with open(settings_file) as f:
                values = json.load(f)
        except (OSError, ValueError):
            return None
        return [values["aniso"], values["aa"], values["sharpen"], values["resScale"], values["upscale"]]
    assert wait_until(lambda: saved() == [4, "fxaa", 0.2, "", ""]), saved()
    shown = w.execute("return [document.querySelector('#graphics-profile').value,"
                      " document.querySelector(\"output[data-value-of='sharpen']\").textContent]")
    assert shown == ["balanced", "20%"], shown


def check_saves_updates_log_debug(w, build, home):
    """The saves manager and the updates, game log and debug tabs in the real webview: built and
    laid out, and the game log read from the data folder with its colours."""
    data = os.path.join(home, "Library", "Application Support", "ember-crown-recomp")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "last.log"), "w") as f:
        f.write("boot: ready\nwarning: texture upload failed\nwarning: slow frame\n")
    for view, tab, slot in (("game", None, "saves"), ("advanced", "updates", "updates"),
                            ("advanced", "log", "log"), ("advanced", "diagnostics", "diagnostics")):
        w.execute("""
          document.querySelector(`.nav [data-go='${arguments[0]}']`).click();
          if (arguments[1]) document.querySelector(`.tabs [data-go-tab='${arguments[1]}']`).click();
          document.querySelector(`[data-slot='${arguments[2]}']`).scrollIntoView();
        """, view, tab, slot)
        probe = """
          const slot = document.querySelector(`[data-slot='${arguments[0]}']`);
          return {visible: slot.offsetParent !== null, text: slot.innerText.trim().length,
                  overflow: slot.scrollWidth > slot.clientWidth,
                  errors: [...slot.querySelectorAll('.log-error')].map(e => e.textContent.trim())};
        """
        assert wait_until(lambda: w.execute(probe, slot)["text"] > 0), f"{slot}: nothing drawn"
        if slot == "log":
            assert wait_until(lambda: w.execute(probe, slot)["errors"]), "the log was not read"
        shown = w.execute(probe, slot)
        assert shown["visible"], (slot, shown)
        assert not shown["overflow"], f"{slot}: the page sticks out sideways"
        if slot == "log":
            assert shown["errors"] == ["warning: texture upload failed"], shown["errors"]
        time.sleep(0.3)  # until the frame is painted
        w.screenshot(os.path.join(build, "artifacts", f"window-{slot}.png"))


def check_close_runs_end_of_run(w, home):
    child = w.ipc("dev_start_build_child")["ok"]
    assert process_state(child) not in (None, "Z"), "the stand-in build did not start"
    # Without a GPU the launcher asks WebKit for its plain renderer through the environment, for
    # its web processes only: a program it starts once the page is up does not get it.
    if "WEBKIT_DISABLE_DMABUF_RENDERER" not in os.environ:
        with open(f"/proc/{child}/environ", "rb") as f:
            names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0")]
        assert b"WEBKIT_DISABLE_DMABUF_RENDERER" not in names, "the renderer variable reached a child"
    assert wait_until(lambda: os.getpgid(child) == child), "the stand-in build is not a group leader"
    launcher = w.launcher_pid
    assert launcher, "the launcher process was not found"
    w.close_window()
    assert wait_until(lambda: process_state(launcher) in (None, "Z")), "the launcher did not exit"
    assert wait_until(lambda: process_state(child) in (None, "Z")), "the build group was not stopped"
    code_file = os.path.join(home, "launcher-exit-code")
    assert wait_until(lambda: os.path.exists(code_file))
    with open(code_file) as f:
        assert f.read().strip() == "0", "the launcher did not exit with 0"


def check_no_display(build):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with tempfile.TemporaryDirectory() as home:
        env["HOME"] = home
        run = subprocess.run([os.path.join(build, "ember-crown-launcher")], env=env, capture_output=True,
                             text=True, timeout=60)
    assert run.returncode != 0
    assert "error while running the launcher: cannot open the display" in run.stderr, run.stderr


def check_libraries_keep_their_shared_pointers(build):
    """WebKit releases its own shared pointers with std::_Sp_counted_base functions the launcher
    also carries. Bound to the launcher's copies, a sanitizer build checks the run-time type of
    WebKit's objects (built without one) and stops the window in the middle of its work."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, LD_BIND_NOW="1", LD_DEBUG="bindings")
        run = subprocess.run([os.path.join(build, "ember-crown-launcher"), "--version"], env=env,
                             capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    # "binding file <library> [0] to <definer> [0]: normal symbol `<name>'"
    bindings = [re.search(r"binding file (\S+) \[\d+\] to (\S+) ", line)
                for line in run.stderr.splitlines() if "_Sp_counted_base" in line]
    assert bindings, "no library binds the shared-pointer functions: nothing was checked"
    launcher = "ember-crown-launcher"
    lent = [b.group(0) for b in bindings if b and b.group(2).endswith(launcher) and not b.group(1).endswith(launcher)]
    assert not lent, "\n".join(lent[:5])


def demo_world(build, folder):
    """Builds the stand-in world with ec-demo-world and returns its environment."""
    out = subprocess.run([os.path.join(build, "ec-demo-world"), folder], capture_output=True, text=True,
                         check=True).stdout
    names = ["HOME", "EC_HOST_ROOT", "PATH", "EC_SOURCES_URL", "EC_DEMO_DISC"]
    script = 'eval "$(cat)"; for v in ' + " ".join(names) + "; do printf '%s\\0' \"${!v}\"; done"
    values = subprocess.run(["bash", "-c", script], input=out, capture_output=True, text=True,
                            check=True).stdout.split("\0")
    return dict(zip(names, values))


def world_wrapper_for(launcher, folder, env):
    """A stand-in binary for the driver that runs the launcher inside the world."""
    path = os.path.join(folder, "launcher-in-world.sh")
    exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in env.items() if k != "EC_DEMO_DISC")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\n{exports}exec {shlex.quote(launcher)} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


# The system's message dialogs are GTK's own: the page's calls to dialog_message are answered
# "yes" here, as the player would click, and recorded.
ANSWER_DIALOGS = """
  const ipc = window.webkit.messageHandlers.ipc;
  const send = ipc.postMessage.bind(ipc);
  window.__asked = [];
  ipc.postMessage = (message) => {
    if (message && message.cmd === 'dialog_message') {
      window.__asked.push(message.args.message);
      return Promise.resolve({ok: true});
    }
    return send(message);
  };
  return typeof ipc.postMessage;
"""


# Counts the page's redraws of an element: each draw sets its attributes again.
COUNT_REDRAWS = """
  window.__redrawn = 0;
  new MutationObserver(() => { window.__redrawn += 1; }).observe(arguments[0], {attributes: true});
"""


def mouse(w, *steps):
    w.request("POST", w.s("/actions"), {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": list(steps)}]})


def press_through_a_redraw(w, selector):
    """Presses the button, lets the page redraw it while it is held (as when an answer or an
    event arrives during a click) and releases it. Had the redraw replaced the button's text,
    press and release would land on different nodes and WebKit would fire no click."""
    found = w.request("POST", w.s("/element"), {"using": "css selector", "value": selector})
    element = {"element-6066-11e4-a52e-4f735466cecf": list(found.values())[0]}
    w.execute(COUNT_REDRAWS, element)
    mouse(w, {"type": "pointerMove", "origin": element, "x": 0, "y": 0}, {"type": "pointerDown", "button": 0})
    # A build's end with no run of this page's: Home and its status are drawn again.
    w.execute("window.__ecEvents([{name: 'rebuild-exit', payload: 0}])")
    assert wait_until(lambda: w.execute("return window.__redrawn") > 0), f"{selector} was not redrawn"
    mouse(w, {"type": "pointerUp", "button": 0})


# What Home shows of an install, for a failure's message.
INSTALL_STATE = """
  const text = (id) => { const el = document.getElementById(id); return el ? el.textContent.trim() : null; };
  return {message: text('message'), stage: text('home-inst-stage'), error: text('home-inst-error'),
          steps: text('home-inst-steps'), log: (text('home-inst-log') || '').slice(-1500),
          asked: window.__asked,
          start: document.querySelector('#home-inst-start').disabled};
"""


def check_install_flow(build):
    """Home's one-button install in the real window, in the stand-in world, the disc image
    remembered: the first-time question, the build tools, the build, "Installed! Press Play."."""
    launcher = os.path.join(build, "ember-crown-launcher")
    with tempfile.TemporaryDirectory() as folder:
        world = os.path.join(folder, "world")
        env = demo_world(build, world)
        data_root = os.path.join(env["HOME"], "Library/Application Support/ember-crown-recomp")
        os.makedirs(data_root)
        with open(os.path.join(data_root, "launcher.json"), "w") as f:
            json.dump({"discImage": env["EC_DEMO_DISC"]}, f)
        w = Window(world_wrapper_for(launcher, folder, env))
        try:
            w.set_script_timeout(60000)
            wait_for_page(w)
            assert wait_until(lambda: w.execute(
                "return document.body.dataset.ready === 'true' &&"
                " !document.querySelector('#home-install').hidden"), 30), "no install card"
            assert w.execute(ANSWER_DIALOGS) == "function"
            press_through_a_redraw(w, "#home-inst-start")
            assert wait_until(lambda: w.execute(INSTALL_STATE)["message"] or w.execute("return window.__asked"), 15), \
                f"the click on Install started nothing: {w.execute(INSTALL_STATE)}"
            done = "Instalado! Aperte Jogar."
            if not wait_until(lambda: w.execute("return document.querySelector('#message').textContent") == done,
                              120):
                shown = w.execute(INSTALL_STATE)
                try:
                    w.screenshot(os.path.join(build, "artifacts", "window-install-unfinished.png"))
                except Exception as e:  # noqa: BLE001 - the state above is what matters
                    print(f"no screenshot of the unfinished install: {e}")
                raise AssertionError(f"the install did not finish: {shown}")
            asked = w.execute("return window.__asked")
            assert len(asked) == 2 and asked[0].startswith("Instalar o jogo agora?") and \
                "brew install python@3.12" in asked[1], asked
            assert wait_until(lambda: w.execute("return document.querySelector('#home-play').disabled") is False, 15)
            assert w.execute("return document.querySelector('#home-inst-pill').textContent") == "instalado"
            w.screenshot(os.path.join(build, "artifacts", "window-installed.png"))
        finally:
            w.quit()
            subprocess.run(["chmod", "-R", "u+w", folder], check=False)


def dialog_lines(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def check_dialog_labels(build):
    """The page's questions in GTK's message dialog: the buttons carry the page's own words in its
    language (a question without labels of its own: "Sim" / "Não", then "Yes" / "No"), and a label
    is shown as written. The test hook answers each dialog ("cancel") and writes what it showed."""
    launcher = os.path.join(build, "ember-crown-launcher")
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "dialogs.jsonl")
        os.environ.update(EC_DIALOG_ANSWER="cancel", EC_DIALOG_LOG=log)
        try:
            w = Window(wrapper_for(launcher, folder))
        finally:
            del os.environ["EC_DIALOG_ANSWER"]
            del os.environ["EC_DIALOG_LOG"]
        try:
            w.set_script_timeout(60000)
            wait_for_page(w)
            reset = ("document.querySelector(\".nav [data-go='advanced']\").click();"
                     "document.querySelector(\".tabs [data-go-tab='env']\").click();"
                     "document.querySelector('#env-reset').click();")
            w.execute(reset)  # "Restore defaults" asks first; answered No, nothing changes
            assert wait_until(lambda: len(dialog_lines(log)) == 1), dialog_lines(log)
            w.execute("const s = document.querySelector('#ui-lang'); s.value = 'en';"
                      "s.dispatchEvent(new Event('change', {bubbles: true}));")
            w.execute(reset)
            assert wait_until(lambda: len(dialog_lines(log)) == 2), dialog_lines(log)
            shown = dialog_lines(log)
            assert [(d["ok"], d["cancel"]) for d in shown] == [("Sim", "Não"), ("Yes", "No")], shown
            assert shown[0]["title"] and shown[1]["title"] != shown[0]["title"], shown
            assert w.execute("return document.querySelector('#env-reset').disabled") is False
            w.execute("window.webkit.messageHandlers.ipc.postMessage({cmd: 'dialog_message', args: {message: 'm',"
                      " kind: 'info', okLabel: 'Keep_this', cancelLabel: 'Não'}})"
                      ".then(r => { window.__asked = r; });")
            assert wait_until(lambda: w.execute("return window.__asked || null") is not None), "no answer"
            assert w.execute("return window.__asked") == {"ok": False}
            assert len(dialog_lines(log)) == 3, dialog_lines(log)
            assert (dialog_lines(log)[2]["ok"], dialog_lines(log)[2]["cancel"]) == ("Keep_this", "Não")
        finally:
            w.quit()


def print_log_tail(lines=40):
    """The last lines the driver, the launcher and the web process wrote (EC_WINDOW_LOG)."""
    path = os.environ.get("EC_WINDOW_LOG")
    if not path or not os.path.exists(path):
        return
    with open(path, errors="replace") as f:
        tail = [line for line in f.read().splitlines() if line.strip()][-lines:]
    print(f"--- the last {len(tail)} lines of {path}")
    print("\n".join(tail))


def main():
    build = os.path.abspath(sys.argv[1])
    launcher = os.path.join(build, "ember-crown-launcher")
    checks = Checks()
    with tempfile.TemporaryDirectory() as folder:
        w = Window(wrapper_for(launcher, folder))
        try:
            w.set_script_timeout(60000)
            wait_for_page(w)
            checks.run("page from the embedded assets, window size", check_page_origin_and_window, w)
            checks.run("content security policy", check_content_security_policy, w)
            checks.run("command round trips and refusals", check_commands, w)
            checks.run("reply values of every kind", check_reply_values, w)
            checks.run("worker command and batched events", check_worker_commands_and_events, w)
            checks.run("concurrent calls", check_concurrent_calls, w)
            checks.run("screenshot", check_screenshot, w, build)
            checks.run("settings pages", check_settings_pages, w, build, w.home)
            checks.run("saves, updates, game log and debug", check_saves_updates_log_debug, w, build,
                       w.home)
            checks.run("closing the window runs the end-of-run hook", check_close_runs_end_of_run, w,
                       w.home)
        finally:
            w.quit()
    checks.run("no display: the launcher fails with its message", check_no_display, build)
    checks.run("the libraries keep their own shared-pointer code", check_libraries_keep_their_shared_pointers,
               build)
    checks.run("one-button install in the stand-in world", check_install_flow, build)
    checks.run("the page's words on the system dialog's buttons", check_dialog_labels, build)
    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed: {', '.join(checks.failures)}")
        print_log_tail()
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
