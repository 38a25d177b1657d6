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
  // Rows of different greys, so that a picture shown from another source is told apart.
  const rows = Array.from({ length: height }, (_, y) => Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, (y * 5) & 0xff)]));
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(Buffer.concat(rows))), pngChunk("IEND", Buffer.alloc(0))]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

const STATUS = {
  builds: null,
  disc: { root: "/Volumes/EMBER_CROWN", title: "Ember Crown", titleId: "BLUS47001", appVer: "01.00", image: null, ours: true, mounted: [] },
  icon: pngUrl(32, 18), background: pngUrl(192, 108), lastSave: null, gameRunning: false, otherGameRunning: false,
  rebuildRunning: false, playDir: "/d", dataRoot: "/d", hostSupported: true, experimental: false, os: "macos",
  appBundle: null, finderIcon: false, version: "0.1.1", features: [],
};

// Each picture's element, and whether it shows the same pixels as the status's own data URL.
const homeState = (page) => page.evaluate(async (status) => {
  const pixels = (picture, width, height) => {
    const canvas = document.createElement("canvas");
    [canvas.width, canvas.height] = [width, height];
    const context = canvas.getContext("2d");
    context.drawImage(picture, 0, 0);
    return context.getImageData(0, 0, width, height).data.join();
  };
  const art = async (id, dataUrl) => {
    const el = document.getElementById(id);
    const width = el.tagName === "CANVAS" ? el.width : el.naturalWidth;
    const height = el.tagName === "CANVAS" ? el.height : el.naturalHeight;
    const shown = !el.hidden && el.getClientRects().length > 0;
    if (!shown) return { shown, element: el.tagName.toLowerCase(), same: null, width };
    const original = new Image();
    original.src = dataUrl;
    await original.decode();
    const same = pixels(el, width, height) === pixels(original, original.naturalWidth, original.naturalHeight);
    return { shown, element: el.tagName.toLowerCase(), same, width };
  };
  return {
    lang: document.documentElement.lang,
    home: document.querySelector(".nav [data-go='home']").textContent.trim(),
    windowSize: document.getElementById("home-window-size").value,
    title: document.getElementById("home-title").textContent,
    idLine: document.getElementById("home-id").textContent,
    cover: await art("home-cover", status.icon),
    backdrop: await art("home-backdrop", status.background),
    drawn: performance.getEntriesByName("home-drawn").length,
  };
}, STATUS);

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
    // The status's own pictures: the icon as an image, the background drawn into a canvas.
    assert.deepEqual(drawn.backdrop, { shown: true, element: "canvas", same: true, width: 192 }, "the art is in, drawn");
    assert.deepEqual(drawn.cover, { shown: true, element: "img", same: true, width: 32 });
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
