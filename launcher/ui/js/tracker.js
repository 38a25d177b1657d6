// The build progress tracker: turns the build script's output lines into steps with states and
// durations, an overall fraction and a time estimate. It only reads lines; it never calls the
// back end, and it touches no DOM, so node tests it directly.
//
// A step is "pending", "running", "done", "error", "skipped", or "cancelled" (it was running when
// the player stopped the run).
//
// The script prints "==> <step>" when a step starts, "==> [i/n]" for progress inside a step,
// "==> done" at the end and "ERROR: <text>" before it fails.
import { createLineRing } from "./lines.js";

export const STEP_IDS = Object.freeze(["sources", "setup", "stage", "decrypt", "analyse", "lift", "spu", "build"]);
export const STEP_WEIGHTS = Object.freeze({
  sources: 1, setup: 4, stage: 1, decrypt: 1, analyse: 5, lift: 20, spu: 8, build: 60,
});
export const KINDS = Object.freeze(["install", "rebuild", "pull"]);
/** Output lines kept; older ones are dropped. */
export const MAX_LINES = 20000;
/** "ERROR:" texts kept (only the latest is shown; the rest bound a flood of them). */
export const MAX_ERRORS = 100;

// A running step without counted markers creeps towards 0.9 of its weight: half at 120 s.
const HALF_TIME_S = 120;
const TIME_CAP = 0.9;
const ESTIMATE_MIN_FRACTION = 0.05;
const ESTIMATE_MIN_MINUTES = 0.5;

const ANSI = /\x1b\[[0-9;]*[A-Za-z]/g;
const COUNTED = /^==> \[(\d+)\/(\d+)\]/;
const WORD = /^==> ([a-z]+)/;

/** Removes colour and cursor sequences (ESC "[" digits and semicolons, one letter). */
export function stripAnsi(text) {
  return text.includes("\x1b") ? text.replace(ANSI, "") : text;
}

/**
 * The steps a run lists: an install all eight; a rebuild setup plus the selected steps (every
 * build step when the selection is empty); a source pull none.
 */
export function stepsFor(kind, selection = []) {
  if (kind === "install") return [...STEP_IDS];
  if (kind !== "rebuild") return [];
  const chosen = new Set(selection || []);
  return STEP_IDS.filter((id) => id !== "sources" && (id === "setup" || chosen.size === 0 || chosen.has(id)));
}

const clampSub = (x) => Math.min(Math.max(x, 0), 0.999);

export function createTracker({ now = () => Date.now() } = {}) {
  const lines = createLineRing(MAX_LINES);
  let steps = [];
  let errors = [];
  let kind = "";
  let startedAt = now();
  let ended = false;
  let shownFraction = 0;

  const running = () => steps.find((step) => step.state === "running") || null;
  const close = (step, state) => {
    step.state = state;
    step.duration = Math.max(0, (now() - step.start) / 1000);
  };

  function startStep(id) {
    const index = steps.findIndex((step) => step.id === id);
    if (index < 0) return;
    const previous = running();
    if (previous) close(previous, "done");
    for (let i = 0; i < index; i += 1) if (steps[i].state === "pending") steps[i].state = "skipped";
    Object.assign(steps[index], { state: "running", start: now(), duration: null, sub: null });
  }

  function handleMarker(line) {
    const counted = COUNTED.exec(line);
    if (counted) {
      const step = running();
      if (step) step.sub = clampSub((Number(counted[1]) - 1) / Math.max(1, Number(counted[2])));
      return;
    }
    const word = WORD.exec(line);
    if (!word) return;
    if (word[1] === "done") {
      const step = running();
      if (step) close(step, "done");
    } else {
      startStep(word[1]);
    }
  }

  /** The fraction by the weights, for a moment `at` (milliseconds). */
  function fraction(at = now()) {
    let total = 0;
    let counted = 0;
    for (const step of steps) {
      const weight = STEP_WEIGHTS[step.id];
      total += weight;
      if (step.state === "done" || step.state === "skipped") counted += weight;
      else if (step.state === "running") {
        const t = Math.max(0, (at - step.start) / 1000);
        counted += weight * Math.max(step.sub ?? 0, Math.min(TIME_CAP, t / (t + HALF_TIME_S)));
      }
    }
    return total === 0 ? 0 : counted / total;
  }

  /** What the bar shows: the fraction, never less than it showed before in this run. */
  function progress(at = now()) {
    shownFraction = Math.max(shownFraction, fraction(at));
    return shownFraction;
  }

  const tracker = {
    /** Starts a run: clears lines, errors and the cancelled flag and lists its steps. */
    reset(selection = [], runKind = "rebuild") {
      kind = KINDS.includes(runKind) ? runKind : "";
      steps = stepsFor(kind, selection).map((id) => ({ id, state: "pending", start: 0, duration: null, sub: null }));
      lines.clear();
      errors = [];
      tracker.cancelled = false;
      startedAt = now();
      ended = false;
      shownFraction = 0;
    },
    feed(raw) {
      const line = stripAnsi(String(raw));
      lines.push(line);
      if (line.startsWith("ERROR:")) {
        errors.push(line.slice(6).trim());
        if (errors.length > MAX_ERRORS) errors.splice(0, errors.length - MAX_ERRORS);
      }
      if (line.startsWith("==> ")) handleMarker(line);
    },
    /**
     * The run is over: the running step closes as done, or as error, or as cancelled when the
     * player stopped it (a stop is no fault of the step); on success the rest is skipped.
     */
    finish(ok, { cancelled = false } = {}) {
      const step = running();
      if (step) close(step, ok ? "done" : cancelled ? "cancelled" : "error");
      if (ok) for (const other of steps) if (other.state === "pending") other.state = "skipped";
      ended = true;
    },
    /** The step the install card names: the first running, failed or cancelled one. */
    stage: () => steps.find((step) => ["running", "error", "cancelled"].includes(step.state)) || null,
    current: running,
    fraction,
    progress,
    /** Minutes left, or null while too little is known (or once the run is over). */
    estimateMinutes(at = now()) {
      if (ended) return null;
      const f = progress(at);
      const elapsed = (at - startedAt) / 60000;
      if (f < ESTIMATE_MIN_FRACTION || f >= 1 || elapsed < ESTIMATE_MIN_MINUTES) return null;
      return Math.max(1, Math.round((elapsed / f) * (1 - f)));
    },
    cancelled: false,
    get kind() {
      return kind;
    },
    get steps() {
      return steps;
    },
    get ended() {
      return ended;
    },
    get startedAt() {
      return startedAt;
    },
    /** The kept output lines (at most MAX_LINES). */
    lines,
    get errors() {
      return errors;
    },
    /** The latest "ERROR:" text, or "". */
    get lastError() {
      return errors.length ? errors[errors.length - 1] : "";
    },
  };
  return tracker;
}

/** The width of the bar: the fraction as a percentage with one decimal. */
export function barWidth(fraction) {
  return `${(Math.min(Math.max(fraction, 0), 1) * 100).toFixed(1)}%`;
}

/**
 * The progress line: "37%", with " · about {min} min left" when there is an estimate, and on the
 * install card "step {i} of {n} · " in front while a step is running or failed.
 */
export function progressText(tracker, t, { at, stepPrefix = false } = {}) {
  const when = at ?? Date.now();
  const percent = `${Math.floor(tracker.progress(when) * 100)}%`;
  const minutes = tracker.estimateMinutes(when);
  let text = minutes === null ? percent : `${percent} · ${t("install.eta", { min: minutes })}`;
  const stage = stepPrefix ? tracker.stage() : null;
  if (stage) text = `${t("inst.stepN", { i: tracker.steps.indexOf(stage) + 1, n: tracker.steps.length })} · ${text}`;
  return text;
}

/** The message when "rebuild-exit" ends a run: { key, vars }. */
export function exitMessage(kind, cancelled, code) {
  if (cancelled) return { key: "install.cancelled" };
  if (code === 0) return { key: kind === "pull" ? "update.pulled" : "install.done" };
  return { key: "install.failed", vars: { code } };
}
