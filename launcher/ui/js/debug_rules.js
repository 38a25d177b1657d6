// What the debug tab shows of the live session and of each recorded one: the hint, the state
// line, a session's date, state pill, counts and analysis, and the message after a Play. No DOM
// here.
import { formatDecimal, formatDuration, formatSize, homeTilde } from "./format.js";

export const ISSUES_SHOWN = 8;
export const POLL_MS = 2000;
export const NEW_ISSUE_URL = "https://github.com/ember-crown-recomp/ember-crown-recomp/issues/new";

const ID_STAMP = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/;

/** A session id that begins with a UTC stamp (YYYYMMDD-HHMMSS) as a local date; others as written. */
export function sessionDate(id, lang) {
  const m = ID_STAMP.exec(String(id));
  if (!m) return String(id);
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  // A stamp that is no real time (month 13, 25 o'clock, …) is no date either.
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day || date.getUTCHours() !== hour
      || date.getUTCMinutes() !== minute || date.getUTCSeconds() !== second) return String(id);
  return date.toLocaleString(lang === "en" ? "en" : "pt-BR", { dateStyle: "medium", timeStyle: "short" });
}

/** The hint over the buttons: recording, a game running without a session, or idle. */
export function hintKey(info, running) {
  if (running && info && info.live) return "report.hintLive";
  if (running) return "report.hintNotDiag";
  return "report.hintIdle";
}

/** A session's state pill: [text key, vars, tone]. */
export function statePill(session, running) {
  if (session.live && running) return ["report.live", {}, "good"];
  if (!session.debug) return ["report.oldReport", {}, ""];
  if (session.stopped) return ["report.stopped", {}, ""];
  if (session.exit && session.exit !== "code=0") return ["report.crashed", { exit: session.exit }, "bad"];
  return ["report.ended", {}, ""];
}

/** "Session {id}: {captures} capture(s), …" while a session is live. */
export function stateLine(info, t, lang = "en") {
  return t("report.state", {
    id: info.id, captures: info.captures || 0, passes: info.passes || 0, size: formatSize(info.bytes || 0, lang),
  });
}

export function metaLine(session, t, lang = "en") {
  return t("report.rowMeta", {
    captures: session.captures || 0,
    passes: session.passes || 0,
    log: formatSize(session.logBytes || 0, lang),
    size: formatSize(session.bytes || 0, lang),
  });
}

export const durationText = (session) =>
  (typeof session.duration === "number" ? formatDuration(session.duration) : "");


/**
 * The analysis, line by line: [{ text, tone }] with tone "bad" (errors counted), "warn" (stale),
 * "error" / "warning" (an issue) or "".
 */
export function triageLines(triage, t, lang = "en") {
  if (!triage) return [{ text: t("report.triageNone"), tone: "" }];
  const lines = [{
    text: t("report.triageCounts", { errors: triage.errors, warnings: triage.warnings, lines: triage.lines }),
    tone: triage.errors > 0 ? "bad" : "",
  }];
  if (typeof triage.fpsAvg === "number" && typeof triage.fpsMin === "number") {
    lines.push({
      text: t("report.fps", { avg: formatDecimal(triage.fpsAvg, 1, lang), min: formatDecimal(triage.fpsMin, 1, lang) }), tone: "",
    });
  }
  if (triage.stale) lines.push({ text: t("report.stale"), tone: "warn" });
  const top = Array.isArray(triage.top) ? triage.top.slice(0, ISSUES_SHOWN) : [];
  if (top.length === 0) lines.push({ text: t("report.clean"), tone: "" });
  for (const issue of top) {
    lines.push({
      text: `${issue.title} × ${issue.count} · ${t("report.line", { n: issue.firstLine })}`,
      tone: issue.severity === "error" ? "error" : "warning",
    });
  }
  return lines;
}

/** The last component of a path. */
export const baseName = (path) => String(path || "").split("/").filter(Boolean).pop() || "";

/** The message after Play: how it started, then the disc, the backup and its failure. */
export function playMessage(result, t) {
  const parts = [result && result.report
    ? t("home.startedDiag", { dir: homeTilde(result.report) })
    : t("home.started", { log: homeTilde(result && result.log) })];
  if (result && result.mounted) parts.push(t("home.mounted", { dir: homeTilde(result.mounted) }));
  if (result && result.backup) parts.push(t("home.backedUp", { id: result.backup }));
  if (result && result.backupError) parts.push(t("home.backupFailed", { e: result.backupError }));
  return parts.join(" ");
}

/** A failed Play: "no-disc" in words, anything else as it is (or through `te`). */
export const playError = (error, t, te = (text) => text) => (error === "no-disc" ? t("block.discText") : te(error));
