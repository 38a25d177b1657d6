import { test } from "node:test";
import assert from "node:assert/strict";
import { formatValue, windowSizeLabel, gameLanguageName, GAME_LANGUAGES } from "../../launcher/ui/js/setting_formats.js";

const t = (key) => ({ "settings.off": "Off" })[key] ?? key;

test("slider values read as the page shows them, in both languages", () => {
  const cases = [
    ["offOrPercent", 0, "Off", "Off"],
    ["offOrPercent", 0.004, "Off", "Off"],
    ["offOrPercent", 0.35, "35%", "35%"],
    ["offOrPercent", 1, "100%", "100%"],
    ["signedPercent", 0.004, "Off", "Off"],
    ["signedPercent", -0.004, "Off", "Off"],
    ["signedPercent", 0.25, "+25%", "+25%"],
    ["signedPercent", -0.5, "-50%", "-50%"],
    ["offAtOne", 1.004, "Off", "Off"],
    ["offAtOne", 1.2, "120%", "120%"],
    ["offAtOne", 0.5, "50%", "50%"],
    ["percent", 0.05, "5%", "5%"],
    ["decimals2", 1, "1.00", "1,00"],
    ["decimals2", 0.7, "0.70", "0,70"],
    ["times2", 1.25, "1.25×", "1,25×"],
    ["times2", 4, "4.00×", "4,00×"],
    ["integer", 30, "30", "30"],
    ["wholePercent", 150, "150%", "150%"],
    ["offOrInteger", 0, "Off", "Off"],
    ["offOrInteger", 8, "8", "8"],
    ["offOrWholePercent", 0, "Off", "Off"],
    ["offOrWholePercent", 250, "250%", "250%"],
  ];
  for (const [format, value, en, pt] of cases) {
    assert.equal(formatValue(format, value, "en", t), en, `${format} ${value} en`);
    assert.equal(formatValue(format, value, "pt-BR", t), pt, `${format} ${value} pt-BR`);
  }
  assert.equal(formatValue("nonsense", 3, "en", t), "3");
  assert.equal(formatValue("percent", "x", "en", t), "x");
});

test("window sizes and the game's languages", () => {
  assert.equal(windowSizeLabel("1600x900"), "1600 × 900");
  assert.equal(GAME_LANGUAGES.length, 20);
  assert.equal(new Set(GAME_LANGUAGES.map(([code]) => code)).size, 20);
  assert.equal(gameLanguageName("zh-t", "en"), "Chinese (traditional)");
  assert.equal(gameLanguageName("pt-br", "pt-BR"), "Português (Brasil)");
  assert.equal(gameLanguageName("xx", "en"), "xx");
});
