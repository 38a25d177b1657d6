import { test } from "node:test";
import assert from "node:assert/strict";
import { lookup, fill, langOf, createTranslator, renderTexts } from "../../launcher/ui/js/i18n.js";

const table = {
  "both.langs": ["Play", "Jogar"],
  "english.only": ["Xcode Command Line Tools"],
  "with.vars": ["Missing in {dir}: {missing}.", "Falta em {dir}: {missing}."],
};

test("lookup falls back from Portuguese to English to the key", () => {
  const cases = [
    ["pt-BR", "both.langs", "Jogar"],
    ["en", "both.langs", "Play"],
    ["pt-BR", "english.only", "Xcode Command Line Tools"],
    ["en", "english.only", "Xcode Command Line Tools"],
    ["pt-BR", "no.such.key", "no.such.key"],
    ["en", "no.such.key", "no.such.key"],
    ["pt-BR", "constructor", "constructor"],
  ];
  for (const [lang, key, want] of cases) assert.equal(lookup(table, lang, key), want, `${lang} ${key}`);
});

test("placeholders take their values; absent or null values give empty text", () => {
  assert.equal(lookup(table, "en", "with.vars", { dir: "~/port", missing: "game" }), "Missing in ~/port: game.");
  assert.equal(lookup(table, "pt-BR", "with.vars", { dir: "/x" }), "Falta em /x: .");
  assert.equal(fill("{a}{b}{c}", { a: 0, b: null }), "0");
  assert.equal(fill("{n} save(s)", { n: 3 }), "3 save(s)");
});

test("a value holding braces is not expanded again", () => {
  assert.equal(fill("{a} and {b}", { a: "{b}", b: "B" }), "{b} and B");
});

test("only uiLang en selects English", () => {
  for (const [stored, want] of [["en", "en"], ["pt-BR", "pt-BR"], ["", "pt-BR"], [undefined, "pt-BR"], ["fr", "pt-BR"]]) {
    assert.equal(langOf(stored), want);
  }
  const tr = createTranslator(table);
  assert.equal(tr.t("both.langs"), "Jogar");
  tr.setLang("en");
  assert.equal(tr.lang, "en");
  assert.equal(tr.t("both.langs"), "Play");
});

// A minimal element tree: enough for renderTexts, which only reads attributes and sets text.
function fakeElement(attrs) {
  return {
    attrs: { ...attrs },
    textContent: "",
    getAttribute(name) {
      return name in this.attrs ? this.attrs[name] : null;
    },
    setAttribute(name, value) {
      this.attrs[name] = value;
    },
  };
}

test("renderTexts fills text, placeholder and tooltip attributes", () => {
  const text = fakeElement({ "data-i18n": "with.vars", "data-i18n-vars": '{"dir":"/d","missing":"m"}' });
  const input = fakeElement({ "data-i18n-placeholder": "both.langs" });
  const tip = fakeElement({ "data-i18n-title": "missing.key" });
  const all = [text, input, tip];
  const root = {
    querySelectorAll(selector) {
      const attr = selector.slice(1, -1);
      return all.filter((el) => el.getAttribute(attr) !== null);
    },
  };
  const tr = createTranslator(table, "en");
  renderTexts(root, tr.t);
  assert.equal(text.textContent, "Missing in /d: m.");
  assert.equal(input.getAttribute("placeholder"), "Play");
  assert.equal(tip.getAttribute("title"), "missing.key");
  tr.setLang("pt-BR");
  renderTexts(root, tr.t);
  assert.equal(text.textContent, "Falta em /d: m.");
  assert.equal(input.getAttribute("placeholder"), "Jogar");
});
