import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { debounce, newestOnly } from "../../launcher/ui/js/timing.js";
import { createSettingsStore, DEFAULT_SETTINGS } from "../../launcher/ui/js/settings.js";
import { createStatusRefresher } from "../../launcher/ui/js/status.js";

function recordingInvoke(answers = {}) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push({ cmd, args: structuredClone(args) });
    if (cmd in answers) return answers[cmd](args);
    return null;
  };
  return { calls, invoke };
}

test("debounce runs once, with the last arguments, after the quiet spell", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const seen = [];
  const d = debounce((v) => seen.push(v), 250);
  d(1);
  t.mock.timers.tick(200);
  d(2);
  t.mock.timers.tick(249);
  assert.deepEqual(seen, []);
  t.mock.timers.tick(1);
  assert.deepEqual(seen, [2]);
  d(3);
  d.cancel();
  t.mock.timers.tick(1000);
  assert.deepEqual(seen, [2]);
});

test("ten changes within 250 ms cause one save_settings with the last values", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { calls, invoke } = recordingInvoke({ get_settings: () => ({ ...DEFAULT_SETTINGS, uiLang: "en" }) });
  let savedCount = 0;
  const store = createSettingsStore({ invoke, onSaved: () => savedCount++ });
  await store.load();
  for (let i = 1; i <= 10; i++) {
    store.set("audioVolume", i * 10);
    store.set("windowMode", i % 2 ? "fullscreen" : "borderless");
    t.mock.timers.tick(20);
  }
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(calls.filter((c) => c.cmd === "save_settings").length, 0, "nothing saved before the delay");
  t.mock.timers.tick(250);
  await store.flush();
  const saves = calls.filter((c) => c.cmd === "save_settings");
  assert.equal(saves.length, 1);
  const sent = saves[0].args.settings;
  assert.equal(sent.audioVolume, 100);
  assert.equal(sent.windowMode, "borderless");
  assert.equal(sent.uiLang, "en");
  assert.deepEqual(Object.keys(sent), Object.keys(DEFAULT_SETTINGS));
  assert.equal(savedCount, 1);
});

test("follow-ups run after their save, once each", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const order = [];
  const invoke = async (cmd) => { order.push(cmd); return null; };
  const store = createSettingsStore({ invoke });
  const refresh = () => order.push("refresh");
  store.set("playDir", "/a", refresh);
  store.set("playDir", "/b", refresh);
  t.mock.timers.tick(250);
  await store.flush();
  assert.deepEqual(order, ["save_settings", "refresh"]);
});

test("a slow save is never overtaken by a newer one", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const landed = [];
  let release;
  const firstDone = new Promise((r) => { release = r; });
  let n = 0;
  const invoke = async (cmd, { settings }) => {
    if (++n === 1) await firstDone;
    landed.push(settings.gamma);
  };
  const store = createSettingsStore({ invoke });
  store.set("gamma", 0.8);
  t.mock.timers.tick(250);
  store.set("gamma", 1.2);
  t.mock.timers.tick(250);
  release();
  await store.flush();
  assert.deepEqual(landed, [0.8, 1.2]);
});

test("a failed save reports its text and skips the follow-up", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const errors = [];
  const store = createSettingsStore({
    invoke: async () => { throw "/x/launcher.json: Permission denied"; },
    onError: (e) => errors.push(e),
  });
  let followed = false;
  store.set("vsync", false, () => { followed = true; });
  t.mock.timers.tick(250);
  await store.flush();
  assert.deepEqual(errors, ["/x/launcher.json: Permission denied"]);
  assert.equal(followed, false);
});

test("settings fall back to the defaults when get_settings fails", async () => {
  const errors = [];
  const store = createSettingsStore({ invoke: async () => { throw "not built"; }, onError: (e) => errors.push(e) });
  const loaded = await store.load();
  assert.deepEqual(loaded, DEFAULT_SETTINGS);
  assert.deepEqual(errors, ["not built"]);
});

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

test("two status refreshes answered out of order leave the newer answer", async () => {
  const pending = [];
  const invoke = () => { const d = deferred(); pending.push(d); return d.promise; };
  const applied = [];
  const status = createStatusRefresher(invoke, (s) => applied.push(s.version));
  const first = status.refresh();
  const second = status.refresh();
  pending[1].resolve({ version: "new" });
  pending[0].resolve({ version: "old" });
  assert.deepEqual(await second, { current: true, value: { version: "new" } });
  assert.equal((await first).current, false);
  assert.deepEqual(applied, ["new"]);
  assert.equal(status.last.version, "new");
});

test("a superseded call's failure is dropped; the newest call's failure is raised", async () => {
  const pending = [];
  const guarded = newestOnly(() => { const d = deferred(); pending.push(d); return d.promise; }, () => {});
  const first = guarded();
  const second = guarded();
  pending[0].reject("old failure");
  pending[1].reject("new failure");
  assert.deepEqual(await first, { current: false, value: undefined });
  await assert.rejects(second, (e) => e === "new failure");
});

test("an answer asked for before start-up stands for the call, with the same rules", async () => {
  const asked = [];
  const invoke = (cmd) => { asked.push(cmd); return Promise.resolve({ uiLang: "en", version: "fresh" }); };
  const early = deferred();
  const applied = [];
  const status = createStatusRefresher(invoke, (s) => applied.push(s.version));
  const first = status.refresh(early.promise);
  assert.deepEqual(asked, [], "no second get_status");
  early.resolve({ version: "early" });
  assert.deepEqual(await first, { current: true, value: { version: "early" } });
  // A refresh asked later is newer than the early answer, however late that one comes.
  const late = deferred();
  const superseded = status.refresh(late.promise);
  await status.refresh();
  late.resolve({ version: "stale" });
  assert.equal((await superseded).current, false);
  assert.deepEqual(applied, ["early", "fresh"]);
  assert.deepEqual(asked, ["get_status"]);

  const store = createSettingsStore({ invoke });
  const loaded = await store.load(Promise.resolve({ uiLang: "en", audioVolume: 40 }));
  assert.equal(loaded.audioVolume, 40);
  assert.equal(loaded.windowMode, DEFAULT_SETTINGS.windowMode, "the defaults fill the rest");
  assert.deepEqual(asked, ["get_status"], "no get_settings either");
  const errors = [];
  const failing = createSettingsStore({ invoke, onError: (e) => errors.push(e) });
  assert.deepEqual(await failing.load(Promise.reject("not built")), DEFAULT_SETTINGS);
  assert.deepEqual(errors, ["not built"]);
});
