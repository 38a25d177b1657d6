import { test } from "node:test";
import assert from "node:assert/strict";
import { createInstallFlow, CLT_POLL_MS, HOMEBREW_URL } from "../../launcher/ui/js/install_flow.js";
import { lookup } from "../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const en = (key, vars) => lookup(TEXTS, "en", key, vars);

const READY = {
  supported: true, clt: true, brew: true, deps: true, brewMissing: [], disc: true, elfs: false,
  sources: "/Users/ana/ember-crown-recomp", freeGb: 65, needGb: 6, ok: true, checks: [],
};

/**
 * A stand-in page around the flow. `answers` are the prerequisite reports the checks return in
 * turn (the last one repeats); `confirms` the player's answers in turn (default yes).
 */
function stage({ answers = [READY], confirms = [], settings = {}, run = {}, commands = {}, installDeps } = {}) {
  const log = [];
  const said = [];
  const asked = [];
  const checks = [...answers];
  const store = { portDir: "/old/port", discImage: "", ...settings };
  const state = { running: false, rebuilding: false, trackerKind: "", installState: "", ...run };
  let aborted = null;
  const flow = createInstallFlow({
    invoke: async (cmd) => {
      log.push(cmd);
      if (commands[cmd]) return commands[cmd]();
      return null;
    },
    confirm: async (options) => {
      asked.push(options);
      return confirms.length ? confirms.shift() : true;
    },
    t: en,
    say: (key, vars) => said.push(key ? en(key, vars) : ""),
    sayText: (text) => said.push(text),
    prereqs: {
      check: async () => {
        log.push("check");
        return checks.length > 1 ? checks.shift() : checks[0];
      },
    },
    settings: {
      get: (key) => store[key],
      all: () => store,
      replace: (next) => {
        log.push("replace");
        Object.keys(store).forEach((k) => delete store[k]);
        Object.assign(store, next);
      },
    },
    run: state,
    buildRun: {
      begin: (kind) => {
        log.push(`begin ${kind}`);
        state.trackerKind = kind;
        state.installState = "";
      },
      start: async (spawn) => {
        await spawn();
        state.rebuilding = true;
      },
      cancel: async () => log.push("cancel_rebuild"),
    },
    mountDialog: async () => log.push("mount dialog"),
    installDeps: installDeps || (async () => {
      log.push("install deps");
      return "ok";
    }),
    openUrl: (url) => log.push(`open ${url}`),
    sleep: async (ms) => {
      log.push(`sleep ${ms}`);
      if (aborted) aborted();
    },
  });
  return { flow, log, said, asked, store, state, onSleep: (fn) => { aborted = fn; } };
}

test("a fresh Mac: disc dialog, first-time question, build tools, then the install job", async () => {
  const noDisc = { ...READY, disc: false, deps: false, brewMissing: ["python@3.12"], sources: null };
  const withDisc = { ...noDisc, disc: true };
  const s = stage({ answers: [noDisc, withDisc, { ...withDisc, deps: true }] });
  await s.flow.start();
  assert.deepEqual(s.log, [
    "check", "mount dialog", "check", "install deps", "check", "begin install", "start_install", "replace",
  ]);
  assert.equal(s.asked.length, 1);
  assert.equal(s.asked[0].message, en("inst.ask", { min: "30–60", gb: 6 }));
  assert.deepEqual([s.asked[0].kind, s.asked[0].okLabel, s.asked[0].cancelLabel], ["info", "Install the game", "Cancel"]);
  assert.deepEqual(s.said, ["Checking…", ""]);
  assert.equal(s.store.portDir, "", "without sources the page forgets its port folder");
  assert.equal(s.state.rebuilding, true);
  assert.equal(s.flow.state.busy, false);
});

test("the disc dialog dismissed: the install does not start", async () => {
  const s = stage({ answers: [{ ...READY, disc: false }] });
  await s.flow.start();
  assert.deepEqual(s.log, ["check", "mount dialog", "check"]);
  assert.equal(s.said.at(-1), en("inst.noDisc"));
});

test("no dialog when the game files are built or an image is remembered", async () => {
  for (const setup of [{ answers: [{ ...READY, disc: false, elfs: true }] },
    { answers: [{ ...READY, disc: false }], settings: { discImage: "/isos/ec.iso" } }]) {
    const s = stage(setup);
    await s.flow.start();
    assert.ok(!s.log.includes("mount dialog"));
    assert.ok(s.log.includes("start_install"));
  }
});

test("the questions before starting: low disk space, unknown space, later attempts", async () => {
  const low = stage({ answers: [{ ...READY, freeGb: 3 }], confirms: [false] });
  await low.flow.start();
  assert.equal(low.asked.length, 1);
  assert.equal(low.asked[0].message, en("inst.diskLow", { free: 3, gb: 6 }));
  assert.deepEqual([low.asked[0].kind, low.asked[0].okLabel, low.asked[0].cancelLabel], ["warning", "Start anyway", "Cancel"]);
  assert.ok(!low.log.includes("start_install"));
  assert.equal(low.said.at(-1), "", "a refusal clears the message");

  const lowRetry = stage({ answers: [{ ...READY, freeGb: 3 }], run: { installState: "failed" } });
  await lowRetry.flow.start();
  assert.equal(lowRetry.asked.length, 1, "the disk warning is asked on every attempt");

  const unknown = stage({ answers: [{ ...READY, freeGb: null }], confirms: [false] });
  await unknown.flow.start();
  assert.equal(unknown.asked[0].message, en("inst.ask", { min: "30–60", gb: 6 }), "unknown space: no disk warning");
  assert.ok(!unknown.log.includes("start_install"));

  const retry = stage({ run: { installState: "cancelled" } });
  await retry.flow.start();
  assert.equal(retry.asked.length, 0, "only the first attempt asks");
  assert.ok(retry.log.includes("start_install"));
});

test("Command Line Tools missing: Apple's installer, then a check every 5 s until they are there", async () => {
  const s = stage({ answers: [{ ...READY, clt: false }, { ...READY, clt: false }, READY] });
  await s.flow.start();
  assert.deepEqual(s.log, [
    "check", "install_clt", `sleep ${CLT_POLL_MS}`, "check", `sleep ${CLT_POLL_MS}`, "check",
    "begin install", "start_install",
  ]);
  assert.equal(s.said[1], en("inst.clt"));
});

test("cancel while waiting for Apple's installer only ends the wait", async () => {
  const s = stage({ answers: [{ ...READY, clt: false }] });
  s.onSleep(() => {
    if (s.flow.state.waitingClt) s.flow.cancel();
  });
  await s.flow.start();
  assert.equal(s.asked.length, 1, "only the first-time question; the cancel asked nothing");
  assert.ok(!s.log.includes("start_install"));
  assert.ok(!s.log.includes("cancel_rebuild"));
  assert.equal(s.flow.state.waitingClt, false);
});

test("Homebrew missing opens its page and stops", async () => {
  const s = stage({ answers: [{ ...READY, brew: false, deps: false }] });
  await s.flow.start();
  assert.deepEqual(s.log, ["check", `open ${HOMEBREW_URL}`]);
  assert.equal(s.said.at(-1), en("inst.brew"));
});

test("the build tools: declined, or still missing after their install", async () => {
  const missing = { ...READY, deps: false, brewMissing: ["python@3.12"] };
  const declined = stage({ answers: [missing], installDeps: async () => "declined" });
  await declined.flow.start();
  assert.ok(!declined.log.includes("start_install"));
  assert.equal(declined.said.at(-1), "");

  const failed = stage({ answers: [missing], installDeps: async () => "failed" });
  await failed.flow.start();
  assert.ok(!failed.log.includes("start_install"));
  assert.equal(failed.said.at(-1), en("inst.depsFailed"));
});

test("the back end's refusals in words", async () => {
  const cases = [["no-disc", en("inst.noDisc")], ["clt", en("inst.clt")],
    ["an install or a rebuild is already running", "an install or a rebuild is already running"]];
  for (const [code, text] of cases) {
    const s = stage({ commands: { start_install: () => Promise.reject(code) } });
    await s.flow.start();
    assert.equal(s.said.at(-1), text);
    assert.equal(s.state.rebuilding, false);
    assert.equal(s.flow.state.busy, false);
  }
});

test("start is ignored while a run goes on; cancel asks before it stops the install", async () => {
  const busy = stage({ run: { rebuilding: true, trackerKind: "rebuild" } });
  await busy.flow.start();
  assert.deepEqual(busy.log, []);

  const s = stage({ run: { rebuilding: true, trackerKind: "install" }, confirms: [false, true] });
  await s.flow.cancel();
  assert.deepEqual(s.log, []);
  assert.deepEqual([s.asked[0].message, s.asked[0].okLabel, s.asked[0].cancelLabel, s.asked[0].kind],
    [en("inst.askCancel"), "Cancel", "Keep installing", "warning"]);
  await s.flow.cancel();
  assert.deepEqual(s.log, ["cancel_rebuild"]);
});
