// What Home shows when: the hero, Play, the blocker bar, the install card and the status list,
// as plain records computed from the status, the run state, the last prerequisites answer and
// the settings. No DOM here.
import { buildsReady, oneButtonInstallApplies } from "./status.js";
import { homeTilde, formatDate } from "./format.js";

export const TITLE_ID = "BLUS47001";
export const INSTALL_MINUTES = "30–60";
export const DEFAULT_NEED_GB = 6;
/** Lines of output searched for the cause of a failed install. */
export const ERROR_SCAN_LINES = 400;

const DISK_FULL = /no space left on device|not enough free disk space/i;
const NETWORK = /could not download|could not resolve host|failed to connect|unable to access|connection timed out|network is unreachable/i;

/** An install started from this page runs. */
export function isInstalling(run) {
  return Boolean(run.rebuilding && run.trackerKind === "install");
}

export function heroModel(status, t, lang) {
  const disc = (status && status.disc) || {};
  const builds = status && status.builds;
  let idLine = TITLE_ID;
  if (disc.root) {
    idLine = disc.titleId || TITLE_ID;
    if (disc.appVer) idLine += ` · ${t("home.version")} ${disc.appVer}`;
  }
  const builtAt = builds && builds.builtAt ? formatDate(builds.builtAt, lang) : "";
  return {
    title: disc.title || "Ember Crown",
    idLine,
    meta: builtAt ? `${t("home.builtAt")} ${builtAt}` : "",
    icon: (status && status.icon) || null,
    background: (status && status.background) || null,
  };
}

export function playModel(status, run) {
  const running = Boolean(run.running);
  return {
    key: running ? "home.stop" : "home.play",
    running,
    disabled: !running && (Boolean(run.rebuilding) || !status || !status.hostSupported || !buildsReady(status)),
    other: Boolean(status && status.otherGameRunning),
  };
}

/** The blocker bar, or null: { title, text: { key, vars }, actions: ["builds" | "mount" | "folder"] }. */
export function blockerModel(status, run, settings) {
  if (run.running || !status || !status.hostSupported) return null;
  if (!buildsReady(status)) {
    if (oneButtonInstallApplies(status, run)) return null;
    const builds = status.builds;
    const text = builds
      ? { key: "block.buildsText", vars: { dir: homeTilde(builds.root), missing: (builds.missing || []).join(", ") } }
      : { key: "block.noPort" };
    return { title: "block.builds", text, actions: ["builds"] };
  }
  const disc = status.disc || {};
  if (!disc.root && !(settings.autoMount && settings.discImage)) {
    return { title: "block.disc", text: { key: "block.discText" }, actions: ["mount", "folder"] };
  }
  if (disc.root && !disc.ours) {
    return {
      title: "block.notOurs",
      text: { key: "block.notOursText", vars: { dir: homeTilde(disc.root), id: disc.titleId || "?" } },
      actions: ["mount"],
    };
  }
  return null;
}

/** "Disc: {img}" for the remembered image, else the mounted image, else the disc folder. */
export function discLine(status, settings, prereqs) {
  const disc = (status && status.disc) || {};
  const img = settings.discImage || disc.image || disc.root;
  if (img) return { key: "inst.disc", vars: { img: homeTilde(img) } };
  return prereqs && prereqs.elfs ? null : { key: "inst.noDisc" };
}

/** Why an install stopped, from the end of its output and the step in error. */
export function installErrorKey(lines, stageId) {
  const text = lines.slice(-ERROR_SCAN_LINES).join("\n");
  if (DISK_FULL.test(text)) return "inst.err.disk";
  if (NETWORK.test(text)) return "inst.err.net";
  return stageId ? `inst.err.${stageId}` : "inst.err.generic";
}

/**
 * The line over the bar: what runs now, or how the run ended ({ key, vars, step, tone }: `step`
 * is the id of the step the line names, whose label fills {step}; `tone` "bad" for a failure).
 */
export function stageLine({ installing, state, waitingClt, stage, steps }) {
  if (waitingClt) return { key: "inst.cltWaiting" };
  const at = stage ? { i: steps.indexOf(stage) + 1, n: steps.length } : null;
  if (!installing && state === "failed") {
    return at ? { key: "inst.endFailed", vars: at, step: stage.id, tone: "bad" } : { key: "inst.endFailedEarly", tone: "bad" };
  }
  if (!installing && state === "cancelled") {
    return at ? { key: "inst.endCancelled", vars: at, step: stage.id } : { key: "inst.endCancelledEarly" };
  }
  return { key: stage ? `inst.stage.${stage.id}` : "inst.starting" };
}

/** The lead: the time it takes only while nothing has run; then what runs or how it ended. */
function leadOf(installing, state, prereqs) {
  if (installing) return { key: "inst.leadRunning" };
  if (state === "done") return { key: "inst.leadDone" };
  if (state === "failed" || state === "cancelled") return { key: "inst.leadStopped" };
  return { key: "inst.lead", vars: { min: INSTALL_MINUTES, gb: (prereqs && prereqs.needGb) || DEFAULT_NEED_GB } };
}

const PILLS = {
  done: { key: "inst.pillDone", tone: "good" },
  failed: { key: "inst.pillFailed", tone: "bad" },
  cancelled: { key: "inst.pillCancelled", tone: "" },
};

/**
 * The install card.
 *   flow: { busy, waitingClt } of the install flow.
 */
export function installCardModel({ status, run, prereqs, settings, tracker, flow }) {
  const installing = isInstalling(run);
  const state = run.installState || "";
  const stage = tracker.kind === "install" ? tracker.stage() : null;
  const disc = (status && status.disc) || {};
  const stopped = state === "failed" || state === "cancelled";
  const startShown = !installing && !flow.waitingClt && state !== "done";
  const pill = installing ? { key: "inst.pillRunning", tone: "warn" } : PILLS[state] || null;
  const line = stageLine({ installing, state, waitingClt: flow.waitingClt, stage, steps: tracker.steps });
  const failed = state === "failed" && !installing;
  const hasLines = tracker.kind === "install" && tracker.lines.length > 0;
  return {
    visible: oneButtonInstallApplies(status, run) && !run.running,
    installing,
    pill,
    lead: leadOf(installing, state, prereqs),
    disc: discLine(status, settings, prereqs),
    live: installing || flow.waitingClt || stopped,
    stageKey: line.key,
    stage: line,
    error: failed
      ? { key: installErrorKey(tracker.lines.tail(ERROR_SCAN_LINES), stage && stage.id), detail: tracker.lastError }
      : null,
    start: {
      shown: startShown,
      disabled: Boolean(flow.busy || run.running || run.rebuilding),
      key: stopped ? "inst.retry" : "inst.start",
    },
    pick: {
      shown: startShown,
      disabled: Boolean(flow.busy),
      key: disc.root || settings.discImage ? "inst.pickOther" : "inst.pickDisc",
    },
    cancel: installing || Boolean(flow.waitingClt),
    log: hasLines,
    report: failed,
  };
}

/** The rows of the status card: [{ label, value, tone }]. */
export function statusRows(status, run, debugRun) {
  if (!status) return [];
  const ready = buildsReady(status);
  let state = ready ? "home.st.ready" : "home.st.notBuilt";
  if (run.rebuilding) state = "home.st.rebuilding";
  else if (run.running) state = debugRun ? "home.st.diag" : "home.st.running";
  const good = !run.rebuilding && (run.running || ready);
  const disc = status.disc || {};
  const discPath = disc.image || disc.root;
  const rows = [
    { label: "home.st.state", key: state, tone: good ? "good" : "warn" },
    discPath
      ? { label: "home.st.disc", path: discPath }
      : { label: "home.st.disc", key: "home.st.noDisc", tone: "warn" },
  ];
  if (status.builds) rows.push({ label: "home.st.port", path: status.builds.root });
  rows.push({ label: "home.st.play", path: status.playDir || "" });
  return rows;
}

/** Which Steam and shortcut entries Home offers. */
export function steamModel(status, steam) {
  const ready = buildsReady(status) && status.os === "macos";
  const usable = Boolean(ready && steam && steam.available && steam.installed);
  return {
    shortcut: Boolean(ready && status.appBundle),
    add: usable && steam.added < steam.users,
    remove: usable && steam.added > 0,
  };
}
