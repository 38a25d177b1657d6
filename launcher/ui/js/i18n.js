// Text lookup with placeholders, and the rendering of data-i18n attributes.
// Nothing here touches the browser on import, so node can test it.
import { setText } from "./dom_text.js";

export const DEFAULT_LANG = "pt-BR";

export const LANGUAGES = Object.freeze([
  { value: "pt-BR", label: "Português (Brasil)" },
  { value: "en", label: "English" },
]);

/** The page language for a stored `uiLang` value: only "en" selects English. */
export function langOf(uiLang) {
  return uiLang === "en" ? "en" : DEFAULT_LANG;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Replaces every {name} with the value of that name; an absent (or null) value gives "".
 * One pass only: braces inside a substituted value are left as they are. A number with a
 * fraction takes the language's decimal mark (2.5 in English, 2,5 in Portuguese).
 */
export function fill(text, vars, lang = "en") {
  return text.replace(PLACEHOLDER, (_, name) => {
    const value = vars == null ? undefined : vars[name];
    if (value === undefined || value === null) return "";
    if (typeof value === "number" && !Number.isInteger(value) && lang !== "en") return String(value).replace(".", ",");
    return String(value);
  });
}

function textOf(row, index) {
  return Array.isArray(row) && typeof row[index] === "string" ? row[index] : undefined;
}

/** Portuguese when asked and present, else English, else the key itself; then placeholders. */
export function lookup(table, lang, key, vars) {
  const row = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  const text = (lang === "en" ? undefined : textOf(row, 1)) ?? textOf(row, 0) ?? key;
  return fill(text, vars, lang);
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** An English message pattern ("… within {n} s") as a whole-text expression and its names. */
function compilePattern(english) {
  const names = [];
  let source = "";
  let at = 0;
  for (const m of english.matchAll(PLACEHOLDER)) {
    source += `${escapeRegExp(english.slice(at, m.index))}(.+?)`;
    names.push(m[1]);
    at = m.index + m[0].length;
  }
  source += escapeRegExp(english.slice(at));
  return { re: new RegExp(`^${source}$`, "s"), names };
}

/**
 * Translates the back end's messages, which it writes in English: `exact` maps a whole text to its
 * Portuguese, `patterns` are [English, Portuguese] pairs whose {name} parts carry over. Returns
 * backend(text, lang): the Portuguese when asked and known, else the text as it is.
 */
export function createBackendTexts({ exact = {}, patterns = [] } = {}) {
  const compiled = patterns.map(([en, pt]) => ({ ...compilePattern(en), pt }));
  return (text, lang) => {
    if (lang === "en" || typeof text !== "string") return text;
    if (Object.prototype.hasOwnProperty.call(exact, text)) return exact[text];
    for (const { re, names, pt } of compiled) {
      const m = re.exec(text);
      if (m) return fill(pt, Object.fromEntries(names.map((name, i) => [name, m[i + 1]])));
    }
    return text;
  };
}

/**
 * A translator bound to a table, with a changeable language. `backend` (createBackendTexts)
 * translates the back end's own messages: backend(text), and every {e} placeholder, which always
 * holds an error text of the back end.
 */
export function createTranslator(table, lang = DEFAULT_LANG, backend = (text) => text) {
  const state = { lang: langOf(lang) };
  return {
    get lang() {
      return state.lang;
    },
    setLang(uiLang) {
      state.lang = langOf(uiLang);
    },
    t(key, vars) {
      const shown = vars && typeof vars.e === "string" ? { ...vars, e: backend(vars.e, state.lang) } : vars;
      return lookup(table, state.lang, key, shown);
    },
    /** A message of the back end in the page language, when the table knows it. */
    backend(text) {
      return backend(text, state.lang);
    },
  };
}

/**
 * Re-renders every element under `root` that names a text: data-i18n (its text),
 * data-i18n-placeholder (its placeholder) and data-i18n-title (its tooltip).
 * Placeholder values may be given as JSON in data-i18n-vars.
 */
export function renderTexts(root, t) {
  const varsOf = (el) => {
    const raw = el.getAttribute("data-i18n-vars");
    if (!raw) return undefined;
    try {
      return JSON.parse(raw);
    } catch {
      return undefined;
    }
  };
  for (const el of root.querySelectorAll("[data-i18n]")) {
    setText(el, t(el.getAttribute("data-i18n"), varsOf(el)));
  }
  for (const el of root.querySelectorAll("[data-i18n-placeholder]")) {
    el.setAttribute("placeholder", t(el.getAttribute("data-i18n-placeholder"), varsOf(el)));
  }
  for (const el of root.querySelectorAll("[data-i18n-title]")) {
    el.setAttribute("title", t(el.getAttribute("data-i18n-title"), varsOf(el)));
  }
}
