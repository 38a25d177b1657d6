// How setting values read on the page: slider values, option labels and the game's
// languages. Numbers follow the page language (1.00 in English, 1,00 in Portuguese).
// No DOM here.

const NEAR = 0.005;

function locale(lang) {
  return lang === "en" ? "en" : "pt-BR";
}

function percent(value, lang, { signed = false } = {}) {
  return new Intl.NumberFormat(locale(lang), {
    style: "percent",
    maximumFractionDigits: 0,
    signDisplay: signed ? "exceptZero" : "auto",
  }).format(value);
}

function decimals2(value, lang) {
  return new Intl.NumberFormat(locale(lang), { minimumFractionDigits: 2, maximumFractionDigits: 2 })
    .format(value);
}

const integer = (value) => String(Math.round(value));

/**
 * Formatter name -> (value, lang, t) -> text. `t` looks up a text key ("settings.off").
 */
export const FORMATS = Object.freeze({
  /** 0–1: "Off" below 0.005, else the percentage (sharpen, vignette, grain). */
  offOrPercent: (v, lang, t) => (v < NEAR ? t("settings.off") : percent(v, lang)),
  /** −1–1: "Off" within 0.005 of 0, else a signed percentage (vibrance). */
  signedPercent: (v, lang, t) => (Math.abs(v) < NEAR ? t("settings.off") : percent(v, lang, { signed: true })),
  /** Around 1: "Off" within 0.005 of 1, else the percentage (contrast). */
  offAtOne: (v, lang, t) => (Math.abs(v - 1) < NEAR ? t("settings.off") : percent(v, lang)),
  /** 0–1 as a percentage (LUT strength). */
  percent: (v, lang) => percent(v, lang),
  /** Two decimals (gamma). */
  decimals2: (v, lang) => decimals2(v, lang),
  /** "{n}×" with two decimals (mouse sensitivity). */
  times2: (v, lang) => `${decimals2(v, lang)}×`,
  /** A whole number (dead zone). */
  integer: (v) => integer(v),
  /** A whole number with a per-cent sign (volume, vibration strength). */
  wholePercent: (v) => `${integer(v)}%`,
  /** "Off" at 0, else the number (adaptive triggers). */
  offOrInteger: (v, lang, t) => (Math.round(v) === 0 ? t("settings.off") : integer(v)),
  /** "Off" at 0, else "{n}%" (gyro). */
  offOrWholePercent: (v, lang, t) => (Math.round(v) === 0 ? t("settings.off") : `${integer(v)}%`),
});

/** Formats a value with the named formatter; an unknown name gives the number as it is. */
export function formatValue(name, value, lang, t) {
  const n = Number(value);
  const fn = FORMATS[name];
  if (!fn || !Number.isFinite(n)) return String(value ?? "");
  return fn(n, lang, t);
}

/** "1600x900" reads "1600 × 900". */
export function windowSizeLabel(value) {
  return String(value).replace("x", " × ");
}

/** The game's languages: code, English name, Portuguese name. */
export const GAME_LANGUAGES = Object.freeze([
  ["en-us", "English (US)", "Inglês (EUA)"],
  ["en-gb", "English (UK)", "Inglês (Reino Unido)"],
  ["pt-br", "Portuguese (Brazil)", "Português (Brasil)"],
  ["pt-pt", "Portuguese (Portugal)", "Português (Portugal)"],
  ["es", "Spanish", "Espanhol"],
  ["fr", "French", "Francês"],
  ["de", "German", "Alemão"],
  ["it", "Italian", "Italiano"],
  ["nl", "Dutch", "Holandês"],
  ["ru", "Russian", "Russo"],
  ["pl", "Polish", "Polonês"],
  ["fi", "Finnish", "Finlandês"],
  ["sv", "Swedish", "Sueco"],
  ["da", "Danish", "Dinamarquês"],
  ["no", "Norwegian", "Norueguês"],
  ["tr", "Turkish", "Turco"],
  ["ja", "Japanese", "Japonês"],
  ["ko", "Korean", "Coreano"],
  ["zh-t", "Chinese (traditional)", "Chinês (tradicional)"],
  ["zh-s", "Chinese (simplified)", "Chinês (simplificado)"],
]);

/** The name of a game language code in the page language. */
export function gameLanguageName(code, lang) {
  const row = GAME_LANGUAGES.find(([c]) => c === code);
  if (!row) return code;
  return lang === "en" ? row[1] : row[2];
}
