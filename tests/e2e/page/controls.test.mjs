// The Controls view in Chromium against the development server: binding by key, mouse and
// controller (a test double of navigator.getGamepads in the page), the stick-twin rule, the
// live test, restoring the defaults, the input settings, and input.toml on disk afterwards.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";
import { startDevserver, launchBrowser, openPage, eventually, skipReason, devserverPath } from "./harness.mjs";

const ARTIFACTS = path.join(path.dirname(devserverPath), "artifacts");

let server;
let browser;

before(async () => {
  if (skipReason) return;
  server = await startDevserver();
  browser = await launchBrowser();
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const inputToml = () => path.join(path.dirname(server.settingsPath), "input.toml");

/** The sections of input.toml: section -> key -> the raw value (quotes removed). */
async function readInputToml() {
  let text;
  try {
    text = await readFile(inputToml(), "utf8");
  } catch {
    return null;
  }
  const sections = {};
  let current = null;
  for (const line of text.split("\n")) {
    const header = /^\[(.+)\]$/.exec(line.trim());
    if (header) {
      current = sections[header[1]] = {};
    } else if (current && line.includes("=")) {
      const [key, ...rest] = line.split("=");
      current[key.trim()] = rest.join("=").trim().replace(/^"|"$/g, "");
    }
  }
  return sections;
}

/** Opens the view on a fresh start: no controls file, default settings. */
async function openControls(lang) {
  for (const file of [inputToml(), `${inputToml()}.bak`, server.settingsPath]) await rm(file, { force: true });
  const opened = await openPage(browser, server);
  const { page } = opened;
  await page.setViewportSize({ width: 1100, height: 740 });
  if (lang) await page.selectOption("#ui-lang", lang);
  await page.click(".nav [data-go='controls']");
  await page.waitForSelector(".bind-btn[data-device='keyboard'][data-control='cross']:has-text('K / Space')");
  return opened;
}

const cell = (device, control) => `.bind-btn[data-device='${device}'][data-control='${control}']`;
const text = (page, selector) => page.textContent(selector);
const message = (page) => page.textContent("#controls-message");

/** Replaces the page's gamepads with one stand-in it can press and move. */
async function installGamepad(page) {
  await page.evaluate(() => {
    const pad = {
      id: "DualSense Wireless Controller", index: 0, connected: true, mapping: "standard",
      axes: [0, 0, 0, 0], buttons: Array.from({ length: 18 }, () => ({ pressed: false, touched: false, value: 0 })),
    };
    window.__pad = pad;
    window.__press = (index, down) => {
      pad.buttons[index] = { pressed: down, touched: down, value: down ? 1 : 0 };
    };
    Object.defineProperty(navigator, "getGamepads", { configurable: true, value: () => [pad, null, null, null] });
    window.dispatchEvent(new Event("gamepadconnected"));
  });
}

const frames = (page, n = 6) => page.evaluate((count) => new Promise((resolve) => {
  let left = count;
  const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

test("a key moves between controls, except onto its stick twin; the file follows", { skip: skipReason }, async () => {
  const { page, problems } = await openControls("en");
  assert.equal(await page.isVisible("#controls-nofile"), true, "no file yet");
  assert.equal(await text(page, cell("keyboard", "rs_up")), "↑");

  await page.click(cell("keyboard", "ls_up"));
  assert.equal(await text(page, cell("keyboard", "ls_up")), "Press a key…");
  assert.equal(await message(page), "Waiting for input. Esc cancels.");
  await page.keyboard.press("ArrowUp");
  assert.equal(await message(page), "↑ was moved here from Right stick ↑.");
  assert.equal(await text(page, cell("keyboard", "rs_up")), "—");

  await page.click(cell("keyboard", "up"));
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.isHidden("#controls-message"), true, "nothing was taken from the twin");
  assert.equal(await text(page, cell("keyboard", "up")), "↑");
  assert.equal(await text(page, cell("keyboard", "ls_up")), "↑");

  await page.click(cell("keyboard", "cross"));
  await page.keyboard.press("ArrowUp");
  assert.equal(await message(page), "↑ was moved here from D-pad ↑, Left stick ↑.");
  assert.equal(await text(page, cell("keyboard", "cross")), "↑");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-control")), "cross",
    "the focus stays on the cell");

  assert.ok(await eventually(async () => (await readInputToml())?.keyboard?.cross === "Up"));
  const file = await readInputToml();
  assert.deepEqual([file.keyboard.up, file.keyboard.ls_up, file.keyboard.rs_up, file.keyboard.circle], ["", "", "", "L"]);
  assert.equal(await page.isHidden("#controls-nofile"), true, "the file is marked as written");
  assert.equal(await page.textContent("#save-indicator"), "Saved");

  // Started from the keyboard, the capture leaves the focus where it was.
  await page.focus(cell("keyboard", "circle"));
  await page.keyboard.press("Enter");
  assert.equal(await text(page, cell("keyboard", "circle")), "Press a key…");
  await page.keyboard.press("Tab");
  assert.equal(await text(page, cell("keyboard", "circle")), "Tab");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-control")), "circle");
  assert.ok(await eventually(async () => (await readInputToml())?.keyboard?.circle === "Tab"));
  assert.equal((await readInputToml()).keyboard.select, "", "Tab left select");

  // Out of a capture Tab still moves the focus, bound or not, and the focus shows.
  await page.keyboard.press("Tab");
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    return [el.hasAttribute("data-unbind"), el.getAttribute("data-control"), getComputedStyle(el).outlineStyle];
  });
  assert.deepEqual(focus, [true, "circle", "solid"]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("Caps Lock cannot be bound and the capture goes on; Esc and a click outside cancel", { skip: skipReason }, async () => {
  const { page, problems } = await openControls();
  const before = await readFile(inputToml(), "utf8").catch(() => null);
  await page.click(cell("keyboard", "l1"));
  await page.keyboard.press("CapsLock");
  assert.equal(await message(page),
    "CapsLock não pode ser atribuída (Cmd e Caps Lock pertencem à janela, Esc cancela).");
  assert.equal(await text(page, cell("keyboard", "l1")), "Pressione uma tecla…");
  await page.keyboard.press("KeyO");
  assert.equal(await text(page, cell("keyboard", "l1")), "O");

  await page.click(cell("keyboard", "r1"));
  await page.keyboard.press("Escape");
  assert.equal(await text(page, cell("keyboard", "r1")), "E");
  assert.equal(await page.isHidden("#controls-message"), true);
  await page.click(cell("controller", "r1"));
  await page.click("#controls-bindings h2");
  assert.equal(await text(page, cell("controller", "r1")), "R1 / RB");
  assert.equal(await page.locator(".pad-pick").count(), 0);
  await page.keyboard.press("KeyP");
  assert.equal(await text(page, cell("keyboard", "r1")), "E", "no capture is left running");
  assert.ok(await eventually(async () => (await readInputToml())?.keyboard?.l1 === "O"));
  assert.notEqual(before, await readFile(inputToml(), "utf8"));
  assert.deepEqual(problems, []);
  await page.close();
});

test("mouse buttons and the wheel bind; the × unbinds", { skip: skipReason }, async () => {
  const { page, problems } = await openControls("en");
  await page.click(cell("mouseButtons", "circle"));
  assert.equal(await text(page, cell("mouseButtons", "circle")), "Click or scroll…");
  await page.click("#controls-bindings h2", { button: "right" });
  assert.equal(await text(page, cell("mouseButtons", "circle")), "Right");
  assert.equal(await message(page), "Right was moved here from △.");
  assert.equal(await text(page, cell("mouseButtons", "triangle")), "—");

  await page.click(cell("mouseButtons", "l2"));
  await page.mouse.wheel(0, -120);
  assert.equal(await text(page, cell("mouseButtons", "l2")), "Wheel up");
  await page.click(`${cell("keyboard", "cross")} + [data-unbind]`);
  assert.equal(await text(page, cell("keyboard", "cross")), "—");

  assert.ok(await eventually(async () => (await readInputToml())?.keyboard?.cross === ""), "the last change is written");
  const file = await readInputToml();
  assert.equal(file.mouse_buttons.l2, "WheelUp");
  assert.deepEqual([file.mouse_buttons.circle, file.mouse_buttons.triangle, file.keyboard.cross], ["Right", "", ""]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a controller binds through the Gamepad API; a button held at the start waits for release", { skip: skipReason }, async () => {
  const { page, problems } = await openControls("en");
  await installGamepad(page);
  await frames(page);
  assert.equal(await text(page, "#controls-pad-status"), "Connected: DualSense Wireless Controller");

  await page.evaluate(() => window.__press(0, true));
  await frames(page);
  assert.equal(await page.getAttribute("tr[data-control='cross']", "class"), "held", "the live test lights ✕");
  await page.click(cell("controller", "l3"));
  assert.equal(await text(page, cell("controller", "l3")), "Press a button…");
  await frames(page);
  assert.equal(await text(page, cell("controller", "l3")), "Press a button…", "a held button does not bind");
  await page.evaluate(() => window.__press(0, false));
  await frames(page);
  assert.equal(await text(page, cell("controller", "l3")), "Press a button…");
  await page.evaluate(() => window.__press(0, true));
  await frames(page);
  assert.equal(await text(page, cell("controller", "l3")), "✕ / A");
  assert.equal(await message(page), "✕ / A was moved here from ✕.");
  await page.evaluate(() => window.__press(0, false));

  await page.evaluate(() => { window.__pad.axes = [1, 0, 0, -1]; });
  await frames(page);
  const dot = (id) => page.$eval(id, (el) => [el.style.left, el.style.top]);
  assert.deepEqual(await dot("#controls-ls-dot"), ["92%", "50%"]);
  assert.deepEqual(await dot("#controls-rs-dot"), ["50%", "8%"]);

  await page.click(cell("controller", "r3"));
  await page.selectOption(".pad-pick", "paddle2");
  assert.equal(await text(page, cell("controller", "r3")), "Paddle 2");
  assert.equal(await page.locator(".pad-pick").count(), 0);

  assert.ok(await eventually(async () => (await readInputToml())?.controller?.r3 === "paddle2"));
  const file = await readInputToml();
  assert.deepEqual([file.controller.l3, file.controller.cross], ["a", ""]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("held keys light their rows and do not scroll; Restore defaults keeps a backup", { skip: skipReason }, async () => {
  const { page, problems } = await openControls("en");
  await page.click(cell("keyboard", "square"));
  await page.keyboard.press("KeyH");
  await eventually(async () => (await readInputToml())?.keyboard?.square === "H");

  await page.click("#controls-bindings h2");
  await page.keyboard.down("KeyH");
  assert.equal(await page.getAttribute("tr[data-control='square']", "class"), "held");
  await page.keyboard.up("KeyH");
  assert.equal(await page.getAttribute("tr[data-control='square']", "class"), "");
  const scrolled = await page.$eval("#main", (main) => main.scrollTop);
  await page.keyboard.press("Space");
  assert.equal(await page.$eval("#main", (main) => main.scrollTop), scrolled, "Space is bound: no scrolling");

  await page.click("#controls-reset");
  assert.ok(await eventually(async () => (await message(page)).startsWith("Default layout restored")));
  assert.equal(await text(page, cell("keyboard", "square")), "J");
  assert.ok(existsSync(`${inputToml()}.bak`));
  assert.equal(await page.isVisible("#controls-nofile"), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the input settings save, disable what depends on them and rewrite the mouse section", { skip: skipReason }, async () => {
  const { page, problems } = await openControls("en");
  assert.equal(await page.textContent("output[data-value-of='mouseSens']"), "1.00×");
  await page.click("[data-setting='mouse']");
  assert.equal(await page.$eval("[data-setting='mouseSens']", (el) => el.disabled), true);
  await page.click("[data-setting='padLightOn']");
  assert.equal(await page.$eval("[data-setting='padLight']", (el) => el.disabled), true);
  await page.selectOption("[data-setting='inputMode']", "controller");
  assert.ok(await eventually(async () => (await readInputToml())?.mouse?.camera === "false"));
  assert.ok(await eventually(async () => (await server.readSettings())?.inputMode === "controller"));
  const settings = await server.readSettings();
  assert.deepEqual([settings.mouse, settings.padLightOn], [false, false]);
  assert.ok(await eventually(async () => (await page.isHidden("#controls-nofile"))), "the map was read again");
  assert.deepEqual(problems, []);
  await page.close();
});

test("screenshots of the controls page in both languages", { skip: skipReason }, async () => {
  for (const lang of ["pt-BR", "en"]) {
    const { page, problems } = await openControls(lang);
    await installGamepad(page);
    await page.evaluate(() => {
      window.__pad.axes = [0.5, -0.3, -0.7, 0.6];
      window.__press(1, true);
    });
    await frames(page);
    const height = await page.$eval("#main", (main) => main.scrollHeight);
    await page.setViewportSize({ width: 1100, height: Math.max(740, height) });
    await page.screenshot({ path: path.join(ARTIFACTS, `page-controls-${lang}.png`) });
    await page.setViewportSize({ width: 1100, height: 740 });
    await page.click(cell("controller", "select"));
    await page.screenshot({ path: path.join(ARTIFACTS, `page-controls-capture-${lang}.png`) });
    const overflow = await page.$eval("[data-slot='controls']", (slot) => slot.scrollWidth > slot.clientWidth);
    assert.equal(overflow, false, `${lang}: nothing sticks out sideways`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("every label of a row is in the page language: the controller's d-pad too", { skip: skipReason }, async () => {
  const { page, problems } = await openControls();
  const row = (control) => page.$$eval(`#controls-table tr[data-control='${control}'] :is(th, .bind-btn)`,
    (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(await row("up"), ["Direcional ↑", "1", "—", "Direcional ↑"]);
  assert.deepEqual(await row("right"), ["Direcional →", "4", "—", "Direcional →"]);
  assert.equal(await text(page, "#controls-pad-buttons [data-pad-button='dpleft']"), "Direcional ←");
  await page.click(cell("controller", "cross"));
  const picks = await page.$$eval(".pad-pick option", (options) => options.map((o) => o.textContent));
  assert.ok(picks.includes("Direcional ↓") && !picks.some((label) => label.startsWith("D-pad")), picks.join(", "));
  await page.keyboard.press("Escape");
  await page.selectOption("#ui-lang", "en");
  assert.deepEqual(await row("up"), ["D-pad ↑", "1", "—", "D-pad ↑"]);
  assert.equal(await text(page, "#controls-pad-buttons [data-pad-button='dpleft']"), "D-pad ←");
  // The first column's head names it for screen readers.
  assert.equal(await page.$eval("#controls-table thead th.control-col", (th) => th.textContent), "PS3 control");
  assert.deepEqual(problems, []);
  await page.close();
});
