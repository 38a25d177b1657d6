// The game log tab in Chromium against the development server: colours (the error words first),
// the filter and "Warnings and errors only", the last 4000 lines, a log over 512 KiB read by its
// tail, following every two seconds with a redraw only when the file changed, the pane that
// stays where the player scrolled, and Copy.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFile, mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { startDevserver, launchBrowser, openPage, eventually, skipReason } from "./harness.mjs";
import { artifacts } from "./prepared_world.mjs";

let server;
let browser;
let log;

before(async () => {
  if (skipReason) return;
  server = await startDevserver();
  browser = await launchBrowser();
  log = path.join(path.dirname(server.settingsPath), "last.log");
  await mkdir(path.dirname(log), { recursive: true });
  await mkdir(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const LINES = [
  "boot: loading 42 modules",
  "warning: texture cache failed to grow",
  "cellGcmSys: stub called (cellGcmSetFlipMode)",
  "WARNING: missing shader 0x1F3A",
  "errors: 0, read_error counter 3",
  "sys_fs_open failed: CELL_ENOENT",
  "Fatal: abort",
  "frame 120 presented",
];

async function openLog({ lang = "pt-BR", text = `${LINES.join("\n")}\n` } = {}) {
  await mkdir(path.dirname(server.settingsPath), { recursive: true });
  await writeFile(server.settingsPath, JSON.stringify({ uiLang: lang }));
  if (text === null) await rm(log, { force: true });
  else await writeFile(log, text);
  const opened = await openPage(browser, server);
  await opened.page.setViewportSize({ width: 1100, height: 740 });
  await opened.page.click(".nav [data-go='advanced']");
  await opened.page.click(".tabs [data-go-tab='log']");
  await opened.page.waitForSelector("#log-meta:not(:empty), #log-view.is-empty");
  return opened;
}

const shown = (page) => page.$eval("#log-view", (pane) => pane.textContent.split("\n").filter(Boolean));
const coloured = (page, kind) => page.$$eval(`#log-view .log-${kind}`, (spans) => spans.flatMap((s) => s.textContent.split("\n").filter(Boolean)));

test("lines are coloured (the error words first), filtered, and cut to warnings and errors", { skip: skipReason }, async () => {
  const { page, problems } = await openLog();
  assert.deepEqual(await shown(page), LINES);
  assert.deepEqual(await coloured(page, "error"), [LINES[1], LINES[5], LINES[6]], "warning + failed is an error");
  assert.deepEqual(await coloured(page, "warning"), [LINES[2], LINES[3]]);
  assert.match(await page.textContent("#log-meta"), /^8 linhas mostradas · 236 B · atualizado .+\.$/);
  assert.equal(await page.textContent("#log-path"), log);

  await page.fill("#log-filter", "SHADER");
  assert.deepEqual(await shown(page), [LINES[3]], "case-insensitive");
  await page.fill("#log-filter", "");
  await page.check("#log-errors");
  assert.deepEqual(await shown(page), [LINES[1], LINES[2], LINES[3], LINES[5], LINES[6]]);
  await page.fill("#log-filter", "fail");
  assert.deepEqual(await shown(page), [LINES[1], LINES[5]]);
  assert.match(await page.textContent("#log-meta"), /^2 linhas mostradas/);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the last 4000 lines show; of a log over 512 KB only the tail is read", { skip: skipReason }, async () => {
  const many = Array.from({ length: 5000 }, (_, i) => `line ${i + 1}`);
  const { page, problems } = await openLog({ lang: "en", text: `${many.join("\n")}\n` });
  const lines = await shown(page);
  assert.equal(lines.length, 4000);
  assert.equal(lines[0], "line 1001");
  assert.equal(lines.at(-1), "line 5000");
  assert.ok(await page.$eval("#log-view", (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight < 2), "at the bottom");

  const long = "x".repeat(99);
  await writeFile(log, Array.from({ length: 6000 }, (_, i) => `${String(i).padStart(5, "0")} ${long}`).join("\n"));
  await page.click("#log-refresh");
  assert.ok(await eventually(async () => (await page.textContent("#log-meta")).includes("Only the last 512 KB of the file is read.")));
  assert.match(await page.textContent("#log-meta"), /^4000 lines shown · 621 KB · updated .+\. Only the last 512 KB of the file is read\.$/);
  assert.deepEqual(problems, []);
  await page.close();
});

test("Follow re-reads every two seconds and redraws only when the file changed", { skip: skipReason }, async () => {
  const { page, problems } = await openLog();
  await page.evaluate(() => {
    window.__redraws = 0;
    new MutationObserver(() => { window.__redraws += 1; }).observe(document.getElementById("log-view"), { childList: true });
  });
  await page.waitForTimeout(4500);
  assert.equal(await page.evaluate(() => window.__redraws), 0, "two reads of an unchanged file draw nothing");

  await appendFile(log, "boot: second pass\n");
  assert.ok(await eventually(async () => (await shown(page)).at(-1) === "boot: second pass", 3000), "followed within 2 s");
  assert.equal(await page.evaluate(() => window.__redraws), 1);

  // Scrolled up by the player, the pane stays put when lines arrive.
  await appendFile(log, Array.from({ length: 200 }, (_, i) => `more ${i}`).join("\n") + "\n");
  assert.ok(await eventually(async () => (await shown(page)).at(-1) === "more 199", 3000));
  await page.$eval("#log-view", (pane) => { pane.scrollTop = 40; });
  await appendFile(log, "later\n");
  assert.ok(await eventually(async () => (await shown(page)).at(-1) === "later", 3000));
  assert.equal(await page.$eval("#log-view", (pane) => pane.scrollTop), 40);

  await page.uncheck("#log-follow");
  await appendFile(log, "not followed\n");
  await page.waitForTimeout(2600);
  assert.equal((await shown(page)).at(-1), "later", "Follow off: no reading");
  await page.click("#log-refresh");
  assert.ok(await eventually(async () => (await shown(page)).at(-1) === "not followed"));

  // Leaving the tab stops the reading.
  await page.check("#log-follow");
  await page.click(".tabs [data-go-tab='updates']");
  const reads = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/ipc/read_game_log")) reads.push(request.url());
  });
  await page.waitForTimeout(4500);
  assert.deepEqual(reads, []);
  assert.deepEqual(problems, []);
  await page.close();
});

test("without a log the tab says so; Copy copies the lines shown", { skip: skipReason }, async () => {
  const { page, problems } = await openLog({ text: null });
  assert.equal(await page.textContent("#log-view"), "Ainda não há log do jogo: ele aparece depois do primeiro Jogar.");
  assert.equal(await page.textContent("#log-meta"), "");
  await page.selectOption("#ui-lang", "en");
  assert.equal(await page.textContent("#log-view"), "No game log yet: it appears after the first Play.");

  await writeFile(log, `${LINES.join("\n")}\n`);
  await page.click("#log-refresh");
  assert.ok(await eventually(async () => (await shown(page)).length === LINES.length));
  await page.check("#log-errors");
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(server.url).origin });
  await page.click("#log-copy");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), [LINES[1], LINES[2], LINES[3], LINES[5], LINES[6]].join("\n"));
  assert.deepEqual(problems, []);
  await page.close();
});

test("screenshots of the game log tab in both languages", { skip: skipReason }, async () => {
  const text = [...Array.from({ length: 30 }, (_, i) => `[${String(i).padStart(4, "0")}] frame ${i} presented in 16.6 ms`),
    ...LINES, "sys_net: connection timed out while resolving a very long host name that wraps onto a second line of the pane"].join("\n");
  for (const lang of ["pt-BR", "en"]) {
    const { page, problems } = await openLog({ lang, text: `${text}\n` });
    await page.screenshot({ path: path.join(artifacts, `page-log-${lang}.png`) });
    const overflow = await page.$eval("[data-slot='log']", (slot) => slot.scrollWidth > slot.clientWidth);
    assert.equal(overflow, false, `${lang}: nothing sticks out sideways`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});
