// The debug tab in Chromium against the development server, in a stand-in world with the game
// installed: Play in debug mode with the stand-in game, the live state polled while it runs, a
// capture, then the session in the list with its analysis, its .zip (read back with python3's
// zipfile), the reveals (the stand-in Mac's xdg-open calls) and Delete with its question; and a
// list of recorded sessions with their dates, durations and pills.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { appendFile, mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openPage, eventually } from "./harness.mjs";
import {
  worldSkip, makePreparedWorld, startServer, writeSettings, artifacts, standinCalls, answerDialogs,
} from "./prepared_world.mjs";

let world;
let server;
let browser;

before(async () => {
  if (worldSkip) return;
  world = await makePreparedWorld();
  // The game stays up until Stop.
  server = await startServer({ env: { ...world.env, EC_STANDIN_GAME_SLEEP: "60" } });
  browser = await launchBrowser();
  await mkdir(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await world?.remove();
});

async function openDebug(lang = "en") {
  await writeSettings(world, { uiLang: lang });
  const opened = await openPage(browser, server);
  await opened.page.setViewportSize({ width: 1100, height: 800 });
  await opened.page.click(".nav [data-go='advanced']");
  await opened.page.click(".tabs [data-go-tab='diagnostics']");
  await opened.page.waitForSelector("#debug-list li, #debug-none:not([hidden])");
  return opened;
}

const text = (page, selector) => page.textContent(selector);
const item = (id) => `#debug-list li[data-id='${id}']`;
/** The folder of the xdg-open call after the first `known` ones, once it is made. */
async function nextReveal(known) {
  const calls = await eventually(async () => {
    const all = await standinCalls(world, "xdg-open");
    return all.length > known ? all : null;
  });
  return calls ? calls[known].at(-1) : null;
}
const lines = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

/** One line of a session's events.tsv. */
const event = (ms, name, detail = "") => `2026-12-01 10:00:00\t${ms}\t0\t${name}\t${detail}\n`;

/** A recorded session folder: `events` (lines of events.tsv, or null for none) and other files. */
async function writeSession(id, events, files = {}) {
  const dir = path.join(world.reports, id);
  await mkdir(path.join(dir, "passes"), { recursive: true });
  await mkdir(path.join(dir, "shots"), { recursive: true });
  if (events) await writeFile(path.join(dir, "events.tsv"), `# utc\tunix_ms\tlog_bytes\tevent\tdetail\n${events.join("")}`);
  for (const [name, bytes] of Object.entries(files)) await writeFile(path.join(dir, name), bytes);
  return dir;
}

const LOG = [
  "stand-in game: booting",
  "[RSX FPS] display=59.9 vsync",
  "sys_fs_open failed: /dev_hdd0/game/file 42",
  "sys_fs_open failed: /dev_hdd0/game/file 7",
  "cellGcmSys: stub called at 0x1F3A",
  "[RSX FPS] display=30.1",
  "fatal: shader compile error",
];

test("the list shows each session's date, duration, pills and counts", { skip: worldSkip }, async () => {
  await rm(world.reports, { recursive: true, force: true });
  await writeSession("20261201-101500", [event(1000, "start", "pid=1"), event(31000, "tick"), event(61500, "exit", "code=3")],
    { "crash.ips": "crash", "game.log": "x".repeat(2048), "captures.txt": "capture 1 at x UTC (last whole frame: -)\n" });
  await writeSession("20261202-090000", [event(0, "start", "pid=2"), event(3725000, "stop"), event(3725400, "exit", "signal=15")]);
  await writeSession("20261203-080000", [event(0, "start", "pid=3"), event(5000, "exit", "code=0")],
    { "passes/a.ppm": "P6", "passes/b.pgm": "P5" });
  await writeSession("7-from-an-older-launcher", null, { "game.log": "old\n" });

  const { page, problems } = await openDebug();
  const ids = await page.$$eval("#debug-list li.session", (list) => list.map((li) => li.dataset.id));
  assert.deepEqual(ids, ["7-from-an-older-launcher", "20261203-080000", "20261202-090000", "20261201-101500"]);
  const date = (id) => text(page, `${item(id)} .session-date`);
  assert.match(await date("20261201-101500"), /^Dec 1, 2026, 10:15\s?AM$/);
  assert.equal(await date("7-from-an-older-launcher"), "7-from-an-older-launcher");
  const head = (id) => lines(page, `${item(id)} .session-head > *`);
  assert.deepEqual((await head("20261201-101500")).slice(1), ["1:00", "ended with an error (code=3)", "macOS crash report saved"]);
  assert.deepEqual((await head("20261202-090000")).slice(1), ["1:02:05", "stopped with Stop"]);
  assert.deepEqual((await head("20261203-080000")).slice(1), ["0:05", "closed"]);
  assert.deepEqual((await head("7-from-an-older-launcher")).slice(1), ["no session index"]);
  assert.match(await text(page, `${item("20261201-101500")} .session-meta`), /^1 capture\(s\) · 0 pass image\(s\) · log 2\.0 KB · 2\.\d KB on disk$/);
  assert.match(await text(page, `${item("20261203-080000")} .session-meta`), /^0 capture\(s\) · 2 pass image\(s\) · log 0 B · \d+ B on disk$/);
  assert.equal(await text(page, `${item("20261203-080000")} .triage-line`), "Not analysed yet.");
  assert.equal(await page.isVisible(`${item("20261203-080000")} [data-session-action='delete']`), true);

  // A session without a log cannot be analysed: the session says why.
  await page.click("#debug-20261203-080000-analyse");
  const missing = `${path.join(world.reports, "20261203-080000", "game.log")}: No such file or directory`;
  const said = () => page.$eval(`${item("20261203-080000")} .session-message`, (m) => m.textContent).catch(() => null);
  assert.ok(await eventually(async () => (await said()) === missing), await said());
  assert.equal(await text(page, `${item("20261203-080000")} .triage-line`), "Not analysed yet.");

  // A session recorded while the tab is open comes in with Refresh.
  await writeSession("20261204-070000", [event(0, "start", "pid=4")]);
  await page.click("#debug-refresh");
  assert.ok(await eventually(async () => (await page.$(item("20261204-070000"))) !== null));

  await page.selectOption("#ui-lang", "pt-BR");
  assert.match(await date("20261201-101500"), /^1 de dez\. de 2026,? 10:15$/);
  assert.deepEqual((await head("20261201-101500")).slice(2), ["terminou com um erro (code=3)", "relatório de falha do macOS guardado"]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a debug Play: the live state, a capture, then analyse, pack, reveal and delete the session", { skip: worldSkip }, async () => {
  await rm(world.reports, { recursive: true, force: true });
  const { page, problems } = await openDebug();
  assert.equal(await text(page, "#debug-none"), "No sessions yet.");
  assert.match(await text(page, "#debug-hint"), /^Play in debug mode to record a session/);
  assert.equal(await page.isVisible("#debug-capture"), false);

  await page.click("#debug-play");
  assert.ok(await eventually(() => page.isVisible("#debug-capture"), 10000), "Capture shows while the game runs");
  assert.equal(await page.isVisible("#debug-play"), false);
  assert.equal(await text(page, "#debug-hint"), "Recording. When something looks wrong, press Capture this frame.");
  const info = await server.call("report_info");
  const { id, dir } = info;
  assert.match(id, /^\d{8}-\d{6}$/);
  assert.match(await text(page, "#debug-state"), new RegExp(`^Session ${id}: 0 capture\\(s\\), 0 pass image\\(s\\), \\d+(\\.\\d)? (B|KB) on disk\\.$`));

  // A capture with a frame on disk; then a pass image the game writes shows within a poll.
  await writeFile(path.join(dir, "frame.ppm"), Buffer.concat([Buffer.from("P6\n2 1\n255\n"), Buffer.from([255, 0, 0, 0, 0, 255])]));
  await page.click("#debug-capture");
  assert.ok(await eventually(async () => (await text(page, "#debug-message")) === "Capture 1 taken."));
  assert.match(await text(page, "#debug-state"), /: 1 capture\(s\), 0 pass image\(s\)/);
  await writeFile(path.join(dir, "passes", "pass0.pgm"), Buffer.concat([Buffer.from("P5\n1 1\n255\n"), Buffer.from([128])]));
  assert.ok(await eventually(async () => /1 pass image\(s\)/.test(await text(page, "#debug-state")), 5000), "polled every two seconds");

  // The live session joins the list by itself: running, no .zip while it runs, no Delete.
  await page.waitForSelector(item(id), { timeout: 5000 });
  assert.equal(await page.isVisible("#debug-none"), false);
  assert.equal(await text(page, `${item(id)} .pill`), "running");
  assert.equal(await page.isDisabled(`#debug-${id}-zip`), true);
  assert.equal(await page.$(`#debug-${id}-delete`), null);
  await page.screenshot({ path: path.join(artifacts, "page-debug-live-en.png") });

  await appendFile(path.join(dir, "game.log"), `${LOG.join("\n")}\nlog file at ${world.env.HOME}/Library/x\n`);
  await server.call("stop_game");
  assert.ok(await eventually(async () => (await text(page, `${item(id)} .pill`)) === "stopped with Stop", 15000), "report-changed reloads the list");
  assert.equal(await page.isVisible("#debug-capture"), false);
  assert.equal(await page.isVisible("#debug-play"), true);
  assert.match(await text(page, `${item(id)} .session-meta`), /^1 capture\(s\) · 1 pass image\(s\) · log \d+ B · .+ on disk$/);

  await page.click(`#debug-${id}-analyse`);
  assert.ok(await eventually(async () => (await page.$(`${item(id)} .issue`)) !== null, 10000));
  const triage = await lines(page, `${item(id)} .triage-line`);
  assert.match(triage[0], /^3 error line\(s\) · 1 warning line\(s\) · \d+ lines$/);
  assert.equal(await page.$eval(`${item(id)} .triage-line`, (p) => p.classList.contains("bad")), true);
  assert.equal(triage[1], "45.0 fps average, 30.1 lowest");
  assert.deepEqual(await lines(page, `${item(id)} .issue`), [
    "sys_fs_open failed: /dev_hdd#/game/file # × 2 · first on line 4",
    "fatal: shader compile error × 1 · first on line 8",
    "cellGcmSys: stub called at # × 1 · first on line 6",
  ]);
  assert.deepEqual(await page.$$eval(`${item(id)} .issue`, (list) => list.map((li) => li.className)),
    ["issue issue-error", "issue issue-error", "issue issue-warning"]);

  // Create .zip with a note: the message, the reveal, and the archive read back by python3.
  await page.fill("#debug-notes", "  The screen went black after the second cutscene.  ");
  await page.click(`#debug-${id}-zip`);
  const zip = path.join(world.reports, `ember-crown-report-${id}.zip`);
  assert.ok(await eventually(async () => /^Created /.test(await text(page, `${item(id)} .session-message`) ?? ""), 15000));
  assert.match(await text(page, `${item(id)} .session-message`), new RegExp(`^Created ember-crown-report-${id}\\.zip \\(\\d+(\\.\\d)? (B|KB)\\)\\.$`));
  // On Linux a file is revealed by opening the folder that holds it.
  assert.deepEqual(await nextReveal(0), world.reports, "the zip is revealed");
  const listing = JSON.parse(execFileSync("python3", ["-c", `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({"names": z.namelist(), "notes": z.read("notes.txt").decode(), "log": z.read("game.log").decode(),
                  "shot": z.read("shots/shot1.png")[:8].hex()}))`, zip], { encoding: "utf8" }));
  for (const name of ["events.tsv", "game.log", "notes.txt", "captures.txt", "triage.md", "triage.json", "frame.png",
    "shots/shot1.png", "passes/pass0.png"]) assert.ok(listing.names.includes(name), `${name} in ${listing.names}`);
  assert.equal(listing.notes, "The screen went black after the second cutscene.\n");
  assert.ok(listing.log.includes("log file at ~/Library/x"), "the home folder's name is hidden");
  assert.equal(listing.shot, "89504e470d0a1a0a");

  // The other reveals.
  for (const [action, folder] of [["open", dir], ["openTriage", dir], ["showZip", world.reports]]) {
    const before = (await standinCalls(world, "xdg-open")).length;
    await page.click(`#debug-${id}-${action}`);
    assert.equal(await nextReveal(before), folder, action);
  }

  // Delete asks first; dismissed, nothing goes.
  let asked = answerDialogs(page, null);
  await page.click(`#debug-${id}-delete`);
  assert.ok(await eventually(() => asked.length === 1));
  assert.deepEqual(asked[0].slice(0, 2), ["confirm", "Delete this session's folder and its .zip?"]);
  await page.waitForTimeout(300);
  assert.ok(existsSync(dir) && existsSync(zip));
  asked = answerDialogs(page, "");
  await page.click(`#debug-${id}-delete`);
  assert.ok(await eventually(async () => (await page.$(item(id))) === null, 10000));
  assert.equal(existsSync(dir), false);
  assert.equal(existsSync(zip), false);
  assert.equal(await page.isVisible("#debug-none"), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test("screenshots of the debug tab in both languages", { skip: worldSkip }, async () => {
  await rm(world.reports, { recursive: true, force: true });
  await writeSession("20261201-101500", [event(1000, "start", "pid=1"), event(61500, "exit", "code=3")],
    { "crash.ips": "crash", "game.log": `${LOG.join("\n")}\n${"unimplemented syscall with a very long name that has to wrap somewhere in the list ".repeat(2)}\n` });
  await writeSession("20261202-090000", [event(0, "start", "pid=2"), event(3725000, "stop"), event(3725400, "exit", "signal=15")]);
  await server.call("report_triage", { id: "20261201-101500" });
  await server.call("report_zip", { id: "20261201-101500" });
  for (const lang of ["pt-BR", "en"]) {
    const { page, problems } = await openDebug(lang);
    const bottom = await page.$eval("[data-slot='diagnostics']", (slot) => slot.getBoundingClientRect().bottom);
    await page.setViewportSize({ width: 1100, height: Math.ceil(bottom) + 40 });
    await page.screenshot({ path: path.join(artifacts, `page-debug-${lang}.png`) });
    const overflow = await page.$eval("[data-slot='diagnostics']", (slot) => slot.scrollWidth > slot.clientWidth);
    assert.equal(overflow, false, `${lang}: nothing sticks out sideways`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("Capture this frame says how it went on the debug tab's line and on the top line, from either button", { skip: worldSkip }, async () => {
  await rm(world.reports, { recursive: true, force: true });
  const { page, problems } = await openDebug();
  await page.click("#debug-play");
  assert.ok(await eventually(() => page.isVisible("#debug-capture"), 10000));
  const { dir } = await server.call("report_info");
  await writeFile(path.join(dir, "frame.ppm"), Buffer.concat([Buffer.from("P6\n1 1\n255\n"), Buffer.from([1, 2, 3])]));
  const lines = async () => [await text(page, "#debug-message"), await text(page, "#message")];
  await page.click("#debug-capture");
  assert.ok(await eventually(async () => (await lines()).join("|") === "Capture 1 taken.|Capture 1 taken."), (await lines()).join("|"));
  assert.equal(await page.isVisible("#message"), true);

  await page.click(".nav [data-go='home']");
  await page.waitForSelector("#home-capture:not([hidden])");
  await page.click("#home-capture");
  assert.ok(await eventually(async () => (await lines()).join("|") === "Capture 2 taken.|Capture 2 taken."), (await lines()).join("|"));
  await page.selectOption("#ui-lang", "pt-BR");
  assert.deepEqual(await lines(), ["Captura 2 feita.", "Captura 2 feita."], "both follow the language");

  await server.call("stop_game");
  assert.ok(await eventually(async () => !(await server.call("get_status")).gameRunning, 15000));
  assert.deepEqual(problems, []);
  await page.close();
});

test("sizes take their unit after rounding; Portuguese numbers take the decimal comma", { skip: worldSkip }, async () => {
  await rm(world.reports, { recursive: true, force: true });
  // 1,048,100 bytes are 1023.5 KiB: shown as 1.0 MB, not 1024 KB.
  await writeSession("20261205-080000", [event(0, "start", "pid=5"), event(5000, "exit", "code=0")],
    { "game.log": "y".repeat(1048100) });
  await writeSession("20261206-080000", [event(0, "start", "pid=6"), event(9000, "exit", "code=0")],
    { "game.log": `${LOG.join("\n")}\n${"z".repeat(1800)}\n` });
  await server.call("report_triage", { id: "20261206-080000" });
  const { page, problems } = await openDebug();
  const meta = (id) => text(page, `${item(id)} .session-meta`);
  const fps = () => page.$$eval(`${item("20261206-080000")} .triage-line`, (lines) => lines[1].textContent);
  assert.match(await meta("20261205-080000"), /^0 capture\(s\) · 0 pass image\(s\) · log 1\.0 MB · 1\.0 MB on disk$/);
  assert.match(await meta("20261206-080000"), /· log \d\.\d KB · \d\.\d KB on disk$/);
  assert.equal(await fps(), "45.0 fps average, 30.1 lowest");
  await page.selectOption("#ui-lang", "pt-BR");
  assert.match(await meta("20261205-080000"), /· log 1,0 MB · 1,0 MB em disco$/);
  assert.match(await meta("20261206-080000"), /· log \d,\d KB · \d,\d KB em disco$/);
  assert.equal(await fps(), "45,0 fps de média, 30,1 no mínimo");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a refusal of the back end reads in Portuguese inside a Portuguese line, and in English in English", { skip: worldSkip }, async () => {
  await server.call("play", { diagnostic: false });
  const cache = await server.call("shader_cache_info");
  await mkdir(cache.path, { recursive: true });
  await writeFile(path.join(cache.path, "shaders.bin"), Buffer.alloc(3000));
  const { page, problems } = await openDebug("pt-BR");
  await page.click(".nav [data-go='performance']");
  await page.click("#performance-cache-clear");
  const line = () => text(page, "#performance-cache-line");
  assert.ok(await eventually(async () => (await line()).includes(" — ")), await line());
  assert.match(await line(), /^2,9 KB .* — o jogo está rodando: feche-o antes de limpar o cache de shaders$/);
  await page.selectOption("#ui-lang", "en");
  assert.match(await line(), /^2\.9 KB .* — the game is running: close it before clearing the shader cache$/);
  await server.call("stop_game");
  assert.ok(await eventually(async () => !(await server.call("get_status")).gameRunning, 15000));
  assert.deepEqual(problems, []);
  await page.close();
});
