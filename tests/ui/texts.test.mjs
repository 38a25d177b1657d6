import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));
const readKeys = (file) => readFileSync(here(file), "utf8").split("\n").filter(Boolean);
const KEYS = readKeys("./text-keys.txt");
// Keys the page added beyond that set (new states, the page's own Yes and No, and so on).
const ADDED = readKeys("./text-keys-added.txt");
const ENGLISH_ONLY = new Set(["prereq.name.xcode-clt"]);
const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

test("the key list is the full set of 583 distinct keys", () => {
  assert.equal(new Set(KEYS).size, KEYS.length);
  assert.equal(KEYS.length, 583);
});

test("the added keys are new and distinct", () => {
  assert.equal(new Set(ADDED).size, ADDED.length);
  assert.deepEqual(ADDED.filter((key) => KEYS.includes(key)), []);
});

test("every listed key has an English and a Portuguese text", () => {
  const missing = [];
  for (const key of [...KEYS, ...ADDED]) {
    const row = TEXTS[key];
    if (!Array.isArray(row) || typeof row[0] !== "string" || row[0].trim() === "") {
      missing.push(`${key} (English)`);
      continue;
    }
    if (ENGLISH_ONLY.has(key)) {
      if (row.length !== 1) missing.push(`${key} should have only English`);
    } else if (typeof row[1] !== "string" || row[1].trim() === "") {
      missing.push(`${key} (Portuguese)`);
    }
  }
  assert.deepEqual(missing, []);
});

test("the table holds no key outside the list", () => {
  const listed = new Set([...KEYS, ...ADDED]);
  assert.deepEqual(Object.keys(TEXTS).filter((key) => !listed.has(key)), []);
});

test("both languages use the same placeholders", () => {
  const differ = [];
  for (const [key, [en, pt]] of Object.entries(TEXTS)) {
    if (pt !== undefined && placeholders(en).join() !== placeholders(pt).join()) differ.push(key);
  }
  assert.deepEqual(differ, []);
});

test("the texts quoted for the first screen are exact", () => {
  const rows = {
    "nav.home": ["Home", "Início"], "nav.graphics": ["Graphics", "Gráficos"],
    "nav.performance": ["Performance", "Desempenho"], "nav.game": ["Game", "Jogo"],
    "nav.controls": ["Controls", "Controles"], "nav.advanced": ["Advanced", "Avançado"],
    "home.play": ["Play", "Jogar"], "home.stop": ["Stop", "Parar"], "home.running": ["Running", "Em execução"],
    "ui.autosave": ["Saved automatically", "Salvo automaticamente"], "settings.saved": ["Saved", "Salvo"],
    "ui.appliesNext": ["Applies on the next Play", "Vale no próximo Jogar"],
    "inst.start": ["Install the game", "Instalar o jogo"],
    "tab.install": ["Install / rebuild", "Instalar / recompilar"],
    "update.title": ["Updates", "Atualizações"], "report.title": ["Debug mode", "Modo de depuração"],
    "home.quick": ["Quick settings", "Ajustes rápidos"], "home.lastSave": ["Last save", "Último save"],
  };
  for (const [key, row] of Object.entries(rows)) assert.deepEqual(TEXTS[key], row, key);
});

test("every key the page's markup and scripts name is in the table", () => {
  const uiDir = here("../../launcher/ui/");
  const sources = [readFileSync(`${uiDir}index.html`, "utf8")];
  for (const name of readdirSync(`${uiDir}js`)) {
    if (name.endsWith(".js") && name !== "texts.js") sources.push(readFileSync(`${uiDir}js/${name}`, "utf8"));
  }
  const named = new Set();
  for (const source of sources) {
    for (const m of source.matchAll(/data-i18n(?:-placeholder|-title)?="([^"]+)"/g)) named.add(m[1]);
    for (const m of source.matchAll(/\bt\("([a-zA-Z0-9.\-]+)"/g)) named.add(m[1]);
    for (const m of source.matchAll(/"data-i18n", "([^"]+)"/g)) named.add(m[1]);
  }
  assert.ok(named.size > 20);
  assert.deepEqual([...named].filter((key) => !(key in TEXTS)), []);
});
