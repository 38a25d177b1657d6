// What the saves manager shows, as plain values: card lines, comparison pills, backup rows, the
// outcome messages and the keep field's number. No DOM here.
import { formatDate, formatSize } from "./format.js";

export const KEEP_DEFAULT = 10;
export const KEEP_MAX = 100;
export const EXPORT_NAME = "ember-crown-saves.zip";
export const ZIP_FILTER = Object.freeze([{ name: "ZIP", extensions: ["zip"] }]);

const SIDE_NAME = { port: "saves.port", rpcs3: null };
const RPCS3 = "RPCS3";

/** The keep field's text (or number) as the setting: rounded, clamped to 0..100, else 0. */
export function keepValue(input) {
  const text = typeof input === "string" ? input.trim() : input;
  if (text === "" || text === null || text === undefined) return 0;
  const n = Number(text);
  if (!Number.isFinite(n)) return 0;
  return Math.min(KEEP_MAX, Math.max(0, Math.round(n)));
}

/** What the keep field shows for the stored setting (10 when unset). */
export function keepShown(stored) {
  return stored === undefined || stored === null || stored === "" ? KEEP_DEFAULT : keepValue(stored);
}

/** "This port" or "RPCS3" in the page language. */
export function sideName(side, t) {
  return SIDE_NAME[side] ? t(SIDE_NAME[side]) : RPCS3;
}

export const otherSide = (side) => (side === "port" ? "rpcs3" : "port");

/**
 * A slot card's lines: its name (subtitle, else title, else folder name), for the profile slot
 * the title as a second line when it adds something, then folder · size · date ("?" without
 * a time).
 */
export function slotLines(slot, lang) {
  const name = slot.subtitle || slot.title || slot.name;
  const second = slot.kind === "profile" && slot.title && slot.title !== name ? slot.title : "";
  const when = formatDate(slot.modified, lang) || "?";
  return { name, second, meta: [slot.name, formatSize(slot.bytes, lang), when].join(" · ") };
}

/** The comparison with the other side's slot of the same name: "same", "differs" or none. */
export function comparison(slot, others) {
  const twin = (others || []).find((other) => other.name === slot.name);
  if (!twin) return null;
  return twin.hash === slot.hash ? "same" : "differs";
}

const REASON_KEYS = {
  auto: "saves.reason.auto",
  manual: "saves.reason.manual",
  "before-restore": "saves.reason.restore",
  "before-copy": "saves.reason.copy",
  "before-import": "saves.reason.import",
  "before-delete": "saves.reason.delete",
};

export function reasonKey(reason) {
  return REASON_KEYS[reason] || "saves.reason.manual";
}

/** A backup's two lines: "date · side" and "reason · slots · size". */
export function backupLines(backup, t, lang) {
  const when = formatDate(backup.created, lang) || "?";
  const where = backup.side === "rpcs3" ? [RPCS3, backup.user].filter(Boolean).join(" ") : t("saves.port");
  const titles = backup.titles || {};
  const slots = (backup.slots || []).map((name) => titles[name] || name).join(", ");
  return {
    when,
    head: `${when} · ${where}`,
    meta: [t(reasonKey(backup.reason)), slots, formatSize(backup.bytes, lang)].filter(Boolean).join(" · "),
  };
}

/** Texts joined by one space, empty ones left out. */
export const joined = (...parts) => parts.filter(Boolean).join(" ");

/** "Backup {id}." when a backup was made first, else "". */
export const backupNote = (id, t) => (id ? t("saves.backedUp", { id }) : "");

/** The message after each action, from its answer. */
export const OUTCOMES = Object.freeze({
  backup: (answer, t) => backupNote(answer && answer.id, t),
  backupAll: (answer, t) => (answer && answer.id ? backupNote(answer.id, t) : t("saves.none")),
  copy: (answer, t) => joined(t("saves.copied"), backupNote(answer && answer.backup, t)),
  deleteSlot: (answer, t) => t("saves.deleted", { id: answer && answer.id }),
  exported: (path, t) => t("saves.exported", { path }),
  imported: (answer, t) => joined(t("saves.imported", { n: ((answer && answer.slots) || []).length }),
    backupNote(answer && answer.backup, t)),
  restored: (answer, t) => joined(t("saves.restored"), backupNote(answer && answer.backup, t)),
});

/** The copy question: replace when the other side has that slot, else a plain copy. */
export function copyQuestion(slot, to, others, t) {
  const replaces = (others || []).some((other) => other.name === slot.name);
  return t(replaces ? "saves.copyReplaceAsk" : "saves.copyAsk", { name: slot.name, to: sideName(to, t) });
}
