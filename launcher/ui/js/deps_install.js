// Installing the missing build tools with Homebrew: asked first, the output streamed into a pane
// ("setup-line"), the outcome on "setup-exit". Home's install flow waits on the same run.
import { errorText } from "./ipc.js";

/**
 * deps: { invoke, confirm, t, bus, prereqs, output (a line ring), say (the tab's message line),
 *         onOutput (new lines), onChange (running or not) }
 */
export function createDepsInstall({ invoke, confirm, t, bus, prereqs, output, say, onOutput, onChange }) {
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
    say(code === 0 ? t("prereq.depsDone") : t("prereq.depsFailed", { code }));
    settle(code === 0);
    onChange();
    prereqs.check().catch(() => {});
  });

  return {
    get running() {
      return running;
    },
    /**
     * Installs what `pre` reports missing. Resolves "nothing" (nothing to do), "declined",
     * "ok" or "failed". alsoSay(text) gets the running message too (Home's message line).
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
        say(errorText(error));
        alsoSay(errorText(error));
        return "failed";
      }
      running = exits === before;
      if (running) {
        say(t("prereq.depsRunning"));
        alsoSay(t("prereq.depsRunning"));
      }
      onChange();
      return (await exited) ? "ok" : "failed";
    },
    cancel: () => invoke("cancel_setup", {}),
  };
}
