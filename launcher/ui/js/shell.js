// The frame around the views: texts and language, the save indicator, the message line,
// the version line, banners, feature gating and platform rules.
import { renderTexts } from "./i18n.js";
import { applyFeatureGating, applyPlatform } from "./gating.js";
import { errorText } from "./ipc.js";
import { createMessages } from "./messages.js";
import { setText } from "./dom_text.js";

export const FLASH_MS = 1200;

export function createShell({ doc, translator, bus }) {
  const $ = (selector) => doc.querySelector(selector);
  let flashTimer = null;
  let status = null;

  const renderAll = () => {
    doc.documentElement.lang = translator.lang;
    renderTexts(doc, translator.t);
    if (status) applyStatus(status);
    bus.emit("lang", translator.lang);
  };

  const show = (text) => {
    const line = $("#message");
    if (!line) return;
    setText(line, text || "");
    line.hidden = !text;
  };
  // The top message line: its messages follow the language while they are shown.
  const messages = createMessages({
    show, shownText: () => ($("#message") ? $("#message").textContent : ""), t: translator.t, te: translator.backend, bus,
  });
  /** Puts a text (a back-end message, in the page language when known) on the top line. */
  const say = (text) => messages.sayText(text);

  /** Shows a failed call's text in the message line instead of letting it escape. */
  const quietly = (promise) =>
    Promise.resolve(promise).catch((error) => {
      say(errorText(error));
      return undefined;
    });

  /** "Saved" in the indicator, and every "Applies on the next Play" chip flashes. */
  const flashSaved = () => {
    const indicator = $("#save-indicator");
    if (indicator) {
      indicator.setAttribute("data-i18n", "settings.saved");
      setText(indicator, translator.t("settings.saved"));
      indicator.classList.add("flash");
    }
    for (const chip of doc.querySelectorAll(".chip-applies")) chip.classList.add("flash");
    clearTimeout(flashTimer);
    flashTimer = setTimeout(() => {
      if (indicator) {
        indicator.setAttribute("data-i18n", "ui.autosave");
        setText(indicator, translator.t("ui.autosave"));
        indicator.classList.remove("flash");
      }
      for (const chip of doc.querySelectorAll(".chip-applies")) chip.classList.remove("flash");
    }, FLASH_MS);
  };

  function applyStatus(next) {
    status = next;
    const version = $("#version");
    if (version) setText(version, next && next.version ? `v${next.version}` : "");
    const unsupported = $("#banner-unsupported");
    if (unsupported) unsupported.hidden = !next || next.hostSupported !== false;
    const experimental = $("#banner-experimental");
    if (experimental) experimental.hidden = !next || !next.experimental;
    applyFeatureGating(doc, next, translator.t);
    applyPlatform(doc, next);
  }

  return { renderAll, say, messages, quietly, flashSaved, applyStatus };
}
