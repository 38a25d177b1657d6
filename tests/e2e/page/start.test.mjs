// The page's start-up in Chromium against the development server: Home is drawn from the
// settings at once and fills in the status, with the disc's art, when it comes; the page marks
// "home-drawn" (read by bench/window) only once the art is decoded.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { launchBrowser, enforcePolicy, startDevserver, skipReason, watchConsole } from "./harness.mjs";
import { pngChunk } from "./prepared_world.mjs";

let browser;
let server;

before(async () => {
  if (skipReason) return;
  browser = await launchBrowser();
  server = await startDevserver();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** A grey RGB PNG of the given size, as a data URL (the status carries the art so). */
function pngUrl(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x80)]);
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(Buffer.concat(Array(height).fill(row)))), pngChunk("IEND", Buffer.alloc(0))]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

const STATUS = {
  builds: null,
  disc: { root: "/Volumes/EMBER_CROWN", title: "Ember Crown", titleId: "BLUS47001", appVer: "01.00", image: null, ours: true, mounted: [] },
  icon: pngUrl(32, 18), background: pngUrl(192, 108), lastSave: null, gameRunning: false, otherGameRunning: false,
  rebuildRunning: false, playDir: "/d", dataRoot: "/d", hostSupported: true, experimental: false, os: "macos",
  appBundle: null, finderIcon: false, version: "0.1.1", features: [],
};

const homeState = (page) => page.evaluate(() => {
  const img = (id) => {
    const el = document.getElementById(id);
    return { shown: !el.hidden && el.getClientRects().length > 0, src: el.getAttribute("src"), width: el.naturalWidth };
  };
  return {
    lang: document.documentElement.lang,
    home: document.querySelector(".nav [data-go='home']").textContent.trim(),
    windowSize: document.getElementById("home-window-size").value,
    title: document.getElementById("home-title").textContent,
    idLine: document.getElementById("home-id").textContent,
    cover: img("home-cover"),
    backdrop: img("home-backdrop"),
    drawn: performance.getEntriesByName("home-drawn").length,
  };
});

test("Home shows the settings before the status comes, then the status with its art, marked once drawn",
  { skip: skipReason, timeout: 60000 }, async () => {
    await mkdir(path.dirname(server.settingsPath), { recursive: true });
    await writeFile(server.settingsPath, JSON.stringify({ uiLang: "en", windowSize: "2560x1440" }));
    const page = await browser.newPage();
    const problems = watchConsole(page);
    await enforcePolicy(page);
    const asked = [];
    page.on("request", (request) => {
      const m = new URL(request.url()).pathname.match(/^\/ipc\/(\w+)$/);
      if (m) asked.push(m[1]);
    });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let statusAsked;
    const asking = new Promise((resolve) => { statusAsked = resolve; });
    await page.route("**/ipc/get_status", async (route) => {
      statusAsked();
      await held;
      await route.fulfill({ json: STATUS });
    });
    await page.goto(server.url);
    await asking;
    // Home from the settings alone: their language and values, the hero without a status.
    await page.waitForFunction(() => document.documentElement.lang === "en" &&
      document.getElementById("home-window-size").value === "2560x1440", null, { timeout: 15000 });
    const before = await homeState(page);
    assert.equal(before.home, "Home");
    assert.deepEqual([before.cover.shown, before.backdrop.shown, before.drawn], [false, false, 0]);
    assert.equal(await page.getAttribute("body", "data-ready"), null, "the start-up waits for the status");

    release();
    await page.waitForFunction(() => performance.getEntriesByName("home-drawn").length > 0, null, { timeout: 15000 });
    const drawn = await homeState(page);
    assert.deepEqual(drawn.backdrop, { shown: true, src: STATUS.background, width: 192 }, "the art is in, decoded");
    assert.deepEqual(drawn.cover, { shown: true, src: STATUS.icon, width: 32 });
    assert.deepEqual([drawn.title, drawn.idLine], ["Ember Crown", "BLUS47001 · version 01.00"]);
    await page.waitForSelector("body[data-ready='true']", { timeout: 15000 });
    assert.equal(await homeState(page).then((s) => s.drawn), 1, "marked once");
    const firstTwo = asked.slice(0, 2).sort();
    assert.deepEqual(firstTwo, ["get_settings", "get_status"], "the first commands");
    assert.equal(asked.filter((cmd) => cmd === "get_status").length, 1, "one status for the start");
    assert.equal(asked.filter((cmd) => cmd === "get_settings").length, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

test("without a disc Home is marked drawn once the status is in", { skip: skipReason, timeout: 60000 }, async () => {
  const page = await browser.newPage();
  const problems = watchConsole(page);
  await enforcePolicy(page);
  await page.route("**/ipc/get_status", (route) => route.fulfill({ json: { ...STATUS, icon: null, background: null } }));
  await page.goto(server.url);
  await page.waitForFunction(() => performance.getEntriesByName("home-drawn").length > 0, null, { timeout: 15000 });
  const drawn = await homeState(page);
  assert.deepEqual([drawn.cover.shown, drawn.backdrop.shown], [false, false]);
  assert.deepEqual(problems, []);
  await page.close();
});
