// What the updates tab and Home's notice bar show: the sources box, the launcher box with the
// first rule that holds, which buttons show, the install progress, and how an offline answer
// keeps what an online one learnt. No DOM here.
//
// The install state is { state: "idle" | "running" | "done" | "failed", version, progress,
// error }; `busy` is { game, rebuild } (a game or a rebuild runs).
import { formatDate, formatSize } from "./format.js";
import { errorText } from "./ipc.js";

export const NOTES_SHOWN = 1500;
const BLOCKERS = ["game", "rebuild", "dmg", "translocated", "dev", "platform"];
// What an offline answer cannot know and so takes from the last online one.
const LEARNT_ONLINE = ["checked", "latest", "newer", "url", "notes", "pubDate", "error"];

export const IDLE = Object.freeze({ state: "idle", version: null, progress: null, error: null });

/** Joins a new answer with the one before: offline, the launcher fields of an online check stay. */
export function mergeUpdateInfo(previous, next, online) {
  if (online || !next || !next.app || !previous || !previous.app || !previous.app.checked) return next;
  const app = { ...next.app };
  for (const key of LEARNT_ONLINE) app[key] = previous.app[key];
  if (!app.installBlocker) app.installBlocker = previous.app.installBlocker;
  return { ...next, app };
}

/** A command error "blocked:<reason>" in words; any other error as it is (or through `te`). */
export function blockedText(error, t, te = (text) => text) {
  const match = /^blocked:(.*)$/.exec(String(error));
  return match && BLOCKERS.includes(match[1]) ? t(`update.blocked.${match[1]}`) : te(String(error));
}

/** Release notes cut to their first 1500 characters and "…". */
export function cutNotes(notes) {
  if (typeof notes !== "string" || notes === "") return "";
  const chars = Array.from(notes);
  return chars.length > NOTES_SHOWN ? `${chars.slice(0, NOTES_SHOWN).join("")}…` : notes;
}

/** The version installed and waiting for a restart: this page's install, else the back end's. */
export function pendingVersion(app, install) {
  if (install && install.state === "done") return install.version;
  return (app && app.installedPending) || null;
}

const behindOf = (info) => Number((info && info.sources && info.sources.behind) || 0);

/**
 * The sources box, line by line. `fetched`: an online check of this page has fetched; `portFound`:
 * the status names a port folder (without one, the sources are simply not downloaded yet).
 */
export function sourcesLines(info, { checking = false, fetched = false, portFound = true } = {}, t, lang) {
  if (!info) return [t(checking ? "update.checking" : "update.notChecked")];
  const s = info.sources || {};
  if (!s.git) return [t(portFound ? "update.noGit" : "update.noSources")];
  const lines = [t("update.at", { branch: s.branch, commit: s.commit, subject: s.subject, date: formatDate(s.commitTime, lang) })];
  if (s.error) lines.push(t("update.fetchFailed", { e: s.error }));
  if (!s.upstream) lines.push(t("update.noUpstream"));
  else if (s.behind > 0) lines.push(t("update.behind", { n: s.behind, up: s.upstream }));
  // A fetch that failed now says nothing about the remote, whatever an earlier one learnt.
  else if (!s.error && (fetched || s.fetched)) lines.push(t("update.upToDate", { up: s.upstream }));
  if (s.ahead > 0) lines.push(t("update.ahead", { n: s.ahead }));
  if (s.dirty > 0) lines.push(t("update.dirty", { n: s.dirty }));
  if (info.rebuildNeeded) {
    lines.push(t("update.rebuildNeeded", { built: formatDate(info.builtAt, lang), src: formatDate(s.sourcesTime, lang) }));
  }
  return lines;
}

/**
 * The launcher box: `text` (the first rule that holds), `notes` (of a newer release), `after`
 * (the note after an update), and `warnings`, the texts Home's notice bar repeats.
 */
export function launcherModel(info, install, busy, t) {
  const app = info.app;
  const cur = app.current;
  const pending = pendingVersion(app, install);
  const model = { text: "", notes: "", after: "", warnings: [] };
  if (pending) {
    model.text = t("update.installed", { v: pending });
    model.warnings.push(model.text);
  } else if (app.disabled) {
    model.text = t("update.disabled", { cur });
  } else if (app.newer) {
    const parts = [t("update.newRelease", { v: app.latest, cur })];
    if (install.state === "failed") parts.push(t("update.installFailed", { e: blockedText(install.error, t) }));
    else if (install.state !== "running") {
      if (app.installBlocker) parts.push(blockedText(`blocked:${app.installBlocker}`, t));
      else if (busy.game) parts.push(t("update.blocked.game"));
      else if (busy.rebuild) parts.push(t("update.blocked.rebuild"));
    }
    model.text = parts.join(" ");
    model.notes = cutNotes(app.notes);
    model.warnings.push(model.text);
  } else if (!app.checked) {
    model.text = t("update.appCurrent", { cur });
  } else if (app.error) {
    model.text = t("update.appError", { cur, e: app.error });
  } else {
    model.text = t("update.appUpToDate", { cur });
  }
  if (app.updatedFrom && !pending) {
    model.after = t(behindOf(info) > 0 ? "update.afterUpdatePull" : "update.afterUpdate", { from: app.updatedFrom, cur });
    model.warnings.push(model.after);
  }
  return model;
}

/**
 * Which buttons show and which are usable, in the tab and on Home:
 *   install, restart, open (the release page), pull, rebuild (the sources box's), rebuildAfter
 *   (the launcher box's, after an update), rebuildHome.
 * `canRebuild`: the port folder has tools/rebuild.sh. installGame (the sources box's, when there is
 * no port folder yet) shows when `canInstall`: Home's one-button install can run here.
 */
export function updateButtons(info, install, busy, canRebuild, { portFound = true, canInstall = false } = {}) {
  const app = (info && info.app) || {};
  const s = (info && info.sources) || {};
  const pending = pendingVersion(app, install);
  const running = install.state === "running";
  const occupied = Boolean(busy.game || busy.rebuild);
  const newer = Boolean(app.newer);
  const afterUpdate = Boolean(app.updatedFrom) && !pending;
  const rebuild = { disabled: occupied || !canRebuild };
  return {
    install: { shown: newer && !app.disabled && !pending && !app.installBlocker, disabled: running || occupied },
    restart: { shown: Boolean(pending), disabled: running || occupied },
    open: { shown: newer && Boolean(app.url) && !pending, disabled: false },
    pull: { shown: s.behind > 0 && !(s.dirty > 0), disabled: occupied },
    rebuild: { ...rebuild, shown: Boolean(info && info.rebuildNeeded) },
    rebuildAfter: { ...rebuild, shown: afterUpdate },
    rebuildHome: { ...rebuild, shown: afterUpdate || Boolean(info && info.rebuildNeeded) },
    installGame: { shown: Boolean(info) && !s.git && !portFound && canInstall, disabled: occupied },
  };
}

/** The install's progress: its text and the bar's fraction (null: indeterminate). */
export function progressModel(install, t, lang = "en") {
  const v = install.version || "";
  const p = install.progress;
  if (!p) return { text: t("update.starting", { v }), fraction: null };
  if (p.phase === "install") return { text: t("update.installing", { v }), fraction: null };
  const done = formatSize(p.downloaded || 0, lang);
  if (p.total > 0) {
    return {
      text: t("update.downloading", { v, done, total: formatSize(p.total, lang) }),
      fraction: Math.min(1, (p.downloaded || 0) / p.total),
    };
  }
  return { text: t("update.downloadingNoTotal", { v, done }), fraction: null };
}

/** Home's notice bar: shown while an install runs or when there is something to say. */
export function noticeModel(info, install, busy, t, lang = "en") {
  const texts = [];
  if (info) {
    const s = info.sources || {};
    if (s.behind > 0) texts.push(t("update.behind", { n: s.behind, up: s.upstream }));
    if (info.rebuildNeeded) texts.push(t("update.rebuildShort"));
    if (info.app) texts.push(...launcherModel(info, install, busy, t).warnings);
  }
  const running = install.state === "running";
  return { shown: running || texts.length > 0, text: texts.join(" "), progress: running ? progressModel(install, t, lang) : null };
}

/**
 * Every check_updates of the page: only the answer to the newest request applies, so a slow
 * answer (an online check started before a rebuild ended) cannot bring back what a newer one
 * cleared. An online answer overtaken that way still brings what it learnt about the launcher's
 * releases, as an offline answer keeps what an earlier online one learnt. `changed()` runs when
 * the state changes. The state: { info, fetched (the last applied online check reached the remote),
 * inFlight (requests not answered yet), error (the newest request's failure, or null) }.
 */
export function createUpdateChecker(invoke, changed = () => {}) {
  const state = { info: null, fetched: false, inFlight: 0, error: null };
  let newest = 0;
  let newestOnline = 0; // the request whose launcher fields the info holds

  function apply(n, online, next) {
    if (n === newest) {
      state.info = mergeUpdateInfo(state.info, next, online);
      state.error = null;
      if (online) {
        newestOnline = n;
        if (next && next.sources) state.fetched = Boolean(next.sources.fetched);
      }
      return true;
    }
    if (online && n > newestOnline && state.info && next && next.app && next.app.checked) {
      state.info = mergeUpdateInfo(next, state.info, false);
      newestOnline = n;
    }
    return false;
  }

  /** Asks; resolves with { current: whether this answer is the newest, info }. */
  async function check(online) {
    newest += 1;
    const n = newest;
    state.inFlight += 1;
    changed();
    try {
      const next = await invoke("check_updates", { online });
      return { current: apply(n, online, next), info: state.info };
    } catch (error) {
      const current = n === newest;
      if (current) {
        state.info = null;
        state.error = errorText(error);
      }
      return { current, info: state.info };
    } finally {
      state.inFlight -= 1;
      changed();
    }
  }

  return { state, check };
}
