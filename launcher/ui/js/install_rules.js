// What the install and rebuild tab shows: the prerequisites rows and their summary, the port
// folder card and the rebuild step choice, as plain records. No DOM here.
import { STEP_IDS } from "./tracker.js";
import { homeTilde, formatDate } from "./format.js";

/** The steps a rebuild can run (the sources belong to the install only). */
export const REBUILD_STEPS = Object.freeze(STEP_IDS.filter((id) => id !== "sources"));
export const MAX_JOBS = 64;

const LEVEL_RANK = { fail: 0, warn: 1 };
const ICONS = { ok: "✓", warn: "!", fail: "✕", info: "i", optional: "–" };
const ACTIONS = {
  "xcode-clt": "installClt", disc: "mount", brew: "getBrew", deps: "fixDeps", rebuild: "pickPort", builds: "pickPort",
};

/** A text of the table, or `fallback` when the table has no such key. */
function textOr(t, key, vars, fallback) {
  const text = t(key, vars);
  return text === key ? fallback : text;
}

/** The rows to show: failures first, then warnings, then the rest, each in its own order. */
export function prereqRows(prereqs, t) {
  if (!prereqs || !prereqs.supported || !Array.isArray(prereqs.checks)) return [];
  const rank = (row) => LEVEL_RANK[row.level] ?? 2;
  return prereqs.checks
    .map((row, index) => ({ row, index }))
    .sort((a, b) => rank(a.row) - rank(b.row) || a.index - b.index)
    .map(({ row }) => {
      let detail = row.message || "";
      if (row.key) detail = textOr(t, `prereq.msg.${row.key}`, row.vars || {}, row.message || "");
      else if (row.path) detail = "";
      return {
        name: row.name,
        level: row.level,
        icon: ICONS[row.level] || "·",
        title: textOr(t, `prereq.name.${row.name}`, undefined, row.name),
        optional: Boolean(row.optional),
        detail,
        path: row.path ? homeTilde(row.path) : "",
        fullPath: row.path || "",
        action: row.level === "warn" || row.level === "fail" ? ACTIONS[row.name] || null : null,
      };
    });
}

/** "{n} missing", "ready, 1 warning", "ready, {n} warnings" or "all set"; null when unsupported. */
export function prereqSummary(prereqs) {
  if (!prereqs || !prereqs.supported || !Array.isArray(prereqs.checks)) return null;
  const fails = prereqs.checks.filter((row) => row.level === "fail").length;
  const warns = prereqs.checks.filter((row) => row.level === "warn").length;
  if (fails) return { key: "prereq.missingN", vars: { n: fails }, tone: "bad" };
  if (warns === 1) return { key: "prereq.readyWarning", tone: "warn" };
  if (warns) return { key: "prereq.readyWarnings", vars: { n: warns }, tone: "warn" };
  return { key: "prereq.allOk", tone: "good" };
}

/** The fix button: the Command Line Tools first, then the build tools when Homebrew is there. */
export function fixButtonKey(prereqs) {
  if (!prereqs || !prereqs.supported) return null;
  if (!prereqs.clt) return "prereq.installClt";
  if (!prereqs.deps && prereqs.brew) return "prereq.fixDeps";
  return null;
}

/** The port card from the status builds, the setting and the searched candidates. */
export function portModel(status, portDir, candidates, lang) {
  const builds = status && status.builds;
  const model = { pill: { key: "port.none", tone: "warn" }, folder: "", found: false, built: null, rebuild: null };
  if (builds) {
    model.folder = builds.root;
    model.found = !portDir;
    model.pill = builds.ok ? { key: "port.ready", tone: "good" } : { key: "port.notReady", tone: "warn" };
    model.built = builds.ok
      ? { key: "port.ok", vars: { date: formatDate(builds.builtAt, lang) } }
      : { key: "port.missing", vars: { missing: (builds.missing || []).join(", ") } };
    model.rebuild = builds.rebuildSh ? "port.canRebuild" : "port.noRebuild";
  }
  const current = builds ? builds.root : null;
  model.candidates = (candidates || [])
    .filter((c) => c && c.root && c.root !== current)
    .map((c) => ({ root: c.root, ok: Boolean(c.ok) }));
  return model;
}

/** The ticked steps for the stored selection: every step when it is empty. */
export function tickedSteps(selection) {
  const chosen = new Set(Array.isArray(selection) ? selection : []);
  return REBUILD_STEPS.filter((id) => chosen.size === 0 || chosen.has(id));
}

/** The selection to store for the ticked steps: the empty list when all are ticked. */
export function selectionOf(ticked) {
  const chosen = new Set(ticked);
  const selection = REBUILD_STEPS.filter((id) => chosen.has(id));
  return selection.length === REBUILD_STEPS.length ? [] : selection;
}

/** The parallel jobs field: a whole number from 0 (every core) to 64. */
export function clampJobs(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(n, MAX_JOBS);
}
