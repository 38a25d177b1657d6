// Text lookup with placeholders, and the rendering of data-i18n attributes.
// Nothing here touches the browser on import, so node can test it.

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
 * One pass only: braces inside a substituted value are left as they are.
 */
export function fill(text, vars) {
  return text.replace(PLACEHOLDER, (_, name) => {
    const value = vars == null ? undefined : vars[name];
    return value === undefined || value === null ? "" : String(value);
  });
}

function textOf(row, index) {
  return Array.isArray(row) && typeof row[index] === "string" ? row[index] : undefined;
}

/** Portuguese when asked and present, else English, else the key itself; then placeholders. */
export function lookup(table, lang, key, vars) {
  const row = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  const text = (lang === "en" ? undefined : textOf(row, 1)) ?? textOf(row, 0) ?? key;
  return fill(text, vars);
}

/** A translator bound to a table, with a changeable language. */
export function createTranslator(table, lang = DEFAULT_LANG) {
  const state = { lang: langOf(lang) };
  return {
    get lang() {
      return state.lang;
    },
    setLang(uiLang) {
      state.lang = langOf(uiLang);
    },
    t(key, vars) {
      return lookup(table, state.lang, key, vars);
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
    el.textContent = t(el.getAttribute("data-i18n"), varsOf(el));
  }
  for (const el of root.querySelectorAll("[data-i18n-placeholder]")) {
    el.setAttribute("placeholder", t(el.getAttribute("data-i18n-placeholder"), varsOf(el)));
  }
  for (const el of root.querySelectorAll("[data-i18n-title]")) {
    el.setAttribute("title", t(el.getAttribute("data-i18n-title"), varsOf(el)));
  }
}
