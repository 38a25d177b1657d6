import { test } from "node:test";
import assert from "node:assert/strict";
import {
  prereqRows, prereqSummary, fixButtonKey, portModel, tickedSteps, selectionOf, clampJobs, REBUILD_STEPS,
} from "../../launcher/ui/js/install_rules.js";
import { changeSteam, STEAM_POLLS, STEAM_POLL_MS, STEAM_SETTLE_MS } from "../../launcher/ui/js/steam_actions.js";
import { lookup } from "../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const en = (key, vars) => lookup(TEXTS, "en", key, vars);
const pt = (key, vars) => lookup(TEXTS, "pt-BR", key, vars);
const row = (fields) => ({ level: "ok", name: "x", message: "", key: "", vars: {}, path: null, optional: false, ...fields });
// As check_prereqs answers on a fresh Mac with Homebrew but one package missing.
const FRESH = {
  supported: true, clt: true, brew: true, deps: false, brewMissing: ["python@3.12"], ok: false,
  checks: [
    row({ name: "xcode-clt", key: "cltOk", message: "installed" }),
    row({ level: "warn", name: "deps", key: "depsMissing", message: "missing: python@3.12 (Install the build tools)",
      vars: { missing: "python@3.12" } }),
    row({ level: "fail", name: "disc", key: "discMissing", message: "not mounted (needed to install and to play)" }),
    row({ level: "warn", name: "rebuild", key: "noSources", message: "no port folder yet",
      path: "/Users/ana/Library/Application Support/ember-crown-recomp/src" }),
    row({ name: "disk", key: "diskNeed", message: "65 GB free; the install needs about 6 GB", vars: { free: "65", need: "6" } }),
    row({ level: "optional", name: "keys", key: "keysNotNeeded", message: "not needed", optional: true }),
    row({ level: "info", name: "mystery", key: "noSuchKey", message: "its own words" }),
    row({ name: "toolkit", message: "/Users/ana/ps3port-ec", path: "/Users/ana/ps3port-ec" }),
  ],
};

test("prerequisite rows: failures first, then warnings, each with its icon, title, detail and action", () => {
  const rows = prereqRows(FRESH, en);
  assert.deepEqual(rows.map((r) => [r.name, r.icon, r.action]), [
    ["disc", "✕", "mount"], ["deps", "!", "fixDeps"], ["rebuild", "!", "pickPort"],
    ["xcode-clt", "✓", null], ["disk", "✓", null], ["keys", "–", null], ["mystery", "i", null], ["toolkit", "✓", null],
  ]);
  const by = Object.fromEntries(rows.map((r) => [r.name, r]));
  assert.equal(by.deps.title, "Build tools");
  assert.equal(by.deps.detail, "missing: python@3.12 (Install the build tools)");
  assert.equal(by.disk.detail, "65 GB free; the install needs about 6 GB");
  assert.equal(by.mystery.title, "mystery", "a name without a text is shown as it is");
  assert.equal(by.mystery.detail, "its own words", "a key without a text falls back to the row's message");
  assert.equal(by.toolkit.detail, "", "a row with a path and no key shows only the path");
  assert.equal(by.toolkit.path, "~/ps3port-ec");
  assert.equal(by.toolkit.fullPath, "/Users/ana/ps3port-ec");
  assert.equal(by.keys.optional, true);
  assert.equal(by["xcode-clt"].title, "Xcode Command Line Tools");
  assert.equal(prereqRows(FRESH, pt).find((r) => r.name === "xcode-clt").title, "Xcode Command Line Tools",
    "the English-only name serves Portuguese too");
  assert.equal(prereqRows(FRESH, pt).find((r) => r.name === "disk").detail, "65 GB livres; a instalação precisa de uns 6 GB");
});

test("the prerequisites summary and the fix button", () => {
  const only = (...levels) => ({ ...FRESH, checks: levels.map((level) => row({ level })) });
  assert.deepEqual(prereqSummary(FRESH), { key: "prereq.missingN", vars: { n: 1 }, tone: "bad" });
  assert.deepEqual(prereqSummary(only("ok", "warn")), { key: "prereq.readyWarning", tone: "warn" });
  assert.deepEqual(prereqSummary(only("warn", "warn", "info")), { key: "prereq.readyWarnings", vars: { n: 2 }, tone: "warn" });
  assert.deepEqual(prereqSummary(only("ok", "optional", "info")), { key: "prereq.allOk", tone: "good" });
  const unsupported = { ...FRESH, supported: false };
  assert.deepEqual(prereqRows(unsupported, en), [], "an unsupported host shows no rows");
  assert.equal(prereqSummary(unsupported), null, "and no summary");

  assert.equal(fixButtonKey(FRESH), "prereq.fixDeps");
  assert.equal(fixButtonKey({ ...FRESH, clt: false }), "prereq.installClt");
  assert.equal(fixButtonKey({ ...FRESH, brew: false }), null, "without Homebrew the build tools cannot be installed");
  assert.equal(fixButtonKey({ ...FRESH, deps: true }), null);
  assert.equal(fixButtonKey(null), null);
});

test("the port card", () => {
  const builds = { root: "/Users/ana/ember-crown-recomp", ok: true, missing: [], builtAt: 1_700_000_000, rebuildSh: "x" };
  const others = [builds, { root: "/Users/ana/old-port", ok: false }, { root: "/Volumes/X/port", ok: true }];
  const found = portModel({ builds }, "", others, "en");
  assert.equal(found.found, true, "\"Found:\" only when no folder was chosen");
  assert.deepEqual(found.pill, { key: "port.ready", tone: "good" });
  assert.equal(found.rebuild, "port.canRebuild");
  assert.match(en(found.built.key, found.built.vars), /^Built .*2023.*\.$/);
  assert.deepEqual(found.candidates, [{ root: "/Users/ana/old-port", ok: false }, { root: "/Volumes/X/port", ok: true }],
    "the current folder is not offered again");

  const chosen = portModel({ builds: { ...builds, ok: false, missing: ["a", "b"], rebuildSh: null } }, builds.root, [], "en");
  assert.equal(chosen.found, false);
  assert.deepEqual(chosen.pill, { key: "port.notReady", tone: "warn" });
  assert.equal(en(chosen.built.key, chosen.built.vars), "Missing: a, b");
  assert.equal(chosen.rebuild, "port.noRebuild");

  assert.deepEqual(portModel({ builds: null }, "", null, "en").pill, { key: "port.none", tone: "warn" });
});

test("rebuild steps: all ticked is stored as the empty list, and the jobs field is clamped", () => {
  assert.deepEqual(tickedSteps([]), REBUILD_STEPS);
  assert.deepEqual(tickedSteps(["lift", "spu"]), ["lift", "spu"]);
  assert.deepEqual(selectionOf(REBUILD_STEPS), []);
  assert.deepEqual(selectionOf(["spu", "setup", "lift"]), ["setup", "lift", "spu"], "stored in the script's order");
  assert.deepEqual(selectionOf(["sources", "lift"]), ["lift"]);
  const jobs = [[8, 8], [250, 64], [-3, 0], ["abc", 0], ["", 0], [3.6, 4], [64, 64], [0, 0]];
  for (const [input, expected] of jobs) assert.equal(clampJobs(input), expected, String(input));
});

/** Steam as the stand-in answers it: running for `closesAfter` polls (Infinity: never closes). */
function steamStage({ running = true, closesAfter = 3, confirms = [], add = { users: 2, art: true }, removed = 1, failWith } = {}) {
  const log = [];
  const said = [];
  let polls = 0;
  let quit = false;
  const answers = [...confirms];
  const deps = {
    t: en,
    say: (key, vars) => said.push(en(key, vars)),
    sayText: (text) => said.push(text),
    sayAll: (parts) => said.push(parts.map(([key, vars]) => en(key, vars)).join(" ")),
    confirm: async (options) => {
      log.push(`ask ${options.message.slice(0, 20)}`);
      return answers.length ? answers.shift() : true;
    },
    sleep: async (ms) => log.push(`sleep ${ms}`),
    invoke: async (cmd) => {
      log.push(cmd);
      if (cmd === "steam_status") {
        if (quit) polls += 1;
        return { available: true, installed: true, users: 2, added: 0, running: running && (!quit || polls <= closesAfter) };
      }
      if (cmd === "steam_quit") quit = true;
      if (failWith && (cmd === "steam_add" || cmd === "steam_remove")) throw failWith;
      if (cmd === "steam_add") return add;
      if (cmd === "steam_remove") return removed;
      return null;
    },
  };
  return { deps, log, said };
}

test("Steam that never closes: 40 polls half a second apart, then the quit-failed message and nothing written", async () => {
  const s = steamStage({ closesAfter: Infinity });
  await changeSteam("remove", s.deps);
  const polls = s.log.filter((entry) => entry === `sleep ${STEAM_POLL_MS}`).length;
  assert.equal(polls, STEAM_POLLS);
  assert.equal(STEAM_POLLS * STEAM_POLL_MS, 20000);
  assert.ok(!s.log.includes("steam_remove"));
  assert.deepEqual(s.said, [en("steam.quitting"), en("steam.quitFailed")]);
});

test("Steam closing after a few polls: one more second, then the change", async () => {
  const s = steamStage({ closesAfter: 3 });
  await changeSteam("add", s.deps);
  const tail = s.log.slice(s.log.indexOf("steam_quit"));
  assert.deepEqual(tail, ["steam_quit", "sleep 500", "steam_status", "sleep 500", "steam_status", "sleep 500", "steam_status",
    "sleep 500", "steam_status", `sleep ${STEAM_SETTLE_MS}`, "steam_add"]);
  assert.equal(s.said.at(-1), "Added to Steam (2 account(s)). In Big Picture it starts with the controller.");
});

test("Steam: refusals, the art note, removal counts and errors", async () => {
  const refused = steamStage({ confirms: [true, false] });
  await changeSteam("add", refused.deps);
  assert.ok(!refused.log.includes("steam_quit"));
  assert.deepEqual(refused.said, [en("steam.running")]);

  const notAdding = steamStage({ confirms: [false] });
  await changeSteam("add", notAdding.deps);
  assert.deepEqual(notAdding.log, ["ask Add Ember Crown to S"]);

  const noArt = steamStage({ running: false, add: { users: 1, art: false } });
  await changeSteam("add", noArt.deps);
  assert.equal(noArt.said.at(-1), `${en("steam.added", { n: 1 })} ${en("steam.noArt")}`);

  for (const [removed, text] of [[0, en("steam.notThere")], [2, en("steam.removed")]]) {
    const s = steamStage({ running: false, removed });
    await changeSteam("remove", s.deps);
    assert.equal(s.said.at(-1), text);
  }
  for (const [error, text] of [["steam-running", en("steam.running")], ["disk full", "Steam: disk full"]]) {
    const s = steamStage({ running: false, failWith: error });
    await changeSteam("remove", s.deps);
    assert.equal(s.said.at(-1), text);
  }
});
