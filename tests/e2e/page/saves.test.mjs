// The saves manager in Chromium against the development server, in a stand-in world with the
// game installed: both columns and their comparison, a copy that asks and backs up first, the
// keep field, one action at a time, the running-game banner, and export, delete, import and
// restore through the browser-mode dialogs, checked on disk and with python3's zipfile.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openPage, eventually } from "./harness.mjs";
import {
  worldSkip, makePreparedWorld, startServer, paramSfo, gradientPng, writeSlot, writeSettings, artifacts, standinCalls,
  answerDialogs,
} from "./prepared_world.mjs";

const SLOT = "BLUS47001-SLOT0";
const OTHER = "BLUS47001-SLOT1";

let world;
let server;
let browser;

before(async () => {
  if (worldSkip) return;
  world = await makePreparedWorld();
  // The game stays up long enough for the banner test, and ends with Stop.
  server = await startServer({ env: { ...world.env, EC_STANDIN_GAME_SLEEP: "60" } });
  browser = await launchBrowser();
  await mkdir(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await world?.remove();
});

/** The port has two slots, RPCS3's user 00000001 an older copy of the first, 00000002 nothing. */
async function layOutSaves() {
  for (const folder of [world.portSaves, path.dirname(world.rpcs3Saves("00000001")), path.join(world.dataRoot, "save-backups")]) {
    await rm(folder, { recursive: true, force: true });
  }
  const sfo = (subtitle) => paramSfo({ TITLE: "Ember Crown", SUB_TITLE: subtitle, DETAIL: "The Ashen Gate" });
  await writeSlot(path.join(world.portSaves, SLOT), {
    "PARAM.SFO": sfo("Chapter 3"), "PARAM.PFD": "SAVE.DAT\n", "SAVE.DAT": "level 3",
    "ICON0.PNG": gradientPng(32, [214, 40, 58], [240, 170, 70]),
  });
  await writeSlot(path.join(world.portSaves, OTHER), { "PARAM.SFO": sfo("Chapter 1"), "SAVE.DAT": "level 1" });
  await writeSlot(path.join(world.rpcs3Saves("00000001"), SLOT), { "PARAM.SFO": sfo("Chapter 2"), "SAVE.DAT": "level 2" });
  await mkdir(world.rpcs3Saves("00000002"), { recursive: true });
}

async function openSaves(lang = "pt-BR") {
  await writeSettings(world, { uiLang: lang, saveBackupsKeep: 10 });
  const opened = await openPage(browser, server);
  await opened.page.setViewportSize({ width: 1100, height: 740 });
  await opened.page.click(".nav [data-go='game']");
  await opened.page.waitForSelector(`#saves-port-${SLOT}-backup`);
  return opened;
}

const text = (page, selector) => page.textContent(selector);
const message = (page) => page.textContent("#saves-message");
const said = (page, probe, ms = 8000) => eventually(async () => probe(await message(page)), ms);
const backupIds = async () => (await readdir(path.join(world.dataRoot, "save-backups"))).filter((n) => !n.startsWith(".")).sort();
const pillOf = (page, side) => page.textContent(`.slot-card[data-side='${side}'][data-slot='${SLOT}'] .slot-pill`);

test("both columns compare their slots; a copy asks, backs up what it replaces and then matches", { skip: worldSkip }, async () => {
  await layOutSaves();
  const { page, problems } = await openSaves();
  const card = `.slot-card[data-side='port'][data-slot='${SLOT}']`;
  assert.equal(await text(page, `${card} .slot-name`), "Chapter 3");
  assert.equal(await text(page, `${card} .slot-second`), "Ember Crown");
  assert.match(await text(page, `${card} .slot-meta`), new RegExp(`^${SLOT} · \\d+ B · \\d+ de .+ de 20\\d\\d, \\d\\d:\\d\\d$`));
  assert.ok(await page.$eval(`${card} img.slot-icon`, (img) => img.complete && img.naturalWidth === 32));
  assert.equal(await pillOf(page, "port"), "diferente do outro lado");
  assert.equal(await pillOf(page, "rpcs3"), "diferente do outro lado");
  assert.equal(await page.$(`.slot-card[data-slot='${OTHER}'] .slot-pill`), null, "only on one side: no pill");
  assert.equal(await page.isVisible("#saves-user-pick"), true, "two RPCS3 users: the select shows");
  assert.deepEqual(await page.$$eval("#saves-user option", (list) => list.map((o) => o.value)), ["00000001", "00000002"]);

  let asked = answerDialogs(page, null);
  await page.click(`#saves-port-${SLOT}-copy`);
  assert.ok(await eventually(() => asked.length === 1));
  assert.deepEqual(asked[0].slice(0, 2), ["confirm", `Substituir ${SLOT} em RPCS3 por este? Ele ganha um backup antes.`]);
  await page.waitForTimeout(300);
  assert.equal(await readFile(path.join(world.rpcs3Saves("00000001"), SLOT, "SAVE.DAT"), "utf8"), "level 2", "refused: nothing copied");

  answerDialogs(page, "");
  await page.click(`#saves-port-${SLOT}-copy`);
  assert.ok(await said(page, (m) => /^Copiado\. Backup \d{8}-\d{6}-rpcs3-before-copy\.$/.test(m)), await message(page));
  assert.equal(await readFile(path.join(world.rpcs3Saves("00000001"), SLOT, "SAVE.DAT"), "utf8"), "level 3");
  assert.ok(await eventually(async () => (await pillOf(page, "port")) === "igual ao outro lado"));
  assert.equal(await pillOf(page, "rpcs3"), "igual ao outro lado");
  assert.match(await text(page, ".backup-row .backup-meta"), /^antes de uma cópia · Chapter 2 · \d+ B$/);
  assert.match(await text(page, ".backup-row .backup-head"), / · RPCS3 00000001$/);

  // A slot only the port has is copied with the plain question, to the user chosen.
  await page.selectOption("#saves-user", "00000002");
  assert.ok(await eventually(async () => (await page.$$(".slot-card[data-side='rpcs3']")).length === 0));
  assert.equal(await text(page, "#saves-rpcs3-empty"), "Nenhum save.");
  asked = answerDialogs(page, "");
  await page.click(`#saves-port-${OTHER}-copy`);
  assert.ok(await said(page, (m) => m === "Copiado."));
  assert.equal(asked[0][1], `Copiar ${OTHER} para RPCS3?`);
  assert.equal(await readFile(path.join(world.rpcs3Saves("00000002"), OTHER, "SAVE.DAT"), "utf8"), "level 1");
  assert.equal(await page.inputValue("#saves-user"), "00000002", "the chosen user stays after the refresh");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the keep field is rounded and clamped, and not overwritten while it has the focus", { skip: worldSkip }, async () => {
  await layOutSaves();
  const { page, problems } = await openSaves();
  assert.equal(await page.inputValue("#saves-keep"), "10");
  for (const [typed, stored] of [["250", 100], ["7.6", 8], ["-3", 0]]) {
    await page.fill("#saves-keep", typed);
    await page.press("#saves-keep", "Tab");
    assert.ok(await eventually(async () => (await world.readSettings())?.saveBackupsKeep === stored), `${typed} stores ${stored}`);
    assert.equal(await page.inputValue("#saves-keep"), String(stored));
  }
  await page.focus("#saves-keep");
  await page.keyboard.type("4");
  await page.evaluate(() => document.getElementById("saves-refresh").click());
  await page.waitForTimeout(500);
  assert.equal(await page.inputValue("#saves-keep"), "04", "the refresh left the field being typed in alone");
  assert.deepEqual(problems, []);
  await page.close();
});

test("one action at a time: a second click while a backup runs does nothing", { skip: worldSkip }, async () => {
  await layOutSaves();
  const { page, problems } = await openSaves("en");
  await page.evaluate(() => {
    const button = document.getElementById("saves-backup-all");
    button.click();
    button.click();
  });
  assert.ok(await said(page, (m) => /^Backup \d{8}-\d{6}-port-manual\.$/.test(m)), await message(page));
  await page.waitForTimeout(500);
  assert.equal((await backupIds()).length, 1, "one backup, not two");
  const row = await text(page, ".backup-row .backup-meta");
  assert.match(row, /^by hand · Chapter 3, Chapter 1 · \d+ B$/);
  assert.deepEqual(problems, []);
  await page.close();
});

test("while the game runs the banner shows and only backup deletion is usable", { skip: worldSkip }, async () => {
  await layOutSaves();
  await server.call("play", { diagnostic: false });
  try {
    const { page, problems } = await openSaves();
    assert.ok(await eventually(() => page.isVisible("#saves-busy")));
    assert.equal(await text(page, "#saves-busy strong"), "O jogo está em execução");
    const enabled = await page.$$eval("#saves button:not(:disabled)", (list) => list.map((b) => b.id));
    assert.ok(enabled.length > 0);
    for (const id of enabled) assert.match(id, /-deleteBackup$|^saves-open-|^saves-refresh$|-reveal$/, id);
    assert.ok(enabled.some((id) => id.endsWith("-deleteBackup")), "the automatic backup can be deleted");
    assert.equal(await page.isDisabled(`#saves-port-${SLOT}-copy`), true);
    await server.call("stop_game");
    assert.ok(await eventually(async () => !(await page.isVisible("#saves-busy")), 15000), "the banner goes with the game");
    assert.equal(await page.isDisabled(`#saves-port-${SLOT}-copy`), false);
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await server.call("stop_game");
  }
});

test("export, delete, import and restore round trip through the dialogs", { skip: worldSkip }, async () => {
  await layOutSaves();
  const { page, problems } = await openSaves();
  const out = path.join(world.dir, "out");
  await mkdir(out, { recursive: true });
  let asked = answerDialogs(page, `  ${out}/saves  `);
  await page.click("#saves-export");
  assert.ok(await said(page, (m) => m === `Exportado para ${out}/saves.zip.`), await message(page));
  assert.deepEqual(asked, [["prompt", "Exportar .zip…", "ember-crown-saves.zip"]]);
  const members = execFileSync("python3", ["-c",
    "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(' '.join(z.namelist()))",
    `${out}/saves.zip`], { encoding: "utf8" }).trim().split(" ");
  assert.deepEqual(members.filter((m) => m.startsWith(SLOT)).sort(),
    [`${SLOT}/ICON0.PNG`, `${SLOT}/PARAM.PFD`, `${SLOT}/PARAM.SFO`, `${SLOT}/SAVE.DAT`]);
  assert.equal(members.at(-1), "ember-crown-saves.json");

  asked = answerDialogs(page, "");
  await page.click(`#saves-port-${SLOT}-delete`);
  assert.ok(await said(page, (m) => /^Apagado \(backup \d{8}-\d{6}-port-before-delete\)\.$/.test(m)), await message(page));
  assert.deepEqual(asked, [["confirm", `Apagar ${SLOT}? Ele ganha um backup antes.`, ""]]);
  assert.ok(await eventually(async () => (await page.$(`.slot-card[data-side='port'][data-slot='${SLOT}']`)) === null));

  asked = answerDialogs(page, `${out}/saves.zip`, "");
  await page.click("#saves-import");
  // Both exported slots come back; the one still there is backed up first.
  assert.ok(await said(page, (m) => /^2 save\(s\) importado\(s\)\. Backup \d{8}-\d{6}-port-before-import\.$/.test(m)),
    await message(page));
  assert.deepEqual(asked.map(([type, text]) => [type, text]), [["prompt", "Importar .zip…"],
    ["confirm", "Importar os saves deste .zip para o port? O que existe agora ganha um backup antes."]]);
  assert.equal(await readFile(path.join(world.portSaves, SLOT, "SAVE.DAT"), "utf8"), "level 3");
  await page.waitForSelector(`.slot-card[data-side='port'][data-slot='${SLOT}']`);

  // Restoring the backup made before the delete puts back what was there, backing up first.
  await writeFile(path.join(world.portSaves, SLOT, "SAVE.DAT"), "level 9");
  const restore = await (await page.waitForSelector(".backup-row[data-id$='-port-before-delete'] [data-action='restore']")).evaluate((b) => b.id);
  asked = answerDialogs(page, "");
  await page.click(`#${restore}`);
  assert.ok(await said(page, (m) => /^Restaurado\. Backup \d{8}-\d{6}-port-before-restore\.$/.test(m)), await message(page));
  assert.match(asked[0][1], /^Trazer de volta os saves de .+\? O que existe agora ganha um backup antes\.$/);
  assert.equal(await readFile(path.join(world.portSaves, SLOT, "SAVE.DAT"), "utf8"), "level 3");

  const before = await backupIds();
  const remove = await (await page.waitForSelector(".backup-row[data-id$='-port-before-restore'] [data-action='deleteBackup']")).evaluate((b) => b.id);
  asked = answerDialogs(page, "");
  await page.click(`#${remove}`);
  assert.ok(await eventually(async () => (await backupIds()).length === before.length - 1));
  assert.match(asked[0][1], /^Apagar o backup de .+\?$/);
  assert.ok(await eventually(async () => (await page.$(`#${remove}`)) === null));

  await page.click(`#saves-port-${SLOT}-reveal`);
  assert.ok(await eventually(async () => (await standinCalls(world, "xdg-open")).some((args) => args.join(" ").includes(SLOT))));
  assert.deepEqual(problems, []);
  await page.close();
});

test("screenshots of the saves manager in both languages", { skip: worldSkip }, async () => {
  await layOutSaves();
  for (const lang of ["pt-BR", "en"]) {
    const { page, problems } = await openSaves(lang);
    await page.click(`#saves-rpcs3-${SLOT}-backup`);
    await said(page, Boolean);
    await page.$eval("#saves", (section) => section.scrollIntoView());
    const box = await page.$eval("#saves", (section) => section.getBoundingClientRect().height);
    await page.setViewportSize({ width: 1100, height: Math.ceil(box) + 120 });
    await page.$eval("#saves", (section) => section.scrollIntoView());
    await page.screenshot({ path: path.join(artifacts, `page-saves-${lang}.png`) });
    const overflow = await page.$eval("[data-slot='game']", (slot) => slot.scrollWidth > slot.clientWidth);
    assert.equal(overflow, false, `${lang}: nothing sticks out sideways`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});
