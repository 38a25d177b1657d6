// Home's one-button install: from "nothing installed" to the running install job, asking only
// what has to be asked (the disc, low disk space, the first start), waiting for Apple's installer,
// sending the player to Homebrew when it is missing and installing the build tools. No DOM here:
// everything it needs comes in `deps`, so node drives it with stand-ins.
import { errorText } from "./ipc.js";
import { isInstalling, INSTALL_MINUTES, DEFAULT_NEED_GB } from "./home_rules.js";

export const HOMEBREW_URL = "https://brew.sh";
export const CLT_POLL_MS = 5000;

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The text key for a refusal the back end gives as a code, else null (its text is shown). */
export function installErrorKey(error) {
  const text = errorText(error);
  if (text === "no-disc") return "inst.noDisc";
  if (text === "clt") return "inst.clt";
  return null;
}

/**
 * deps: {
 *   invoke, confirm, t,               the bridge, the dialog and the text lookup
 *   say(key, vars), sayText(text)     Home's message line (say("") clears it)
 *   prereqs: { check() },             the shared prerequisites (prereqs.js)
 *   settings: { get, all, replace },  the page's settings
 *   run,                              page.run
 *   buildRun: { begin, start, cancel }  (build_run.js)
 *   mountDialog(),                    the disc image dialog
 *   installDeps(pre, alsoSay),        the build tools install (deps_install.js)
 *   openUrl(url), sleep(ms), onChange()
 * }
 */
export function createInstallFlow(deps) {
  const { invoke, confirm, t, say, sayText, prereqs, settings, run, buildRun } = deps;
  const sleep = deps.sleep || wait;
  const changed = deps.onChange || (() => {});
  const state = { busy: false, waitingClt: false };
  let stopWaiting = null;

  /** Polls until the Command Line Tools are there; null when the wait was cancelled. */
  async function waitForClt() {
    let cancelled = false;
    let wake = () => {};
    const woken = new Promise((resolve) => {
      wake = resolve;
    });
    stopWaiting = () => {
      cancelled = true;
      wake();
    };
    state.waitingClt = true;
    changed();
    try {
      for (;;) {
        await Promise.race([sleep(CLT_POLL_MS), woken]);
        if (cancelled) return null;
        const pre = await prereqs.check();
        if (cancelled) return null;
        if (pre && pre.clt) return pre;
      }
    } finally {
      stopWaiting = null;
      state.waitingClt = false;
      changed();
    }
  }

  async function askToStart(pre) {
    const need = pre.needGb || DEFAULT_NEED_GB;
    if (typeof pre.freeGb === "number" && pre.freeGb < pre.needGb) {
      return confirm({
        message: t("inst.diskLow", { free: pre.freeGb, gb: pre.needGb }), title: t("inst.title"), kind: "warning",
        okLabel: t("inst.anyway"), cancelLabel: t("install.cancel"),
      });
    }
    if (run.installState) return true;
    return confirm({
      message: t("inst.ask", { min: INSTALL_MINUTES, gb: need }), title: t("inst.title"), kind: "info",
      okLabel: t("inst.start"), cancelLabel: t("install.cancel"),
    });
  }

  async function flow() {
    say("prereq.checking");
    let pre = await prereqs.check();
    if (!pre.disc && !pre.elfs && !settings.get("discImage")) {
      await deps.mountDialog();
      pre = await prereqs.check();
      if (!pre.disc) return say("inst.noDisc");
    }
    if (!(await askToStart(pre))) return say("");
    if (!pre.clt) {
      say("inst.clt");
      await invoke("install_clt", {}).catch(() => {});
      pre = await waitForClt();
      if (!pre) return say("");
    }
    if (!pre.brew) {
      say("inst.brew");
      return deps.openUrl(HOMEBREW_URL);
    }
    if (!pre.deps) {
      const outcome = await deps.installDeps(pre, say);
      if (outcome === "declined") return say("");
      pre = await prereqs.check();
      if (!pre.deps) return say("inst.depsFailed");
    }
    say("");
    buildRun.begin("install"); // a new run: the tracker's lines, which both cards show, start empty
    await buildRun.start(() => invoke("start_install", {}));
    if (!pre.sources) settings.replace({ ...settings.all(), portDir: "" });
    return undefined;
  }

  return {
    state,
    /** The start button. Ignored while it runs already or another run goes on. */
    async start() {
      if (state.busy || state.waitingClt || isInstalling(run) || run.rebuilding) return;
      state.busy = true;
      changed();
      try {
        await flow();
      } catch (error) {
        const key = installErrorKey(error);
        if (key) say(key);
        else sayText(errorText(error));
      } finally {
        state.busy = false;
        changed();
      }
    },
    /** The cancel button: ends a wait for Apple's installer, else asks and stops the install. */
    async cancel() {
      if (stopWaiting) {
        stopWaiting();
        return;
      }
      const stop = await confirm({
        message: t("inst.askCancel"), title: t("inst.title"), kind: "warning",
        okLabel: t("install.cancel"), cancelLabel: t("inst.keepGoing"),
      });
      if (!stop) return;
      try {
        await buildRun.cancel();
      } catch (error) {
        sayText(errorText(error));
      }
    },
  };
}
