// The page's text table: every key with its English text and, where it differs by language,
// its Brazilian Portuguese text. A row is [english, portuguese]; a row without a second
// entry falls back to English.
import shell from "./texts/part-shell.js";
import home from "./texts/part-home.js";
import build from "./texts/part-build.js";
import tabs from "./texts/part-tabs.js";

export const TEXTS = Object.freeze({ ...shell, ...home, ...build, ...tabs });
