// The Graphics, Performance and Game views and the Environment tab in Chromium against the
// development server: profiles, the save round trip, the equivalent command, restoring the
// defaults, the disc section, screens and audio outputs, the shader cache, keyboard use.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, mkdir, writeFile, readdir, rm, chmod } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startDevserver, launchBrowser, openPage, eventually, skipReason } from "./harness.mjs";
import { artifacts as ARTIFACTS, paramSfo } from "./prepared_world.mjs";
const SCREENS = ["Built-in Retina Display", "DELL U2723QE"];
const OUTPUTS = ["MacBook Pro Speakers", "AirPods Pro"];

let server;
let browser;
let world;

/**
 * A stand-in Mac whose osascript and system_profiler name two screens and two outputs, and
 * whose hdiutil "attaches" any image at the disc folder.
 */
async function standinHost(root, disc) {
  const profiler = { SPAudioDataType: [{ _items: OUTPUTS.map((name, i) => ({
    _name: name, coreaudio_device_output: 2, ...(i === 0 ? { coreaudio_default_audio_output_device: "spaudio_yes" } : {}),
  })) }] };
  const tools = {
    "usr/bin/osascript": `printf '%s\\n' '${JSON.stringify(SCREENS)}'`,
    "usr/sbin/system_profiler": `printf '%s\\n' '${JSON.stringify(profiler)}'`,
    "usr/bin/hdiutil": `[ "$1" = attach ] || exit 0
printf '<plist><dict><key>mount-point</key><string>%s</string></dict></plist>\\n' '${disc}'`,
  };
  for (const [rel, body] of Object.entries(tools)) {
    const file = path.join(root, rel);
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, `#!/bin/sh\n${body}\n`);
    await chmod(file, 0o755);
  }
}

before(async () => {
  if (skipReason) return;
  world = await mkdtemp(path.join(tmpdir(), "ec-settings-"));
  const host = path.join(world, "host");
  const disc = path.join(world, "EMBER_CROWN");
  await standinHost(host, disc);
  await mkdir(path.join(world, "port"), { recursive: true });
  await writeFile(path.join(world, "ec.iso"), "image");
  await mkdir(path.join(disc, "PS3_GAME/USRDIR"), { recursive: true });
  await writeFile(path.join(disc, "PS3_GAME/PARAM.SFO"),
    paramSfo({ TITLE: "Ember Crown", TITLE_ID: "BLUS47001", APP_VER: "01.02" }));
  await writeFile(path.join(disc, "PS3_GAME/USRDIR/EBOOT.BIN"), "boot");
  process.env.EC_HOST_ROOT = host;
  server = await startDevserver();
  delete process.env.EC_HOST_ROOT;
  browser = await launchBrowser();
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (world) await rm(world, { recursive: true, force: true });
});

/** Writes launcher.json before the page opens (the server reads it afresh for every command). */
async function writeSettings(values) {
  await mkdir(path.dirname(server.settingsPath), { recursive: true });
  await writeFile(server.settingsPath, JSON.stringify(values));
}

async function open(values = {}) {
  await writeSettings({ portDir: path.join(world, "port"), ...values });
  const opened = await openPage(browser, server);
  await opened.page.setViewportSize({ width: 1100, height: 740 });
  return opened;
}

async function showView(page, view, tab) {
  await page.click(`.nav [data-go='${view}']`);
  if (tab) await page.click(`.tabs [data-go-tab='${tab}']`);
}

/** Moves a slider as a drag would: the value, then its input and change events. */
function slide(page, selector, value) {
  return page.$eval(selector, (el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  }, value);
}

const settled = (probe, ms) => eventually(probe, ms);
const saved = () => server.readSettings();

test("choosing a profile writes its five values; a slider move turns it into Custom", { skip: skipReason }, async () => {
  const { page, problems } = await open();
  await showView(page, "graphics");
  assert.equal(await page.inputValue("#graphics-profile"), "native");
  await page.selectOption("#graphics-profile", "quality");
  assert.ok(await settled(async () => (await saved())?.aniso === 16));
  const s = await saved();
  assert.deepEqual([s.aniso, s.aa, s.sharpen, s.resScale, s.upscale], [16, "smaa", 0.35, "1.5", "metalfx"]);
  assert.equal(await page.inputValue("[data-setting='aa']"), "smaa", "the controls show the new values");
  assert.equal(await page.textContent("output[data-value-of='sharpen']"), "35%");

  await slide(page, "[data-setting='sharpen']", 0.4);
  assert.equal(await page.inputValue("#graphics-profile"), "custom");
  assert.ok(await settled(async () => (await saved())?.sharpen === 0.4));
  await slide(page, "[data-setting='sharpen']", 0.35);
  assert.equal(await page.inputValue("#graphics-profile"), "quality");
  assert.ok(await settled(async () => (await saved())?.sharpen === 0.35));
  await page.selectOption("#graphics-profile", "custom");
  await page.waitForTimeout(400);
  assert.equal((await saved()).aniso, 16, "Custom writes nothing");
  assert.deepEqual(problems, []);
  await page.close();
});

test("dependent controls follow their switch, the LUT picker and its Remove", { skip: skipReason }, async () => {
  const { page, problems } = await open();
  await showView(page, "graphics");
  const disabled = (sel) => page.$eval(sel, (el) => el.disabled);
  assert.equal(await disabled("[data-setting='gamma']"), true);
  await page.click("[data-setting='gammaOverride']");
  assert.equal(await disabled("[data-setting='gamma']"), false);

  assert.equal(await page.textContent("#graphics-lut-path"), "nenhuma");
  assert.equal(await disabled("#graphics-lut-clear"), true);
  assert.equal(await disabled("[data-setting='lutStrength']"), true);
  page.once("dialog", (dialog) => dialog.accept("/Users/ana/luts/warm.png"));
  await page.click("#graphics-lut-pick");
  assert.ok(await settled(async () => (await page.textContent("#graphics-lut-path")) === "~/luts/warm.png"));
  assert.equal(await disabled("#graphics-lut-clear"), false);
  assert.equal(await disabled("[data-setting='lutStrength']"), false);
  assert.ok(await settled(async () => (await saved())?.lutPath === "/Users/ana/luts/warm.png"));
  await page.click("#graphics-lut-clear");
  assert.ok(await settled(async () => (await saved())?.lutPath === ""));
  assert.equal(await disabled("[data-setting='lutStrength']"), true);

  await showView(page, "game");
  await page.click("[data-setting='video']");
  assert.equal(await disabled("[data-setting='ffmpegAvcodec']"), true);
  assert.equal(await disabled("[data-pick='ffmpegAvutil']"), true);
  await page.click("[data-setting='audioMute']");
  assert.equal(await disabled("[data-setting='audioVolume']"), true);
  assert.ok(await settled(async () => (await saved())?.audioMute === true && (await saved()).video === false));
  assert.deepEqual(problems, []);
  await page.close();
});

test("the equivalent command follows a change within the save", { skip: skipReason }, async () => {
  const { page, problems } = await open();
  await showView(page, "advanced", "env");
  const preview = () => page.textContent("#env-preview");
  assert.ok(await settled(async () => (await preview()).startsWith("cd ")), "the tab shows the command");
  assert.match(await preview(), /PS3_VERBOSE=0/);
  assert.doesNotMatch(await preview(), /PS3_AA=/);

  const started = Date.now();
  await page.fill("[data-setting='extraEnv']", "export PS3_AA=\"smaa\"\n# a note");
  assert.ok(await settled(async () => /PS3_AA=smaa/.test(await preview()), 3000), "the preview shows the new line");
  const took = Date.now() - started;
  assert.ok(took >= 250, `not before the save (${took} ms)`);
  assert.equal((await saved()).extraEnv, "export PS3_AA=\"smaa\"\n# a note", "saved raw while typing");

  await page.click("[data-setting='quietLog']");
  assert.ok(await settled(async () => /PS3_VERBOSE=1/.test(await preview())));
  await page.fill("[data-setting='extraEnv']", "  A=1  ");
  await page.click("[data-setting='quietLog']");
  assert.equal(await page.inputValue("[data-setting='extraEnv']"), "A=1", "trimmed when it loses focus");
  assert.ok(await settled(async () => (await saved())?.extraEnv === "A=1"));
  assert.deepEqual(problems, []);
  await page.close();
});

test("Restore defaults resets every option but the six kept keys, then reloads", { skip: skipReason }, async () => {
  const kept = { uiLang: "en", portDir: path.join(world, "port"), discPath: "/Volumes/EMBER", discImage: "/d/ec.iso",
    playDir: path.join(world, "play"), saveBackupsKeep: 4 };
  const { page, problems } = await open({ ...kept, aa: "smaa", mouseSens: 2.5, extraEnv: "X=1", jobs: 6,
    rebuildSteps: ["lift"], autoUpdateCheck: false, frameClockUs: 4000 });
  await showView(page, "advanced", "env");
  let asked = "";
  page.once("dialog", (dialog) => {
    asked = dialog.message();
    dialog.dismiss();
  });
  await page.click("#env-reset");
  assert.equal(asked, "Restore every option to its default?");
  assert.equal((await saved()).aa, "smaa", "refused: nothing changes");

  page.once("dialog", (dialog) => dialog.accept());
  const reloaded = page.waitForEvent("load");
  await page.click("#env-reset");
  await reloaded;
  await page.waitForSelector("body[data-ready='true']");
  const after = await saved();
  assert.equal(Object.keys(after).length, 63);
  for (const [key, value] of Object.entries(kept)) assert.deepEqual(after[key], value, key);
  assert.deepEqual([after.aa, after.mouseSens, after.extraEnv, after.jobs, after.rebuildSteps, after.autoUpdateCheck,
    after.frameClockUs], ["", 1, "", 0, [], true, 1000]);
  assert.equal(await page.getAttribute("html", "lang"), "en", "the page came back in the kept language");
  assert.deepEqual(problems, []);
  await page.close();
});

test("screens and audio outputs are listed; a remembered one shows as not connected", { skip: skipReason }, async () => {
  const { page, problems } = await open({ display: "LG UltraFine", audioDevice: OUTPUTS[1] });
  await showView(page, "graphics");
  const options = (sel) => page.$$eval(`${sel} option`, (list) => list.map((o) => [o.value, o.textContent]));
  assert.ok(await settled(async () => (await options("[data-setting='display']")).length === 4));
  assert.deepEqual(await options("[data-setting='display']"), [
    ["", "Tela principal (padrão)"], [SCREENS[0], SCREENS[0]], [SCREENS[1], SCREENS[1]],
    ["LG UltraFine", "LG UltraFine (não conectada)"]]);
  assert.equal(await page.inputValue("[data-setting='display']"), "LG UltraFine");
  await page.selectOption("#ui-lang", "en");
  assert.equal(await page.textContent("[data-setting='display'] option[value='LG UltraFine']"), "LG UltraFine (not connected)");
  await page.selectOption("[data-setting='display']", SCREENS[1]);
  assert.ok(await settled(async () => (await saved())?.display === SCREENS[1]));

  await showView(page, "game");
  assert.ok(await settled(async () => (await options("[data-setting='audioDevice']")).length === 3));
  assert.deepEqual((await options("[data-setting='audioDevice']")).map(([v]) => v), ["", ...OUTPUTS]);
  assert.equal(await page.inputValue("[data-setting='audioDevice']"), OUTPUTS[1]);
  const langs = await options("[data-setting='gameLang']");
  assert.equal(langs.length, 21);
  assert.deepEqual(langs[0], ["", "Same as this Mac"]);
  assert.deepEqual(langs[19], ["zh-t", "Chinese (traditional)"]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the disc section: a folder, a wrong folder, finding a mounted disc, a failed mount", { skip: skipReason }, async () => {
  const { page, problems } = await open();
  await showView(page, "game");
  assert.equal(await page.textContent("#game-disc-path"), "Nenhum disco encontrado");
  assert.equal(await page.textContent("#game-disc-state"), "não montado");
  assert.equal(await page.isHidden("#game-disc-eject"), true);

  const disc = path.join(world, "EMBER_CROWN");
  page.once("dialog", (dialog) => dialog.accept(path.join(disc, "PS3_GAME")));
  await page.click("#game-disc-folder");
  assert.ok(await settled(async () => (await page.textContent("#game-disc-state")) === "BLUS47001 01.02"));
  assert.equal(await page.textContent("#game-disc-path"), disc);
  assert.equal(await page.getAttribute("#game-disc-state", "class"), "pill good");
  assert.equal(await page.isHidden("#game-disc-message"), true, "found: no message");
  assert.equal((await saved()).discPath, path.join(disc, "PS3_GAME"));

  page.once("dialog", (dialog) => dialog.accept(world));
  await page.click("#game-disc-folder");
  assert.ok(await settled(async () => (await page.textContent("#game-disc-message")) === `${world} não contém uma pasta PS3_GAME.`));

  await page.click("#game-disc-auto");
  assert.ok(await settled(async () => (await page.textContent("#game-disc-message")) === "Nenhum disco BLUS47001 está montado."));
  assert.equal((await saved()).discPath, "");

  const missing = path.join(world, "missing.iso");
  page.once("dialog", (dialog) => dialog.accept(missing));
  await page.click("#game-disc-mount");
  assert.ok(await settled(async () => (await page.textContent("#game-disc-message")) === `${missing}: no such file`));
  assert.equal((await saved()).discImage, "", "a failed mount remembers nothing");

  const image = path.join(world, "ec.iso");
  page.once("dialog", (dialog) => dialog.accept(image));
  await page.click("#game-disc-mount");
  assert.ok(await settled(async () => (await page.textContent("#game-disc-message")) === `Montado em ${disc}.`));
  assert.equal(await page.textContent("#game-disc-state"), "BLUS47001 01.02");
  assert.equal(await page.textContent("#game-disc-image"), `Imagem: ${image} (montada ao Jogar, quando preciso).`);
  assert.ok(await settled(async () => (await saved())?.discImage === image));
  assert.equal((await saved()).discPath, disc);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the shader cache line, and Clear", { skip: skipReason }, async () => {
  const cache = path.join(path.dirname(server.settingsPath), "shader-cache");
  await mkdir(path.join(cache, "metal"), { recursive: true });
  await writeFile(path.join(cache, "a.bin"), Buffer.alloc(1536));
  await writeFile(path.join(cache, "metal/b.bin"), Buffer.alloc(512));
  const { page, problems } = await open({ uiLang: "en" });
  await showView(page, "performance");
  const line = () => page.textContent("#performance-cache-line");
  assert.ok(await settled(async () => (await line()) === `2.0 KB in 2 file(s) · ${cache}`));
  await page.click("#performance-cache-clear");
  assert.ok(await settled(async () => (await line()) === "0 B in 0 file(s) · " + cache + " — cleared"));
  assert.equal(existsSync(path.join(cache, "a.bin")), false);
  assert.equal(await page.$eval("#performance-cache-clear", (el) => el.disabled), true);

  await page.click("[data-setting='shaderCache']");
  assert.ok(await settled(async () => (await line()) === "Off."), "the line follows the switch once saved");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the Finder-icon row and the rebuild warnings follow the status", { skip: skipReason }, async () => {
  const { page, problems } = await open({ uiLang: "en" });
  const status = {
    builds: { root: "/p", exe: "/p/x", ebootElf: "/p/e", ok: true, missing: [], rebuildSh: null, builtAt: 1 },
    disc: { root: null, title: "", titleId: "", appVer: "", image: null, ours: false, mounted: [] },
    icon: "data:image/png;base64,AA==", background: null, lastSave: null, gameRunning: false,
    otherGameRunning: false, rebuildRunning: false, playDir: "/Users/ana/Games/EC", dataRoot: "/d",
    hostSupported: true, experimental: false, os: "macos", appBundle: "/Applications/Ember Crown.app",
    finderIcon: false, version: "0.1.1", features: ["PS3_WINDOW_MODE", "PS3_AA", "PS3_RES_SCALE"],
  };
  // The status command is not built yet: the page gets this one instead.
  await page.route("**/ipc/get_status", (route) => route.fulfill({ json: status }));
  await showView(page, "home");
  await showView(page, "graphics");
  assert.ok(await settled(() => page.isVisible("#graphics-finder-icon")));
  assert.equal(await page.textContent("#graphics-finder-icon"), "Use as the app's Finder icon");
  await page.click("#graphics-finder-icon");
  assert.ok(await settled(async () => (await page.textContent("#graphics-finder-hint")).startsWith("Could not change the icon: ")));

  await page.route("**/ipc/finder_icon", (route) => route.fulfill({ json: true }));
  await page.click("#graphics-finder-icon");
  assert.ok(await settled(async () => (await page.textContent("#graphics-finder-hint")) === "Done. Finder can take a moment to show it."));
  assert.equal(await page.textContent("#graphics-finder-icon"), "Give the app its own Finder icon back");

  const warned = (sel) => page.$eval(`${sel} > .feature-warning`, (el) => !el.hidden).catch(() => false);
  assert.equal(await warned("[data-section='filters']"), true, "PS3_GRAIN is missing");
  assert.equal(await warned("[data-row='frameGen']"), true);
  assert.equal(await warned("[data-row='windowMode']"), false);
  assert.equal(await warned("[data-row='aa']"), false);
  await showView(page, "game");
  assert.equal(await page.getAttribute("[data-setting='playDir']", "placeholder"), "~/Games/EC");
  assert.deepEqual(problems, []);
  await page.close();
});

test("every control of the pages is reached with Tab, with a visible focus", { skip: skipReason }, async () => {
  const { page, problems } = await open();
  for (const [view, tab] of [["graphics"], ["performance"], ["game"], ["advanced", "env"]]) {
    await showView(page, view, tab);
    const slot = tab || view;
    const wanted = await page.$$eval(`[data-slot='${slot}'] :is(button, select, input, textarea, pre[tabindex])`,
      (list) => list.filter((el) => !el.disabled && el.offsetParent !== null).map((el) => el.id || el.getAttribute("data-pick")));
    await page.focus(".nav [data-go='home']");
    const reached = new Set();
    const unseen = [];
    for (let i = 0; i < 120; i += 1) {
      await page.keyboard.press("Tab");
      const focus = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return { id: el.id || el.getAttribute("data-pick"), outline: style.outlineStyle !== "none" && style.outlineWidth !== "0px" };
      });
      if (focus.id) reached.add(focus.id);
      if (focus.id && wanted.includes(focus.id) && !focus.outline) unseen.push(focus.id);
    }
    assert.ok(wanted.length >= 4, `${view}: ${wanted}`);
    assert.deepEqual(wanted.filter((id) => !reached.has(id)), [], `${view}: every control is reached`);
    assert.deepEqual(unseen, [], `${view}: the focus shows`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test("screenshots of the pages in both languages", { skip: skipReason }, async () => {
  const { page, problems } = await open({ display: "LG UltraFine", discPath: path.join(world, "EMBER_CROWN"),
    lutPath: "/Users/ana/luts/warm.png", gammaOverride: true, aa: "smaa", aniso: 16, sharpen: 0.35, vibrance: 0.25 });
  for (const lang of ["pt-BR", "en"]) {
    await page.selectOption("#ui-lang", lang);
    for (const [view, tab] of [["graphics"], ["performance"], ["game"], ["advanced", "env"]]) {
      await showView(page, view, tab);
      await page.waitForTimeout(300);
      const height = await page.$eval("#main", (main) => main.scrollHeight);
      await page.setViewportSize({ width: 1100, height: Math.max(740, height) });
      const file = path.join(ARTIFACTS, `page-${tab || view}-${lang}.png`);
      await page.screenshot({ path: file });
      await page.setViewportSize({ width: 1100, height: 740 });
      assert.ok(existsSync(file));
      const overflow = await page.$eval(`[data-slot='${tab || view}']`, (slot) => slot.scrollWidth > slot.clientWidth);
      assert.equal(overflow, false, `${view} ${lang}: nothing sticks out sideways`);
    }
  }
  assert.ok((await readdir(ARTIFACTS)).length >= 8);
  assert.deepEqual(problems, []);
  await page.close();
});
