// The page's text table: every key with its English text and, where it differs by language,
// its Brazilian Portuguese text. A row is [english, portuguese]; a row without a second
// entry falls back to English.
import shell from "./texts/shell.js";
import settings from "./texts/settings.js";
import home from "./texts/home.js";
import install from "./texts/install.js";
import controls from "./texts/controls.js";
import saves from "./texts/saves.js";
import updates from "./texts/updates.js";
import log from "./texts/log.js";
import debug from "./texts/debug.js";

export const TEXTS = Object.freeze({
  ...shell, ...settings, ...home, ...install, ...controls, ...saves, ...updates, ...log, ...debug,
});

/** The back end's messages in Portuguese (texts/refusals.js). */
export { default as REFUSALS } from "./texts/refusals.js";
