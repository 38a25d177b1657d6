import { test } from "node:test";
import assert from "node:assert/strict";
import {
  blockerModel, installCardModel, installErrorKey, playModel, heroModel, statusRows, steamModel, discLine,
} from "../../launcher/ui/js/home_rules.js";
import { createTracker } from "../../launcher/ui/js/tracker.js";
import { lookup } from "../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const en = (key, vars) => lookup(TEXTS, "en", key, vars);
const DISC = { root: "/Volumes/EMBER_CROWN", title: "Ember Crown", titleId: "BLUS47001", appVer: "01.00",
  image: "/Users/ana/isos/Ember Crown.iso", ours: true, mounted: [] };
const BUILT = { root: "/Users/ana/ember-crown-recomp", ok: true, missing: [], builtAt: 1_700_000_000, rebuildSh: "x" };
const NOT_BUILT = { ...BUILT, ok: false, builtAt: 0,
  missing: ["build/BLUS47001/EmberCrownRecomp", "game/EBOOT.elf"] };
const status = (fields = {}) => ({
  builds: BUILT, disc: DISC, hostSupported: true, os: "macos", gameRunning: false, otherGameRunning: false,
  rebuildRunning: false, playDir: "/Users/ana/Library/Application Support/ember-crown-recomp", appBundle: null, ...fields,
});
const idle = (fields = {}) => ({ running: false, rebuilding: false, trackerKind: "", installState: "", ...fields });
const SETTINGS = { autoMount: true, discImage: "" };
const card = (s, run, { tracker = createTracker(), prereqs = null, settings = SETTINGS, flow = {} } = {}) =>
  installCardModel({ status: s, run, prereqs, settings, tracker, flow: { busy: false, waitingClt: false, ...flow } });

test("builds not ready on a supported Mac: the install card shows and the blocker bar does not", () => {
  const s = status({ builds: null });
  assert.equal(blockerModel(s, idle(), SETTINGS), null);
  const model = card(s, idle());
  assert.equal(model.visible, true);
  assert.equal(model.start.key, "inst.start");
  assert.equal(model.live, false);
  assert.deepEqual(model.lead, { key: "inst.lead", vars: { min: "30–60", gb: 6 } });
  assert.equal(card(s, idle({ running: true })).visible, false, "hidden while a game runs");
  assert.equal(card(status({ builds: null, os: "windows" }), idle()).visible, false);
});

test("the blocker bar: the first rule that holds decides", () => {
  const cases = [
    ["no status", null, idle(), SETTINGS, null],
    ["unsupported host", status({ builds: null, hostSupported: false }), idle(), SETTINGS, null],
    ["a game runs", status({ disc: { root: null } }), idle({ running: true }), SETTINGS, null],
    ["not built, other system", status({ builds: NOT_BUILT, os: "windows" }), idle(), SETTINGS,
      { title: "block.builds", text: en("block.buildsText", {
        dir: "~/ember-crown-recomp", missing: "build/BLUS47001/EmberCrownRecomp, game/EBOOT.elf" }), actions: ["builds"] }],
    ["no port folder, other system", status({ builds: null, os: "windows" }), idle(), SETTINGS,
      { title: "block.builds", text: en("block.noPort"), actions: ["builds"] }],
    ["no disc", status({ disc: { root: null } }), idle(), SETTINGS,
      { title: "block.disc", text: en("block.discText"), actions: ["mount", "folder"] }],
    ["no disc but an image mounted on Play", status({ disc: { root: null } }), idle(),
      { autoMount: true, discImage: "/isos/ec.iso" }, null],
    ["no disc, image remembered, no auto mount", status({ disc: { root: null } }), idle(),
      { autoMount: false, discImage: "/isos/ec.iso" }, { title: "block.disc", text: en("block.discText"), actions: ["mount", "folder"] }],
    ["another disc", status({ disc: { root: "/Volumes/OTHER", titleId: "BLES00001", ours: false } }), idle(), SETTINGS,
      { title: "block.notOurs", text: "/Volumes/OTHER is BLES00001, not BLUS47001.", actions: ["mount"] }],
    ["another disc without id", status({ disc: { root: "/Volumes/OTHER", titleId: "", ours: false } }), idle(), SETTINGS,
      { title: "block.notOurs", text: "/Volumes/OTHER is ?, not BLUS47001.", actions: ["mount"] }],
    ["all good", status(), idle(), SETTINGS, null],
  ];
  for (const [name, s, run, settings, expected] of cases) {
    const model = blockerModel(s, run, settings);
    const shown = model && { title: model.title, text: en(model.text.key, model.text.vars), actions: model.actions };
    assert.deepEqual(shown, expected, name);
  }
});

test("a cancelled install keeps the card with Try again, even once the builds are checked again", () => {
  const tracker = createTracker();
  tracker.reset([], "install");
  tracker.feed("==> sources");
  tracker.cancelled = true;
  tracker.finish(false);
  const run = idle({ trackerKind: "install", installState: "cancelled" });
  for (const builds of [null, NOT_BUILT, BUILT]) {
    const model = card(status({ builds }), run, { tracker });
    assert.equal(model.visible, true);
    assert.equal(model.start.shown, true);
    assert.equal(model.start.key, "inst.retry");
    assert.equal(model.live, true, "the stopped run stays in view");
    assert.equal(model.error, null, "a cancel is not a failure");
    assert.equal(model.report, false);
  }
});

test("the card while installing, after a failure and once done", () => {
  const tracker = createTracker();
  tracker.reset([], "install");
  tracker.feed("==> sources");
  tracker.feed("==> setup");
  const installing = card(status({ builds: null }), idle({ rebuilding: true, trackerKind: "install" }), { tracker });
  assert.deepEqual(installing.pill, { key: "inst.pillRunning", tone: "warn" });
  assert.deepEqual(installing.lead, { key: "inst.leadRunning" });
  assert.equal(installing.stageKey, "inst.stage.setup");
  assert.deepEqual([installing.start.shown, installing.pick.shown, installing.cancel, installing.log], [false, false, true, true]);

  tracker.feed("ERROR: toolkit checkout failed");
  tracker.finish(false);
  const failed = card(status({ builds: null }), idle({ trackerKind: "install", installState: "failed" }), { tracker });
  assert.deepEqual(failed.error, { key: "inst.err.setup", detail: "toolkit checkout failed" });
  assert.deepEqual([failed.start.key, failed.report, failed.cancel], ["inst.retry", true, false]);

  const other = card(status({ builds: null }), idle({ rebuilding: true, trackerKind: "rebuild" }), { tracker });
  assert.equal(other.start.disabled, true, "another run goes on");
  assert.equal(other.installing, false);

  const waiting = card(status({ builds: null }), idle(), { flow: { waitingClt: true } });
  assert.deepEqual([waiting.stageKey, waiting.live, waiting.cancel, waiting.start.shown], ["inst.cltWaiting", true, true, false]);

  tracker.reset([], "install");
  tracker.finish(true);
  const done = card(status(), idle({ trackerKind: "install", installState: "done" }), { tracker });
  assert.equal(done.visible, true, "the card stays to say it is installed");
  assert.deepEqual(done.pill, { key: "inst.pillDone", tone: "good" });
  assert.equal(done.start.shown, false);
});

test("a finished install says how it ended; the time it takes shows only while nothing has run", () => {
  const ran = (outcome) => {
    const tracker = createTracker();
    tracker.reset([], "install");
    for (const id of ["sources", "setup", "stage", "decrypt", "analyse", "lift"]) tracker.feed(`==> ${id}`);
    if (outcome === "cancelled") tracker.cancelled = true;
    tracker.finish(outcome === "done", { cancelled: outcome === "cancelled" });
    return card(status({ builds: outcome === "done" ? BUILT : null }),
      idle({ trackerKind: "install", installState: outcome }), { tracker });
  };
  // What the card's lines read in English, the step label filled in as home.js does.
  const line = (model) => en(model.stage.key, model.stage.step
    ? { ...model.stage.vars, step: en(`step.${model.stage.step}`) } : model.stage.vars);
  const cases = [
    ["failed", "Stopped by an error at step 6 of 8: Lift.", "bad", { key: "inst.pillFailed", tone: "bad" }, "inst.leadStopped"],
    ["cancelled", "Cancelled at step 6 of 8: Lift.", undefined, { key: "inst.pillCancelled", tone: "" }, "inst.leadStopped"],
    ["done", null, undefined, { key: "inst.pillDone", tone: "good" }, "inst.leadDone"],
  ];
  for (const [outcome, text, tone, pill, lead] of cases) {
    const model = ran(outcome);
    assert.equal(model.live, text !== null, outcome);
    if (text) assert.equal(line(model), text, outcome);
    assert.equal(model.stage.tone, tone, outcome);
    assert.deepEqual(model.pill, pill, outcome);
    assert.deepEqual(model.lead, { key: lead }, `${outcome}: no "It takes about 30–60 minutes" after a run`);
  }
  assert.equal(ran("cancelled").error, null, "a cancel has no error box");
  assert.equal(ran("failed").error.key, "inst.err.lift");

  // Stopped before the first marker line: no step to name.
  const early = createTracker();
  early.reset([], "install");
  early.finish(false, { cancelled: true });
  const stopped = card(status({ builds: null }), idle({ trackerKind: "install", installState: "cancelled" }), { tracker: early });
  assert.equal(line(stopped), "Cancelled before the first step.");
  const running = card(status({ builds: null }), idle({ rebuilding: true, trackerKind: "install" }), { tracker: createTracker() });
  assert.equal(line(running), "Starting…");
});

test("the cause of a failed install, from the end of its output", () => {
  const filler = Array.from({ length: 500 }, (_, i) => `line ${i}`);
  assert.equal(installErrorKey(["cp: write error: No space left on device"], "build"), "inst.err.disk");
  assert.equal(installErrorKey(["ERROR: not enough free disk space"], "setup"), "inst.err.disk");
  assert.equal(installErrorKey(["fatal: unable to access 'https://github.com/x/': Could not resolve host"], "sources"), "inst.err.net");
  assert.equal(installErrorKey(["curl: (7) Failed to connect to github.com"], "setup"), "inst.err.net");
  assert.equal(installErrorKey(["segfault"], "lift"), "inst.err.lift");
  assert.equal(installErrorKey([], undefined), "inst.err.generic");
  assert.equal(installErrorKey(["No space left on device", ...filler], "build"), "inst.err.build",
    "only the last 400 lines count");
});

test("Play: its label and when it is disabled", () => {
  assert.deepEqual(playModel(status(), idle()), { key: "home.play", running: false, disabled: false, other: false });
  assert.equal(playModel(status({ builds: NOT_BUILT }), idle()).disabled, true);
  assert.equal(playModel(status(), idle({ rebuilding: true })).disabled, true);
  assert.equal(playModel(status({ hostSupported: false }), idle()).disabled, true);
  assert.equal(playModel(null, idle()).disabled, true);
  const stop = playModel(status({ builds: NOT_BUILT }), idle({ running: true, rebuilding: true }));
  assert.deepEqual([stop.key, stop.disabled], ["home.stop", false], "Stop is always there while a game runs");
  assert.equal(playModel(status({ otherGameRunning: true }), idle()).other, true);
});

test("the hero's lines", () => {
  const hero = heroModel(status(), en, "en");
  assert.equal(hero.title, "Ember Crown");
  assert.equal(hero.idLine, "BLUS47001 · version 01.00");
  assert.match(hero.meta, /^Built .*2023/);
  const bare = heroModel(status({ disc: { root: "/Volumes/X", title: "", titleId: "", appVer: "" }, builds: null }), en, "en");
  assert.deepEqual([bare.idLine, bare.meta], ["BLUS47001", ""]);
  assert.equal(heroModel(status({ disc: { root: null, title: "" } }), en, "en").idLine, "BLUS47001");
  assert.equal(heroModel(null, en, "en").title, "Ember Crown");
});

test("the disc line and the status rows", () => {
  assert.deepEqual(discLine(status(), { discImage: "/Users/ana/x.iso" }, null), { key: "inst.disc", vars: { img: "~/x.iso" } });
  assert.deepEqual(discLine(status(), { discImage: "" }, null), { key: "inst.disc", vars: { img: "~/isos/Ember Crown.iso" } });
  assert.deepEqual(discLine(status({ disc: { root: null } }), { discImage: "" }, { elfs: true }), null);
  assert.deepEqual(discLine(status({ disc: { root: null } }), { discImage: "" }, { elfs: false }), { key: "inst.noDisc" });

  const rows = statusRows(status(), idle(), false);
  assert.deepEqual(rows.map((r) => r.label), ["home.st.state", "home.st.disc", "home.st.port", "home.st.play"]);
  assert.deepEqual([rows[0].key, rows[0].tone], ["home.st.ready", "good"]);
  assert.equal(rows[1].path, DISC.image);
  assert.deepEqual([statusRows(status(), idle({ running: true }), true)[0].key], ["home.st.diag"]);
  assert.deepEqual(statusRows(status(), idle({ rebuilding: true }), false)[0], { label: "home.st.state", key: "home.st.rebuilding", tone: "warn" });
  const bare = statusRows(status({ builds: null, disc: { root: null } }), idle(), false);
  assert.deepEqual(bare.map((r) => r.key || r.path), ["home.st.notBuilt", "home.st.noDisc", status().playDir]);
});

test("Steam and the Play shortcut are offered only where they work", () => {
  const steam = { available: true, installed: true, running: false, users: 2, added: 1 };
  assert.deepEqual(steamModel(status({ appBundle: "/Applications/E.app" }), steam), { shortcut: true, add: true, remove: true });
  assert.deepEqual(steamModel(status(), { ...steam, added: 2 }), { shortcut: false, add: false, remove: true });
  assert.deepEqual(steamModel(status(), { ...steam, added: 0 }), { shortcut: false, add: true, remove: false });
  assert.deepEqual(steamModel(status(), { ...steam, available: false }), { shortcut: false, add: false, remove: false });
  assert.deepEqual(steamModel(status({ builds: NOT_BUILT, appBundle: "/A.app" }), steam), { shortcut: false, add: false, remove: false });
  assert.deepEqual(steamModel(status(), null), { shortcut: false, add: false, remove: false });
});
