// Display rules shared by every page: paths, sizes, dates and durations.

const HOME_PREFIX = /^\/Users\/[^/]+(?=\/|$)/;

/** A path inside a home folder (/Users/name/...) is shown starting with "~". */
export function homeTilde(path) {
  if (typeof path !== "string") return "";
  return path.replace(HOME_PREFIX, "~");
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"];

const localeOf = (lang) => (lang === "en" ? "en" : "pt-BR");

/** A number's text with the page language's decimal mark (1.5 in English, 1,5 in Portuguese). */
export function decimalMark(text, lang) {
  return lang === "en" ? String(text) : String(text).replace(".", ",");
}

/** A number with exactly `digits` decimals in the page language ("45.0", "45,0"). */
export function formatDecimal(value, digits, lang) {
  const n = Number(value);
  if (!Number.isFinite(n)) return "";
  return decimalMark(n.toFixed(digits), lang);
}

// The number a size shows in its unit: whole bytes; from KB up one decimal below 10 (where 10.0
// reads 10), else a whole number.
function sizeNumber(value, unit) {
  if (unit === 0 || value >= 10) return String(Math.round(value));
  const text = value.toFixed(1);
  return text === "10.0" ? "10" : text;
}

/**
 * Bytes in B, KB, MB or GB (steps of 1024); one decimal from KB up when below 10. The unit is
 * chosen after rounding, so 1023.6 KB reads 1.0 MB, not 1024 KB. Portuguese uses the decimal comma.
 */
export function formatSize(bytes, lang = "en") {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return "";
  let value = n;
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && Number(sizeNumber(value, unit)) >= 1024) {
    value /= 1024;
    unit += 1;
  }
  return `${decimalMark(sizeNumber(value, unit), lang)} ${SIZE_UNITS[unit]}`;
}

/** Unix seconds as a local date and time in the page language; "" for none. */
export function formatDate(secs, lang) {
  const n = Number(secs);
  if (!Number.isFinite(n) || n <= 0) return "";
  return new Date(n * 1000).toLocaleString(localeOf(lang), { dateStyle: "medium", timeStyle: "short" });
}

const two = (n) => String(n).padStart(2, "0");

/** h:mm:ss from one hour up, else m:ss. */
export function formatDuration(secs) {
  const n = Number(secs);
  const total = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}:${two(minutes)}:${two(seconds)}`;
  return `${minutes}:${two(seconds)}`;
}
