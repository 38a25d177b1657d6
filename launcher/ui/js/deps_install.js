// Installing the missing build tools with Homebrew: asked first, the output streamed into a pane
// ("setup-line"), the outcome on "setup-exit". Home's install flow waits on the same run.
import { errorText } from "./ipc.js";
import { createLineRing } from "./lines.js";
import { PANE_LINES } from "./log_pane.js";
import { prereqsOf } from "./prereqs.js";

/**
 * The page's build tools install, made on first use. It tells the page through the bus:
 * "deps-message" (a text for the message line), "deps-output" (new lines), "deps-state".
 */
export function depsInstallOf(page) {
  if (!page.depsInstall) {
    const { bus } = page;
    page.depsInstall = createDepsInstall({
      invoke: page.invoke, confirm: page.confirm, t: page.t, bus, prereqs: prereqsOf(page),
      output: createLineRing(PANE_LINES),
      say: (key, vars) => bus.emit("deps-message", { key, vars }),
      sayText: (text) => bus.emit("deps-message", { text }),
      onOutput: () => bus.emit("deps-output"),
      onChange: () => bus.emit("deps-state"),
    });
  }
  return page.depsInstall;
}

/**
 * deps: { invoke, confirm, t, bus, prereqs, output (a line ring), say(key, vars) and sayText(text)
 *         (the tab's message line), onOutput (new lines), onChange (running or not) }
 */
export function createDepsInstall({ invoke, confirm, t, bus, prereqs, output, say, sayText, onOutput, onChange }) {
  let running = false;
  let exits = 0;
  let waiters = [];

  const settle = (ok) => {
    const pending = waiters;
    waiters = [];
    for (const resolve of pending) resolve(ok);
  };
  const nextExit = () => new Promise((resolve) => waiters.push(resolve));

  bus.on("event:setup-line", (line) => {
    output.push(String(line));
    onOutput();
  });
  bus.on("event:setup-exit", (code) => {
    exits += 1;
    running = false;
    if (code === 0) say("prereq.depsDone");
    else say("prereq.depsFailed", { code });
    settle(code === 0);
    onChange();
    prereqs.check().catch(() => {});
  });

  return {
    output,
    get running() {
      return running;
    },
    /**
     * Installs what `pre` reports missing. Resolves "nothing" (nothing to do), "declined",
     * "ok" or "failed". alsoSay(key) gets the running message too (Home's message line).
     */
    async run(pre, alsoSay = () => {}) {
      if (!pre || pre.deps || !pre.brew) return "nothing";
      if (running) return (await nextExit()) ? "ok" : "failed";
      const list = (pre.brewMissing || []).join(" ");
      const ok = await confirm({ message: t("prereq.askDeps", { list }), title: t("prereq.fixDeps"), kind: "info" });
      if (!ok) return "declined";
      output.clear();
      onOutput();
      const exited = nextExit();
      const before = exits;
      try {
        await invoke("install_deps", {});
      } catch (error) {
        settle(false);
        sayText(errorText(error));
        return "failed";
      }
      running = exits === before;
      if (running) {
        say("prereq.depsRunning");
        alsoSay("prereq.depsRunning");
      }
      onChange();
      return (await exited) ? "ok" : "failed";
    },
    cancel: () => invoke("cancel_setup", {}),
  };
}
