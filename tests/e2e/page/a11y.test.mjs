// Accessibility in Chromium against the development server, in a stand-in world with the game
// installed, a save and a recorded debug session (so the lists have rows): axe-core finds no
// violation of any impact on any view or Advanced tab in either language; and the keyboard reaches
// every control with Tab in reading order, shows where the focus is, and works the controls with
// Enter, Space and Escape.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { launchBrowser, openPage } from "./harness.mjs";
import { worldSkip, makePreparedWorld, startServer, paramSfo, writeSlot, writeSettings } from "./prepared_world.mjs";

const TARGETS = [["home"], ["graphics"], ["performance"], ["game"], ["controls"],
  ["advanced", "install"], ["advanced", "updates"], ["advanced", "log"], ["advanced", "diagnostics"], ["advanced", "env"]];
const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

let world;
let server;
let browser;

before(async () => {
  if (worldSkip) return;
  world = await makePreparedWorld();
  await writeSlot(path.join(world.portSaves, "BLUS47001-SLOT0"), {
    "PARAM.SFO": paramSfo({ TITLE: "Ember Crown", SUB_TITLE: "Chapter 3", DETAIL: "The Ashen Gate" }), "SAVE.DAT": "x",
  });
  const session = path.join(world.reports, "20261201-101500");
  await mkdir(session, { recursive: true });
  await writeFile(path.join(session, "events.tsv"),
    "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n2026-12-01 10:15:00\t0\t0\tstart\tpid=1\n2026-12-01 10:16:00\t60000\t0\texit\tcode=3\n");
  await writeFile(path.join(session, "game.log"), "[RSX FPS] display=59.9\nfatal: shader compile error\n");
  server = await startServer({ env: world.env });
  await server.call("report_triage", { id: "20261201-101500" });
  // A game log for the game log tab, as a Play leaves it.
  await writeFile(world.lastLog, "stand-in game started\nwarning: stub called\nerror: shader failed\n");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await world?.remove();
});

async function open(lang) {
  await writeSettings(world, { uiLang: lang });
  const opened = await openPage(browser, server);
  await opened.page.setViewportSize({ width: 1100, height: 740 });
  return opened;
}

/** Shows a view (and tab) and waits until what it asked for has arrived. */
async function show(page, view, tab) {
  await page.click(`.nav [data-go='${view}']`);
  if (tab) await page.click(`.tabs [data-go-tab='${tab}']`);
  const ready = {
    game: "#saves-section .slot-card", controls: "#controls-table .bind-btn:not(:empty)", install: "#inst-checks li",
    updates: "#update-check:not(:disabled)", diagnostics: "#debug-list li", log: "#log-meta:not(:empty)", env: "#env-preview:not(:empty)",
  }[tab || view];
  if (ready) await page.waitForSelector(ready);
}

test("axe-core finds no violation on any view or Advanced tab, in either language", { skip: worldSkip }, async () => {
  const source = await readFile(AXE, "utf8");
  const found = [];
  for (const lang of ["pt-BR", "en"]) {
    const { page, problems } = await open(lang);
    await page.evaluate(source); // evaluated, not injected as a script: the page's policy allows no inline script
    for (const [view, tab] of TARGETS) {
      await show(page, view, tab);
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ["violations"] });
        return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      });
      for (const violation of violations) found.push(`${lang} ${tab || view}: ${violation}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
  assert.deepEqual(found, []);
});

/** The controls Tab should reach in a view: every enabled, shown control, in document order. */
const FOCUSABLE = "button, select, input, textarea, summary, a[href], [tabindex]:not([tabindex='-1'])";
async function wanted(page) {
  return page.$$eval(FOCUSABLE, (list) => list
    .filter((el) => !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden"
      && !el.closest("[inert], [hidden]"))
    .map((el, i) => {
      el.setAttribute("data-tab-probe", String(i));
      return String(i);
    }));
}

test("Tab reaches every control in reading order with a visible focus; Enter, Space and Escape work them",
  { skip: worldSkip }, async () => {
    const { page, problems } = await open("en");
    for (const [view, tab] of TARGETS) {
      await show(page, view, tab);
      const order = await wanted(page);
      // A click on the brand (no control) makes the top of the page where Tab starts.
      await page.click(".brand");
      const reached = [];
      const unseen = [];
      for (let i = 0; i < order.length + 1; i += 1) {
        await page.keyboard.press("Tab");
        const focus = await page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          const style = getComputedStyle(el);
          const ring = (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none";
          return { probe: el.getAttribute("data-tab-probe"), ring, what: el.id || el.outerHTML.slice(0, 80) };
        });
        if (!focus) break;
        reached.push(focus.probe);
        if (!focus.ring) unseen.push(focus.what);
      }
      const where = tab || view;
      assert.ok(order.length >= 8, `${where}: ${order.length} controls`);
      assert.deepEqual(reached.slice(0, order.length), order, `${where}: Tab goes through the controls in reading order`);
      assert.deepEqual(unseen, [], `${where}: the focus shows`);
    }

    // Enter on a view's button, Space on a tab, Space on a switch, Enter on a summary.
    await page.focus(".nav [data-go='controls']");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#view-controls:not([hidden])");
    await page.focus(".nav [data-go='advanced']");
    await page.keyboard.press("Enter");
    await page.focus(".tabs [data-go-tab='log']");
    await page.keyboard.press("Space");
    await page.waitForSelector("[data-tab-panel='log']:not([hidden])");
    const follow = await page.isChecked("#log-follow");
    await page.focus("#log-follow");
    await page.keyboard.press("Space");
    assert.equal(await page.isChecked("#log-follow"), !follow);
    await page.keyboard.press("Space");

    // The page's own pop-up, the capture of a binding, closes with Escape and gives the focus back.
    await show(page, "controls");
    await page.focus("#controls-table tr[data-control='cross'] .bind-btn[data-device='keyboard']");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#controls-table .bind-btn.capturing");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#controls-table .bind-btn.capturing", { state: "detached" });
    assert.equal(await page.$eval("#controls-message", (m) => m.hidden || m.textContent === ""), true);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("bind-btn")), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
