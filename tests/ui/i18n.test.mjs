import { test } from "node:test";
import assert from "node:assert/strict";
import { lookup, fill, langOf, createTranslator, createBackendTexts, renderTexts } from "../../launcher/ui/js/i18n.js";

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

test("a number with a fraction takes the decimal comma in Portuguese; whole numbers and texts stay", () => {
  const row = { "disk.free": ["{free} GB free of {n} · {v}", "{free} GB livres de {n} · {v}"] };
  assert.equal(lookup(row, "pt-BR", "disk.free", { free: 12.5, n: 1024, v: "1.4.0" }), "12,5 GB livres de 1024 · 1.4.0");
  assert.equal(lookup(row, "en", "disk.free", { free: 12.5, n: 1024, v: "1.4.0" }), "12.5 GB free of 1024 · 1.4.0");
});

test("the back end's messages: a whole text or a pattern in Portuguese, anything else as it is", () => {
  const backend = createBackendTexts({
    exact: { "the game is already running": "o jogo já está rodando" },
    patterns: [["the sources' remote did not answer within {n} s", "o remoto dos fontes não respondeu em {n} s"],
      ["version {v} (a.b) is installed", "a versão {v} (a.b) está instalada"]],
  });
  const cases = [
    ["the game is already running", "o jogo já está rodando"],
    ["the sources' remote did not answer within 20 s", "o remoto dos fontes não respondeu em 20 s"],
    ["version 1.5.0 (a.b) is installed", "a versão 1.5.0 (a.b) está instalada"],
    ["version 1.5.0 (aXb) is installed", "version 1.5.0 (aXb) is installed", "dots and brackets are literal"],
    ["the game is already running.", "the game is already running.", "only the whole text"],
    ["/x/y: Permission denied", "/x/y: Permission denied"],
  ];
  for (const [text, want, why] of cases) assert.equal(backend(text, "pt-BR"), want, why || text);
  assert.equal(backend("the game is already running", "en"), "the game is already running");
  const tr = createTranslator({ "play.failed": ["Could not start: {e}", "Não iniciou: {e}"] }, "pt-BR", backend);
  assert.equal(tr.backend("the game is already running"), "o jogo já está rodando");
  assert.equal(tr.t("play.failed", { e: "the game is already running" }), "Não iniciou: o jogo já está rodando",
    "{e} holds a back-end message");
  tr.setLang("en");
  assert.equal(tr.t("play.failed", { e: "the game is already running" }), "Could not start: the game is already running");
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
