import { test } from "node:test";
import assert from "node:assert/strict";
import {
  IDLE, mergeUpdateInfo, blockedText, cutNotes, sourcesLines, launcherModel, updateButtons, progressModel, noticeModel,
  createUpdateChecker,
} from "../../launcher/ui/js/update_rules.js";
import { lookup } from "../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const en = (key, vars) => lookup(TEXTS, "en", key, vars);
const SOURCES = { git: true, branch: "main", commit: "abc1234", subject: "Fix", commitTime: 1_700_000_000, error: null,
  upstream: "origin/main", behind: 0, ahead: 0, dirty: 0, fetched: false, sourcesTime: 1_700_000_000 };
const APP = { current: "1.4.0", checked: false, latest: null, newer: false, url: null, notes: null, pubDate: null,
  error: null, disabled: false, installBlocker: null, installedPending: null, updatedFrom: null };
const info = (app = {}, sources = {}, rest = {}) =>
  ({ sources: { ...SOURCES, ...sources }, app: { ...APP, ...app }, rebuildNeeded: false, builtAt: 1_700_000_100, ...rest });
const NEWER = { checked: true, latest: "1.5.0", newer: true, url: "https://x/releases/tag/v1.5.0", notes: "Notes" };
const FREE = { game: false, rebuild: false };

test("an offline answer keeps what the online one learnt; an online one replaces it", () => {
  const online = info({ ...NEWER, installBlocker: "platform" });
  const offline = info({}, { behind: 2 });
  const merged = mergeUpdateInfo(online, offline, false);
  assert.equal(merged.app.latest, "1.5.0");
  assert.equal(merged.app.newer, true);
  assert.equal(merged.app.checked, true);
  assert.equal(merged.app.installBlocker, "platform", "kept when the new answer has none");
  assert.equal(merged.sources.behind, 2, "the sources come from the new answer");
  assert.equal(mergeUpdateInfo(online, info({ installBlocker: "dev" }), false).app.installBlocker, "dev");
  assert.equal(mergeUpdateInfo(online, offline, true), offline);
  assert.equal(mergeUpdateInfo(info(), offline, false), offline, "nothing learnt online yet");
});

test("the launcher box: the first rule that holds", () => {
  const cases = [
    [info({ ...NEWER, installedPending: "1.5.0" }), IDLE, FREE,
      "Launcher 1.5.0 is installed. Restart the app to finish; it then offers to rebuild the game."],
    [info({ ...NEWER, disabled: true }), IDLE, FREE, "Launcher 1.4.0; checking is off (EC_NO_UPDATE_CHECK)."],
    [info(NEWER), IDLE, FREE, "Launcher 1.5.0 is out (you have 1.4.0)."],
    [info(NEWER), IDLE, { game: true, rebuild: false }, "Launcher 1.5.0 is out (you have 1.4.0). Close the game before updating the app."],
    [info(NEWER), IDLE, { game: false, rebuild: true },
      "Launcher 1.5.0 is out (you have 1.4.0). Wait for the rebuild to finish before updating the app."],
    [info({ ...NEWER, installBlocker: "dmg" }), IDLE, FREE,
      "Launcher 1.5.0 is out (you have 1.4.0). The app is running from the disk image: drag it to Applications, open it from there and update."],
    [info(NEWER), { ...IDLE, state: "failed", error: "blocked:game" }, FREE,
      "Launcher 1.5.0 is out (you have 1.4.0). The update did not install: Close the game before updating the app."],
    [info(NEWER), { ...IDLE, state: "running", version: "1.5.0" }, { game: true, rebuild: false }, "Launcher 1.5.0 is out (you have 1.4.0)."],
    [info(), IDLE, FREE, "Launcher 1.4.0."],
    [info({ checked: true, error: "curl: (7) no" }), IDLE, FREE, "Launcher 1.4.0 (could not check for a new version: curl: (7) no)."],
    [info({ checked: true }), IDLE, FREE, "You have the newest launcher (1.4.0)."],
  ];
  for (const [given, install, busy, text] of cases) assert.equal(launcherModel(given, install, busy, en).text, text);
  assert.equal(launcherModel(info(NEWER), { ...IDLE, state: "done", version: "1.5.0" }, FREE, en).text,
    "Launcher 1.5.0 is installed. Restart the app to finish; it then offers to rebuild the game.", "this page's install");
});

test("after an update: rebuild, or first get the new sources when they are behind", () => {
  const after = launcherModel(info({ checked: true, updatedFrom: "1.3.0" }), IDLE, FREE, en).after;
  assert.match(after, /^The launcher was updated \(1\.3\.0 to 1\.4\.0\) after the game was built: rebuild the game/);
  const behind = launcherModel(info({ checked: true, updatedFrom: "1.3.0" }, { behind: 1 }), IDLE, FREE, en).after;
  assert.match(behind, /^The launcher was updated \(1\.3\.0 to 1\.4\.0\) and the port has new sources: get the new sources/);
  assert.equal(launcherModel(info({ updatedFrom: "1.3.0", installedPending: "1.5.0" }), IDLE, FREE, en).after, "", "a restart pending");
});

test("notes are cut at 1500 characters, counted as characters", () => {
  assert.equal(cutNotes("short"), "short");
  assert.equal(cutNotes("é".repeat(1500)), "é".repeat(1500));
  assert.equal(cutNotes(`${"🔥".repeat(1500)}x`), `${"🔥".repeat(1500)}…`);
  assert.equal(cutNotes(null), "");
});

test("blocked errors in words; other errors as they are", () => {
  assert.equal(blockedText("blocked:translocated", en),
    "macOS is running this copy from a temporary read-only place: move the app to Applications, open it again and update.");
  assert.equal(blockedText("blocked:platform", en), "Download it from the release page.");
  assert.equal(blockedText("blocked:other", en), "blocked:other");
  assert.equal(blockedText("the update is already being installed", en), "the update is already being installed");
});

test("the sources box: a failed fetch is no news about the remote", () => {
  const lines = (sources, flags) => sourcesLines(info({}, sources), flags, en, "en").slice(1);
  assert.deepEqual(lines({ fetched: true }), ["Up to date with origin/main."]);
  assert.deepEqual(lines({}, { fetched: true }), ["Up to date with origin/main."], "learnt by an earlier online check");
  assert.deepEqual(lines({}), []);
  assert.deepEqual(lines({ error: "fatal: no" }, { fetched: true }), ["Could not reach the remote: fatal: no"]);
  assert.deepEqual(lines({ upstream: "", behind: 0 }), ["This branch follows no remote branch."]);
  assert.deepEqual(lines({ behind: 3, ahead: 1, dirty: 2 }), ["3 new commit(s) on origin/main.", "1 local commit(s) not on the remote.",
    "2 changed file(s) in the checkout: get the new sources by hand."]);
  assert.deepEqual(sourcesLines(null, { checking: true }, en, "en"), ["Checking…"]);
  assert.deepEqual(sourcesLines(info({}, { git: false }), {}, en, "en"), ["The port folder is not a git checkout."]);
});

test("no port folder yet: the sources are not downloaded, and the install is offered where it can run", () => {
  const none = info({}, { git: false, branch: null, commit: null });
  assert.deepEqual(sourcesLines(none, { portFound: false }, en, "en"),
    ["The game's sources are not downloaded yet: Install the game downloads them."]);
  assert.deepEqual(sourcesLines(none, { portFound: true }, en, "en"), ["The port folder is not a git checkout."],
    "a folder that is there but no checkout");
  const b = (given, flags, busy = FREE) => updateButtons(given, IDLE, busy, false, flags).installGame;
  assert.deepEqual(b(none, { portFound: false, canInstall: true }), { shown: true, disabled: false });
  assert.deepEqual(b(none, { portFound: false, canInstall: true }, { game: false, rebuild: true }), { shown: true, disabled: true });
  assert.equal(b(none, { portFound: false, canInstall: false }).shown, false, "where Home's install does not run");
  assert.equal(b(none, { portFound: true, canInstall: true }).shown, false);
  assert.equal(b(info(), { portFound: false, canInstall: true }).shown, false, "a checkout");
  assert.equal(b(null, { portFound: false, canInstall: true }).shown, false, "not checked yet");
});

/** A check_updates whose answers the test releases one by one, in any order. */
function deferredInvoke() {
  const calls = [];
  const invoke = (cmd, args) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject }));
  return { calls, invoke };
}

test("only the newest check applies: a slow online answer cannot bring back a rebuild that ended", async () => {
  const { calls, invoke } = deferredInvoke();
  const checker = createUpdateChecker(invoke);
  const before = checker.check(true); // started before the rebuild ended, answered late
  const after = checker.check(false); // the re-check when the rebuild ended
  assert.equal(checker.state.inFlight, 2);
  calls[1].resolve(info({}, { behind: 0 }, { rebuildNeeded: false }));
  assert.deepEqual(await after, { current: true, info: checker.state.info });
  calls[0].resolve(info(NEWER, { behind: 0, fetched: true }, { rebuildNeeded: true }));
  assert.equal((await before).current, false);
  assert.equal(checker.state.info.rebuildNeeded, false, "the newer answer stays");
  assert.equal(checker.state.fetched, false, "nor does the stale answer speak for the remote");
  assert.equal(checker.state.info.app.latest, "1.5.0", "what the stale online answer learnt of the releases is kept");
  assert.equal(checker.state.info.app.newer, true);
  assert.equal(checker.state.inFlight, 0);

  // The newest online answer arriving first wins over an older online one arriving later.
  const first = checker.check(true);
  const second = checker.check(true);
  calls[3].resolve(info({ checked: true, latest: "1.4.0" }, { fetched: true }));
  await second;
  calls[2].resolve(info(NEWER, {}, { rebuildNeeded: true }));
  await first;
  assert.deepEqual([checker.state.info.app.latest, checker.state.info.app.newer, checker.state.info.rebuildNeeded],
    ["1.4.0", false, false]);
  assert.equal(checker.state.fetched, true);
});

test("a failed check empties the info only when it is the newest", async () => {
  const { calls, invoke } = deferredInvoke();
  const checker = createUpdateChecker(invoke);
  const older = checker.check(false);
  const newer = checker.check(false);
  calls[1].resolve(info());
  await newer;
  calls[0].reject("curl: (6) could not resolve");
  await older;
  assert.notEqual(checker.state.info, null);
  assert.equal(checker.state.error, null);
  const last = checker.check(false);
  calls[2].reject("the launcher is installing its update: wait for it to finish");
  assert.deepEqual(await last, { current: true, info: null });
  assert.equal(checker.state.error, "the launcher is installing its update: wait for it to finish");
});

test("buttons: install only when nothing blocks, restart when pending, pull when behind and clean", () => {
  const b = (given, install = IDLE, busy = FREE, canRebuild = true) => updateButtons(given, install, busy, canRebuild);
  assert.deepEqual(b(info(NEWER)).install, { shown: true, disabled: false });
  assert.equal(b(info({ ...NEWER, installBlocker: "dev" })).install.shown, false);
  assert.equal(b(info({ ...NEWER, disabled: true })).install.shown, false);
  assert.deepEqual(b(info(NEWER), { ...IDLE, state: "running" }).install, { shown: true, disabled: true });
  assert.deepEqual(b(info(NEWER), IDLE, { game: true, rebuild: false }).install, { shown: true, disabled: true });
  const done = b(info(NEWER), { ...IDLE, state: "done", version: "1.5.0" });
  assert.deepEqual([done.install.shown, done.restart.shown, done.open.shown], [false, true, false]);
  assert.equal(b(info({}, { behind: 1 })).pull.shown, true);
  assert.equal(b(info({}, { behind: 1, dirty: 1 })).pull.shown, false);
  assert.deepEqual(b(info({}, {}, { rebuildNeeded: true }), IDLE, FREE, false).rebuild, { shown: true, disabled: true });
  assert.deepEqual(b(info({ updatedFrom: "1.3.0" })).rebuildHome, { shown: true, disabled: false });
});

test("progress: the bar and its text in each phase", () => {
  const run = (progress) => progressModel({ state: "running", version: "1.5.0", progress, error: null }, en);
  assert.deepEqual(run(null), { text: "Getting launcher 1.5.0…", fraction: null });
  assert.deepEqual(run({ phase: "download", downloaded: 1536, total: 3072 }), { text: "Downloading launcher 1.5.0: 1.5 KB of 3.0 KB", fraction: 0.5 });
  assert.equal(run({ phase: "download", downloaded: 5000, total: 3000 }).fraction, 1, "at most 1");
  assert.deepEqual(run({ phase: "download", downloaded: 2048, total: null }), { text: "Downloading launcher 1.5.0: 2.0 KB", fraction: null });
  assert.deepEqual(run({ phase: "install", downloaded: 0, total: null }), { text: "Installing launcher 1.5.0…", fraction: null });
  const pt = (key, vars) => lookup(TEXTS, "pt-BR", key, vars);
  assert.equal(progressModel({ state: "running", version: "1.5.0", progress: { phase: "download", downloaded: 1536, total: 3072 } },
    pt, "pt-BR").text, pt("update.downloading", { v: "1.5.0", done: "1,5 KB", total: "3,0 KB" }));
});

test("Home's notice: shown while installing or with something to say, its texts joined", () => {
  assert.equal(noticeModel(info({ checked: true }), IDLE, FREE, en).shown, false);
  assert.equal(noticeModel(info({ checked: true, error: "x" }), IDLE, FREE, en).shown, false, "a failed check is no warning");
  assert.equal(noticeModel(null, { ...IDLE, state: "running", version: "1.5.0" }, FREE, en).shown, true);
  assert.equal(noticeModel(info(NEWER, { behind: 2 }, { rebuildNeeded: true }), IDLE, FREE, en).text,
    "2 new commit(s) on origin/main. The sources are newer than the builds: rebuild. Launcher 1.5.0 is out (you have 1.4.0).");
});
