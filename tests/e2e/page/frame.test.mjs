import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDevserver, launchBrowser, openPage, eventually, skipReason } from "./harness.mjs";

const VIEWS = ["home", "graphics", "performance", "game", "controls", "advanced"];
const TABS = ["install", "updates", "log", "diagnostics", "env"];
const NAV_PT = ["Início", "Gráficos", "Desempenho", "Jogo", "Controles", "Avançado"];
const NAV_EN = ["Home", "Graphics", "Performance", "Game", "Controls", "Advanced"];

let server;
let browser;

before(async () => {
  if (skipReason) return;
  server = await startDevserver();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const navTexts = (page) => page.$$eval(".nav [data-go]", (buttons) => buttons.map((b) => b.textContent.trim()));
const shownViews = (page) =>
  page.$$eval("[data-view]", (sections) => sections.filter((s) => !s.hidden).map((s) => s.dataset.view));
const shownTabs = (page) =>
  page.$$eval("[data-tab-panel]", (panels) => panels.filter((p) => !p.hidden).map((p) => p.dataset.tabPanel));

test("the page loads in Portuguese with no console error", { skip: skipReason }, async () => {
  const { page, problems } = await openPage(browser, server);
  assert.deepEqual(await navTexts(page), NAV_PT);
  assert.equal(await page.getAttribute("html", "lang"), "pt-BR");
  assert.equal(await page.textContent("#save-indicator"), "Salvo automaticamente");
  assert.equal((await shownViews(page)).length, 1);
  assert.deepEqual(problems, []);
  // The policy is in force, and its violations would have been caught above.
  const inlineRan = await page.evaluate(() => {
    const script = document.createElement("script");
    script.textContent = "window.inlineRan = true";
    document.head.append(script);
    return Boolean(window.inlineRan);
  });
  assert.equal(inlineRan, false);
  assert.ok(await eventually(async () => problems.some((p) => p.includes("Content Security Policy"))));
  await page.close();
});

test("switching the language re-renders the page and stores uiLang", { skip: skipReason }, async () => {
  const { page, problems } = await openPage(browser, server);
  // "Saved" shows only for a moment: every text the indicator takes is recorded, so a slow
  // machine that reads it late still sees it passed.
  await page.evaluate(() => {
    const indicator = document.querySelector("#save-indicator");
    window.indicatorTexts = [];
    new MutationObserver(() => window.indicatorTexts.push(indicator.textContent)).observe(indicator, {
      childList: true, characterData: true, subtree: true,
    });
  });
  await page.selectOption("#ui-lang", "en");
  assert.deepEqual(await navTexts(page), NAV_EN);
  assert.equal(await page.getAttribute("html", "lang"), "en");
  assert.equal(await page.textContent("[data-tab-panel='install'] h2"), "Install / rebuild");

  const saved = await eventually(async () => (await server.readSettings())?.uiLang === "en");
  assert.ok(saved, "launcher.json has uiLang en");
  const settings = await server.readSettings();
  assert.equal(Object.keys(settings).length, 63, "the whole record was saved");
  assert.ok(await eventually(async () => (await page.evaluate(() => window.indicatorTexts)).includes("Saved")),
    "the indicator said Saved");
  assert.ok(await eventually(async () => (await page.textContent("#save-indicator")) === "Saved automatically", 3000));

  await page.reload();
  await page.waitForSelector("body[data-ready='true']");
  assert.deepEqual(await navTexts(page), NAV_EN, "the language is read back after a reload");
  assert.equal(await page.inputValue("#ui-lang"), "en");

  await page.selectOption("#ui-lang", "pt-BR");
  assert.deepEqual(await navTexts(page), NAV_PT);
  assert.ok(await eventually(async () => (await server.readSettings())?.uiLang === "pt-BR"));
  assert.deepEqual(problems, []);
  await page.close();
});

test("the sidebar shows each of the six views and the Advanced tabs", { skip: skipReason }, async () => {
  const { page, problems } = await openPage(browser, server);
  for (const view of VIEWS) {
    await page.click(`.nav [data-go='${view}']`);
    assert.deepEqual(await shownViews(page), [view]);
    assert.equal(await page.getAttribute(`.nav [data-go='${view}']`, "aria-current"), "page");
    assert.equal(await page.locator(".nav [aria-current='page']").count(), 1);
  }
  for (const tab of TABS) {
    await page.click(`.tabs [data-go-tab='${tab}']`);
    assert.deepEqual(await shownViews(page), ["advanced"]);
    assert.deepEqual(await shownTabs(page), [tab]);
    assert.equal(await page.getAttribute(`.tabs [data-go-tab='${tab}']`, "aria-selected"), "true");
  }
  await page.click(".nav [data-go='home']");
  await page.click(".nav [data-go='advanced']");
  assert.deepEqual(await shownTabs(page), ["env"], "Advanced comes back to the last tab shown");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the current view's and tab's marking stays while the pointer is over it", { skip: skipReason }, async () => {
  const { page, problems } = await openPage(browser, server);
  const marking = (selector, side) => page.$eval(selector, (el, edge) => {
    const style = getComputedStyle(el);
    return { color: style[`border${edge}Color`], width: style[`border${edge}Width`], background: style.backgroundColor };
  }, side);
  for (const [selector, side, go] of [
    [".nav [data-go='graphics']", "Left", ".nav [data-go='graphics']"],
    [".tabs [data-go-tab='updates']", "Bottom", ".tabs [data-go-tab='updates']"],
  ]) {
    if (side === "Bottom") await page.click(".nav [data-go='advanced']");
    await page.click(go);
    await page.mouse.move(1000, 700);
    const away = await marking(selector, side);
    assert.notEqual(away.color, "rgba(0, 0, 0, 0)", `${selector} is marked`);
    await page.hover(selector);
    assert.deepEqual(await marking(selector, side), away, `${selector}: the hover keeps the marking`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
