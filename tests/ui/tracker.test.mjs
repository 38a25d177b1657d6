import { test } from "node:test";
import assert from "node:assert/strict";
import {
  createTracker, stepsFor, stripAnsi, progressText, exitMessage, barWidth, MAX_LINES, MAX_ERRORS, STEP_IDS,
} from "../../launcher/ui/js/tracker.js";
import { lookup } from "../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";

/** A tracker on a clock the test moves by hand (seconds). */
function tracked(kind = "install", selection = []) {
  const clock = { ms: 1_000_000 };
  const tracker = createTracker({ now: () => clock.ms });
  tracker.reset(selection, kind);
  const advance = (seconds) => {
    clock.ms += seconds * 1000;
  };
  const states = () => Object.fromEntries(tracker.steps.map((s) => [s.id, s.state]));
  return { tracker, clock, advance, states };
}
const en = (key, vars) => lookup(TEXTS, "en", key, vars);

test("the steps listed by kind and selection", () => {
  const cases = [
    ["install", [], STEP_IDS],
    ["rebuild", [], ["setup", "stage", "decrypt", "analyse", "lift", "spu", "build"]],
    ["rebuild", ["lift"], ["setup", "lift"]],
    ["rebuild", ["build", "stage"], ["setup", "stage", "build"]],
    ["rebuild", ["sources"], ["setup"]],
    ["pull", ["lift"], []],
    ["nonsense", [], []],
  ];
  for (const [kind, selection, expected] of cases) {
    assert.deepEqual(stepsFor(kind, selection), expected, `${kind} ${selection}`);
    const { tracker } = tracked(kind, selection);
    assert.deepEqual(tracker.steps.map((s) => s.id), expected);
    assert.ok(tracker.steps.every((s) => s.state === "pending"));
  }
});

test("a rebuild of lift lists setup and lift and ignores the marker of a step it does not list", () => {
  const { tracker, states } = tracked("rebuild", ["lift"]);
  tracker.feed("==> analyse");
  assert.deepEqual(states(), { setup: "pending", lift: "pending" });
  tracker.feed("==> lift");
  assert.deepEqual(states(), { setup: "skipped", lift: "running" });
  tracker.feed("==> analyse");
  assert.deepEqual(states(), { setup: "skipped", lift: "running" }, "an unlisted step changes nothing");
  tracker.feed("==> done");
  assert.deepEqual(states(), { setup: "skipped", lift: "done" });
});

test("decrypt while setup runs closes setup and skips stage", () => {
  const { tracker, advance, states } = tracked("install");
  tracker.feed("==> setup");
  advance(75);
  tracker.feed("==> decrypt");
  assert.deepEqual(states(), {
    sources: "skipped", setup: "done", stage: "skipped", decrypt: "running",
    analyse: "pending", lift: "pending", spu: "pending", build: "pending",
  });
  assert.equal(tracker.steps[1].duration, 75);
  assert.equal(tracker.steps[2].duration, null, "a skipped step has no duration");
  // A later marker may still run a skipped step.
  tracker.feed("==> stage");
  assert.equal(states().stage, "running");
  assert.equal(states().decrypt, "done");
});

test("a running step counts half its weight at 120 s and never more than 0.9 of it", () => {
  const { tracker, advance } = tracked("rebuild", ["build"]); // setup 4 + build 60
  tracker.feed("==> build");
  assert.equal(tracker.fraction(), 4 / 64, "setup was skipped: its whole weight");
  advance(120);
  assert.ok(Math.abs(tracker.fraction() - (4 + 30) / 64) < 1e-12);
  advance(1e9);
  assert.ok(Math.abs(tracker.fraction() - (4 + 54) / 64) < 1e-9);
  assert.ok(tracker.fraction() < (4 + 60 * 0.9) / 64 + 1e-12);
});

test("counted markers set the sub-progress: 1/12 gives 0 and 12/12 gives 11/12", () => {
  const { tracker } = tracked("rebuild", ["lift"]);
  tracker.feed("==> lift");
  tracker.feed("==> [1/12]");
  assert.equal(tracker.current().sub, 0);
  tracker.feed("==> [12/12]");
  assert.equal(tracker.current().sub, 11 / 12);
  assert.ok(Math.abs(tracker.fraction() - (4 + 20 * (11 / 12)) / 24) < 1e-12);
  tracker.feed("==> [0/0]");
  assert.equal(tracker.current().sub, 0, "clamped at 0");
  tracker.feed("==> [a/b]");
  assert.equal(tracker.current().sub, 0, "letters change nothing");
  tracker.feed("==> [40/12]");
  assert.ok(tracker.current().sub < 1, "a counted marker never completes a step");
});

test("marker lines: colour sequences are stripped, the arrow needs its space, other words are ignored", () => {
  const { tracker, states } = tracked("install");
  tracker.feed("\x1b[1;32m==> build\x1b[0m");
  assert.equal(states().build, "running");
  assert.equal(tracker.lines.tail(1)[0], "==> build");
  tracker.feed("==>spu");
  tracker.feed("==> Spu");
  tracker.feed("==> compiling");
  assert.equal(states().build, "running");
  assert.equal(stripAnsi("a\x1b(Bb"), "a\x1b(Bb", "ESC and a parenthesis passes through");
  assert.equal(stripAnsi("\x1b[2K\x1b[1Gline"), "line");
});

test("an install that fails in lift shows lift as error and names it as the stage", () => {
  const { tracker, advance, states } = tracked("install");
  for (const id of ["sources", "setup", "stage", "decrypt", "analyse", "lift"]) {
    tracker.feed(`==> ${id}`);
    advance(10);
  }
  tracker.feed("ERROR:   the lifter ran out of memory  ");
  tracker.finish(false);
  assert.equal(states().lift, "error");
  assert.equal(tracker.stage().id, "lift");
  assert.equal(tracker.current(), null);
  assert.equal(states().spu, "pending", "steps after a failure stay waiting");
  assert.equal(tracker.lastError, "the lifter ran out of memory");
  assert.equal(tracker.steps[5].duration, 10);
});

test("a run the player stopped closes its step as cancelled, not as an error, and names it as the stage", () => {
  const { tracker, advance, states } = tracked("install");
  for (const id of ["sources", "setup"]) {
    tracker.feed(`==> ${id}`);
    advance(5);
  }
  tracker.cancelled = true;
  tracker.finish(false, { cancelled: true });
  assert.deepEqual([states().sources, states().setup, states().stage], ["done", "cancelled", "pending"]);
  assert.equal(tracker.stage().id, "setup");
  assert.equal(tracker.steps[1].duration, 5);
  const failed = tracked("install");
  failed.tracker.feed("==> sources");
  failed.tracker.finish(false);
  assert.equal(failed.states().sources, "error", "without a stop it is an error");
});

test("success closes the running step and skips what never ran", () => {
  const { tracker, states } = tracked("rebuild", []);
  tracker.feed("==> setup");
  tracker.feed("==> lift");
  tracker.finish(true);
  assert.deepEqual(states(), {
    setup: "done", stage: "skipped", decrypt: "skipped", analyse: "skipped",
    lift: "done", spu: "skipped", build: "skipped",
  });
  assert.equal(tracker.fraction(), 1);
  assert.equal(tracker.stage(), null);
});

test("the bar never goes back within a run, and a reset starts it again", () => {
  const { tracker, advance } = tracked("rebuild", ["lift"]);
  tracker.feed("==> lift");
  tracker.feed("==> [7/10]");
  const high = tracker.progress();
  tracker.feed("==> [2/10]");
  assert.ok(tracker.fraction() < high, "the raw fraction went down");
  assert.equal(tracker.progress(), high, "the bar did not");
  tracker.finish(false);
  assert.equal(tracker.progress(), high, "a failed step keeps the bar where it was");
  advance(1);
  tracker.reset(["lift"], "rebuild");
  assert.equal(tracker.progress(), 0);
  assert.equal(tracker.lines.length, 0);
  assert.equal(tracker.lastError, "");
  assert.equal(tracker.cancelled, false);
});

test("the estimate waits for half a minute and 5 %, then extrapolates", () => {
  const { tracker, advance } = tracked("rebuild", ["build"]);
  assert.equal(tracker.estimateMinutes(), null);
  tracker.feed("==> build");
  tracker.feed("==> [11/20]"); // 4 + 60 * 0.5 = 34 of 64
  advance(20);
  assert.equal(tracker.estimateMinutes(), null, "less than half a minute");
  advance(40); // one minute at 34/64: 1 / f * (1 - f) = 30/34 minutes
  assert.equal(tracker.estimateMinutes(), 1);
  advance(9 * 60);
  const f = tracker.progress();
  assert.equal(tracker.estimateMinutes(), Math.max(1, Math.round((10 / f) * (1 - f))));
  tracker.finish(true);
  assert.equal(tracker.estimateMinutes(), null, "no estimate once it is over");

  const slow = tracked("install");
  slow.tracker.feed("==> sources");
  slow.advance(600);
  assert.ok(slow.tracker.progress() < 0.05);
  assert.equal(slow.tracker.estimateMinutes(), null, "below 5 % there is no estimate");
});

test("the progress line and the bar width", () => {
  const { tracker, advance, clock } = tracked("install");
  assert.equal(progressText(tracker, en, { at: clock.ms, stepPrefix: true }), "0%", "no stage: no step prefix");
  for (const id of ["sources", "setup", "stage", "decrypt", "analyse"]) tracker.feed(`==> ${id}`);
  tracker.feed("==> lift");
  tracker.feed("==> [6/10]"); // lift at half: 12 + 10 = 22 %
  advance(60);
  assert.equal(progressText(tracker, en, { at: clock.ms }), "22% · about 4 min left");
  assert.equal(progressText(tracker, en, { at: clock.ms, stepPrefix: true }), "step 6 of 8 · 22% · about 4 min left");
  const pt = (key, vars) => lookup(TEXTS, "pt-BR", key, vars);
  assert.equal(progressText(tracker, pt, { at: clock.ms, stepPrefix: true }), "etapa 6 de 8 · 22% · faltam cerca de 4 min");
  assert.equal(barWidth(0.3725), "37.3%");
  assert.equal(barWidth(1.2), "100.0%");
});

test("the message when a run exits", () => {
  assert.deepEqual(exitMessage("rebuild", true, -1), { key: "install.cancelled" });
  assert.deepEqual(exitMessage("install", false, 0), { key: "install.done" });
  assert.deepEqual(exitMessage("pull", false, 0), { key: "update.pulled" });
  assert.deepEqual(exitMessage("rebuild", false, 2), { key: "install.failed", vars: { code: 2 } });
  assert.equal(en("install.failed", { code: 2 }), "Stopped with an error (2). See the log.");
});

test("a flood of 200,000 lines stays within the caps", () => {
  const { tracker, states } = tracked("install");
  tracker.feed("==> build");
  const started = process.hrtime.bigint();
  for (let i = 0; i < 200_000; i += 1) {
    if (i % 2) tracker.feed(`ERROR: line ${i}`);
    else tracker.feed(`\x1b[33m[${i}/200000] Compiling src/recomp/func_${i}.cpp\x1b[0m`);
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(tracker.lines.length, MAX_LINES);
  assert.equal(tracker.lines.total, 200_001, "the marker and the flood");
  assert.equal(tracker.errors.length, MAX_ERRORS);
  assert.equal(tracker.lastError, "line 199999");
  assert.equal(tracker.lines.tail(1)[0], "ERROR: line 199999");
  assert.equal(tracker.lines.tail(MAX_LINES)[0], "[180000/200000] Compiling src/recomp/func_180000.cpp");
  assert.equal(states().build, "running");
  assert.ok(ms < 5000, `feeding took ${ms} ms`);
});
