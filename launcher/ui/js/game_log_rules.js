// The game log tab's rules: which lines show, how each is coloured, when the view needs a
// redraw, and the line under it. No DOM here.
import { formatSize, formatDate } from "./format.js";

export const READ_BYTES = 524288;
export const SHOWN_LINES = 4000;
export const FOLLOW_MS = 2000;
export const STICK_PX = 30;

const ERROR = /\b(?:error|fail|failed|failure|fatal|abort|aborted|panic|exception|crash|crashed|assert|assertion)\b/i;
const WARNING = /\b(?:warn|warning|stub|unimplemented|missing)\b/i;

/** "error", "warning" or "": the error words are tried first. */
export function lineKind(line) {
  if (ERROR.test(line)) return "error";
  if (WARNING.test(line)) return "warning";
  return "";
}

/** The text's lines; a trailing empty line (the file's last line feed) is dropped. */
export function splitLines(text) {
  if (typeof text !== "string" || text === "") return [];
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/**
 * The lines to show, last `limit` of those that pass the filter (a case-insensitive
 * substring) and, with errorsOnly, only warnings and errors: [{ text, kind }].
 */
export function shownLines(lines, { filter = "", errorsOnly = false } = {}, limit = SHOWN_LINES) {
  const needle = filter.trim().toLowerCase();
  const out = [];
  // From the end, so a long log stops being scanned once the view is full.
  for (let i = lines.length - 1; i >= 0 && out.length < limit; i -= 1) {
    const text = lines[i];
    if (needle && !text.toLowerCase().includes(needle)) continue;
    const kind = lineKind(text);
    if (errorsOnly && !kind) continue;
    out.push({ text, kind });
  }
  return out.reverse();
}

/** Consecutive lines of one kind, joined: a few nodes to draw instead of one per line. */
export function runsOf(shown) {
  const runs = [];
  for (const { text, kind } of shown) {
    const last = runs[runs.length - 1];
    if (last && last.kind === kind) last.lines.push(text);
    else runs.push({ kind, lines: [text] });
  }
  return runs.map(({ kind, lines }) => ({ kind, text: lines.join("\n") }));
}

/** Whether a new answer differs from the one drawn: its path, size or modification time. */
export function logChanged(drawn, answer) {
  if (!drawn) return true;
  return drawn.path !== answer.path || drawn.size !== answer.size || drawn.modified !== answer.modified
    || drawn.exists !== answer.exists;
}

/** "{n} lines shown · {size} · updated {date}." and, when cut, "Only the last 512 KB …". */
export function metaText(answer, count, t, lang) {
  const meta = t("log.meta", { n: count, size: formatSize(answer.size, lang), date: formatDate(answer.modified, lang) || "?" });
  return answer.truncated ? `${meta} ${t("log.truncated", { size: formatSize(READ_BYTES, lang) })}` : meta;
}
