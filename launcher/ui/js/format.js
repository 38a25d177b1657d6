// Display rules shared by every page: paths, sizes, dates and durations.

const HOME_PREFIX = /^\/Users\/[^/]+(?=\/|$)/;

/** A path inside a home folder (/Users/name/...) is shown starting with "~". */
export function homeTilde(path) {
  if (typeof path !== "string") return "";
  return path.replace(HOME_PREFIX, "~");
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"];

/** Bytes in B, KB, MB or GB (steps of 1024); one decimal from KB up when below 10. */
export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return "";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  let text = value < 10 ? value.toFixed(1) : String(Math.round(value));
  if (text === "10.0") text = "10";
  return `${text} ${SIZE_UNITS[unit]}`;
}

/** Unix seconds as a local date and time in the page language; "" for none. */
export function formatDate(secs, lang) {
  const n = Number(secs);
  if (!Number.isFinite(n) || n <= 0) return "";
  const locale = lang === "en" ? "en" : "pt-BR";
  return new Date(n * 1000).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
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
