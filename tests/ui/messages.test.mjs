import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { createMessages } from "../../launcher/ui/js/messages.js";
import { createBus } from "../../launcher/ui/js/bus.js";
import { createTranslator, createBackendTexts } from "../../launcher/ui/js/i18n.js";
import { TEXTS, REFUSALS } from "../../launcher/ui/js/texts.js";

function line() {
  const bus = createBus();
  const translator = createTranslator(TEXTS);
  const shown = { text: "" };
  const messages = createMessages({ show: (text) => { shown.text = text; }, shownText: () => shown.text, t: translator.t, bus });
  const switchTo = (lang) => {
    translator.setLang(lang);
    bus.emit("lang", lang);
  };
  return { messages, shown, switchTo };
}

test("a message follows the language while it is shown", () => {
  const { messages, shown, switchTo } = line();
  messages.sayAll([["home.started", { log: "~/last.log" }], ["home.backedUp", { id: "b1" }]]);
  assert.equal(shown.text, "Iniciando… a janela abre em alguns segundos. Log: ~/last.log. Saves copiados antes (b1).");
  switchTo("en");
  assert.equal(shown.text, "Starting… the window opens in a few seconds. Log: ~/last.log. Saves backed up first (b1).");
  messages.say("inst.done");
  switchTo("pt-BR");
  assert.equal(shown.text, "Instalado! Aperte Jogar.");
});

test("text from the back end, a cleared line and a line someone else wrote stay as they are", () => {
  const { messages, shown, switchTo } = line();
  messages.sayText("hdiutil attach: no such image");
  switchTo("en");
  assert.equal(shown.text, "hdiutil attach: no such image");
  messages.say("inst.done");
  shown.text = "The game closed (code 0).";
  switchTo("pt-BR");
  assert.equal(shown.text, "The game closed (code 0).", "another writer's message is not replaced");
  messages.say("");
  switchTo("en");
  assert.equal(shown.text, "");
});

test("a known back-end message shows in the page language and follows a switch", () => {
  const bus = createBus();
  const translator = createTranslator(TEXTS, "pt-BR", createBackendTexts(REFUSALS));
  const shown = { text: "" };
  const messages = createMessages({
    show: (text) => { shown.text = text; }, shownText: () => shown.text, t: translator.t, te: translator.backend, bus,
  });
  messages.sayText("the game is running: close it before changing saves");
  assert.equal(shown.text, "o jogo está rodando: feche-o antes de mexer nos saves");
  translator.setLang("en");
  bus.emit("lang", "en");
  assert.equal(shown.text, "the game is running: close it before changing saves");
});

test("every key Home and the install tab say is in the table", () => {
  const dir = fileURLToPath(new URL("../../launcher/ui/js/", import.meta.url));
  const named = new Set();
  for (const name of readdirSync(dir).filter((n) => n.endsWith(".js"))) {
    const source = readFileSync(`${dir}${name}`, "utf8");
    for (const m of source.matchAll(/\bsay\("([a-zA-Z0-9.\-]+)"/g)) named.add(m[1]);
    for (const m of source.matchAll(/\[\s*"([a-z]+\.[a-zA-Z0-9.\-]+)"\s*(?:,|\])/g)) named.add(m[1]);
    for (const m of source.matchAll(/\bkey: "([a-z]+\.[a-zA-Z0-9.\-]+)"/g)) named.add(m[1]);
    for (const m of source.matchAll(/"((?:inst|install|prereq|port|home|block|steam|disc|run)\.[a-zA-Z0-9.\-]+)"/g)) named.add(m[1]);
  }
  assert.ok(named.size > 60, `${named.size} keys found`);
  assert.deepEqual([...named].filter((key) => !(key in TEXTS)), []);
});
