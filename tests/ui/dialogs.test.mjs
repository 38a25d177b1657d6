// The confirmation dialog in the launcher window: the labels the page gives reach the system
// dialog (dialog_message), the page's own words for "Yes" and "No" when a question has none.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const posted = [];
let answer = true;
globalThis.window = {
  location: { search: "" },
  webkit: { messageHandlers: { ipc: { postMessage: async (message) => { posted.push(message); return { ok: answer }; } } } },
};
const { confirmDialog } = await import("../../launcher/ui/js/dialogs.js");

const labels = () => {
  const { okLabel, cancelLabel } = posted.at(-1).args;
  return [okLabel, cancelLabel];
};
const [yes, no] = [TEXTS["ui.yes"][1], TEXTS["ui.no"][1]];

test("a question without its own labels has the page's Yes and No; given labels win", async () => {
  assert.deepEqual([yes, no], ["Sim", "Não"]);
  assert.equal(await confirmDialog({ message: "Apagar?", kind: "warning", yesLabel: yes, noLabel: no }), true);
  assert.equal(posted.at(-1).cmd, "dialog_message");
  assert.deepEqual(posted.at(-1).args, { message: "Apagar?", title: "", kind: "warning", okLabel: "Sim", cancelLabel: "Não" });
  await confirmDialog({ message: "m", okLabel: "Instalar o jogo", cancelLabel: "Cancelar", yesLabel: yes, noLabel: no });
  assert.deepEqual(labels(), ["Instalar o jogo", "Cancelar"]);
  await confirmDialog({ message: "m", okLabel: "Começar mesmo assim", yesLabel: yes, noLabel: no });
  assert.deepEqual(labels(), ["Começar mesmo assim", "Não"], "the missing one is the page's word");
  await confirmDialog({ message: "m" });
  assert.deepEqual(labels(), ["Yes", "No"], "without the page's words, the English ones");
  answer = false;
  assert.equal(await confirmDialog({ message: "m" }), false);
});
