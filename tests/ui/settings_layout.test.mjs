import { test } from "node:test";
import assert from "node:assert/strict";
import { GRAPHICS, PERFORMANCE, GAME, ENVIRONMENT, CONTROLS_INPUT, rowsOf } from "../../launcher/ui/js/settings_layout.js";
import { DEFAULT_SETTINGS } from "../../launcher/ui/js/settings.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";
import { FORMATS } from "../../launcher/ui/js/setting_formats.js";
import { RULED_CONTROLS } from "../../launcher/ui/js/setting_rules.js";

const PAGES = { GRAPHICS, PERFORMANCE, GAME, ENVIRONMENT, CONTROLS_INPUT };
const allRows = Object.values(PAGES).flatMap(rowsOf);
const boundRows = allRows.filter((row) => row.kind !== "slot");
// Settings the pages edit through their own pieces rather than one bound control.
const BY_SLOT = { lutPath: "lut", playDir: "playDir", discPath: "disc", discImage: "disc" };
// Settings other views edit: the language switch, the install tab, the saves and updates pieces.
const ELSEWHERE = ["uiLang", "portDir", "rebuildSteps", "jobs", "saveBackupsKeep", "autoUpdateCheck"];

test("every setting the game reads has its one control on these pages", () => {
  const bound = boundRows.map((row) => row.key);
  assert.deepEqual(bound.filter((key, i) => bound.indexOf(key) !== i), [], "a key bound twice");
  assert.deepEqual(bound.filter((key) => !(key in DEFAULT_SETTINGS)), [], "a key that is not a setting");
  const slots = new Set(allRows.filter((row) => row.kind === "slot").map((row) => row.key));
  const missing = Object.keys(DEFAULT_SETTINGS).filter((key) =>
    !bound.includes(key) && !ELSEWHERE.includes(key) && !slots.has(BY_SLOT[key]));
  assert.deepEqual(missing, []);
});

test("every text a page names exists in both languages", () => {
  const keys = new Set();
  for (const sections of Object.values(PAGES)) {
    for (const section of sections) {
      for (const key of [section.title, section.lead]) if (key) keys.add(key);
      for (const row of section.rows) {
        for (const key of [row.label, row.hint, row.winHint, row.tag]) if (key) keys.add(key);
        for (const option of row.options || []) if (option.key) keys.add(option.key);
      }
    }
  }
  const bad = [...keys].filter((key) => !Array.isArray(TEXTS[key]) || !TEXTS[key][0] || !TEXTS[key][1]);
  assert.deepEqual(bad, []);
  assert.ok(keys.size > 80);
});

test("each control's values fit its setting", () => {
  for (const row of boundRows) {
    const stored = DEFAULT_SETTINGS[row.key];
    if (row.kind === "switch") assert.equal(typeof stored, "boolean", row.key);
    if (row.kind === "slider") {
      assert.equal(typeof stored, "number", row.key);
      assert.ok(row.min < row.max && row.step > 0, row.key);
      assert.ok(stored >= row.min && stored <= row.max, `${row.key}: the default is on the slider`);
      assert.ok(row.format in FORMATS, `${row.key}: formatter ${row.format}`);
    }
    if (row.kind === "select") {
      const values = row.options.map((option) => option.value);
      assert.equal(new Set(values).size, values.length, `${row.key}: options are distinct`);
      assert.equal(typeof stored, row.number ? "number" : "string", row.key);
      assert.ok(values.includes(String(stored)), `${row.key}: the default is among the options`);
    }
  }
  const ruled = new Set([...allRows.map((row) => row.key), ...allRows.map((row) => row.pick && row.pick.rule),
    "lutClear"]);
  assert.deepEqual(RULED_CONTROLS.filter((id) => !ruled.has(id)), [], "every rule governs a control that exists");
});
