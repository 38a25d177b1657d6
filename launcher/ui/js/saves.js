// The saves manager in the Game view: the port's and RPCS3's slots side by side with their
// comparison, the slot, toolbar and backup actions (one at a time, asking before anything is
// replaced or deleted), the automatic-backup count and the folders.
import { el, textEl } from "./settings_form.js";
import { openDialog, saveDialog } from "./dialogs.js";
import { errorText } from "./ipc.js";
import { homeTilde } from "./format.js";
import { newestOnly } from "./timing.js";
import {
  keepValue, keepShown, sideName, otherSide, slotLines, comparison, backupLines, copyQuestion,
  OUTCOMES, EXPORT_NAME, ZIP_FILTER,
} from "./saves_rules.js";
import { setText } from "./dom_text.js";

const PILL = { same: ["saves.same", "good"], differs: ["saves.differs", "warn"] };
const FOLDER_KEYS = { port: "portDir", rpcs3: "rpcs3Dir", backups: "backupsDir" };

/** A button named by a text key; `t` gives its text now (the frame re-renders it later). */
function button(doc, key, attrs, t) {
  return textEl(doc, "button", key, { type: "button", text: t ? t(key) : undefined, ...attrs });
}

function folderButton(doc, folder) {
  return button(doc, "saves.openFolder", { id: `saves-open-${folder}`, class: "link", "data-action": "open",
    "data-folder": folder });
}

function buildMarkup(doc) {
  const column = (side, title, extra) => el(doc, "div", { class: "saves-column", "data-side": side },
    el(doc, "header", { class: "saves-column-head" }, title, extra, folderButton(doc, side)),
    el(doc, "ul", { class: "slot-list", id: `saves-${side}-list` }),
    el(doc, "p", { class: "saves-empty", id: `saves-${side}-empty`, hidden: true }));
  const userPick = el(doc, "label", { class: "saves-user", id: "saves-user-pick", hidden: true },
    textEl(doc, "span", "saves.user"), el(doc, "select", { id: "saves-user" }));
  return el(doc, "section", { class: "card saves", id: "saves" },
    el(doc, "header", { class: "saves-head" },
      textEl(doc, "h2", "saves.title", { id: "saves-title" }),
      button(doc, "saves.refresh", { id: "saves-refresh", "data-action": "refresh" })),
    textEl(doc, "p", "saves.lead", { class: "section-lead" }),
    el(doc, "div", { class: "banner banner-warn", id: "saves-busy", role: "alert", hidden: true },
      textEl(doc, "strong", "saves.busyTitle"), textEl(doc, "span", "saves.busyBody")),
    textEl(doc, "p", "saves.rpcs3Open", { class: "saves-warning", id: "saves-rpcs3-open", hidden: true }),
    el(doc, "div", { class: "actions saves-toolbar" },
      button(doc, "saves.backupAll", { id: "saves-backup-all", class: "primary", "data-action": "backupAll" }),
      button(doc, "saves.exportZip", { id: "saves-export", "data-action": "export" }),
      button(doc, "saves.importZip", { id: "saves-import", "data-action": "import" })),
    el(doc, "p", { class: "section-message", id: "saves-message", role: "status", "aria-live": "polite", hidden: true }),
    el(doc, "div", { class: "saves-columns" },
      column("port", textEl(doc, "h3", "saves.port"), null),
      column("rpcs3", el(doc, "h3", { text: "RPCS3" }), userPick)),
    el(doc, "div", { class: "saves-backups" },
      el(doc, "header", { class: "saves-column-head" }, textEl(doc, "h3", "saves.backups"), folderButton(doc, "backups")),
      el(doc, "div", { class: "saves-keep" },
        el(doc, "label", { for: "saves-keep", class: "setting-label" }, textEl(doc, "span", "saves.keep")),
        el(doc, "input", { type: "number", id: "saves-keep", min: 0, max: 100, step: 1, inputmode: "numeric" }),
        textEl(doc, "p", "saves.keepHint", { class: "setting-hint" })),
      el(doc, "ul", { class: "backup-list", id: "saves-backup-list" }),
      textEl(doc, "p", "saves.noBackups", { class: "saves-empty", id: "saves-no-backups", hidden: true })));
}

export function setupSaves(page) {
  const { doc, t, invoke, bus } = page;
  const container = doc.querySelector('[data-slot="saves"]');
  container.append(buildMarkup(doc));
  const $ = (id) => doc.getElementById(id);
  const keepField = $("saves-keep");

  let overview = null;
  let selectedUser = null;
  let busy = false;
  let said = null; // () => text, so the message follows the page language

  const lang = () => page.translator.lang;
  const gameRunning = () => Boolean((overview && overview.gameRunning) || page.run.running);
  const say = (fn) => {
    said = fn;
    const line = $("saves-message");
    setText(line, said ? said() : "");
    line.hidden = !line.textContent;
  };

  // ---- Drawing

  function slotCard(slot, side, others) {
    const lines = slotLines(slot, lang());
    const pill = comparison(slot, others);
    const id = (action) => `saves-${side}-${slot.name}-${action}`;
    const act = (action, key, extra = {}) => button(doc, key, { id: id(action), "data-action": action,
      "data-side": side, "data-slot": slot.name, ...extra }, t);
    const copyKey = side === "port" ? "saves.toRpcs3" : "saves.toPort";
    const canCopy = side === "rpcs3" || (overview.rpcs3Users || []).length > 0;
    return el(doc, "li", { class: "slot-card", "data-side": side, "data-slot": slot.name },
      slot.icon ? el(doc, "img", { class: "slot-icon", src: slot.icon, alt: "" }) : el(doc, "div", { class: "slot-icon is-empty" }),
      el(doc, "div", { class: "slot-text" },
        el(doc, "strong", { class: "slot-name", text: lines.name }),
        lines.second ? el(doc, "span", { class: "slot-second", text: lines.second }) : null,
        el(doc, "span", { class: "slot-meta", text: lines.meta }),
        pill ? el(doc, "span", { class: `pill ${PILL[pill][1]} slot-pill`, text: t(PILL[pill][0]) }) : null),
      el(doc, "div", { class: "slot-actions" },
        act("backup", "saves.backup", { "data-changes": "" }),
        canCopy ? act("copy", copyKey, { "data-changes": "" }) : null,
        act("reveal", "saves.reveal", { "data-path": slot.path }),
        act("delete", "saves.delete", { "data-changes": "", class: "danger" })));
  }

  function drawColumn(side) {
    const list = $(`saves-${side}-list`);
    const empty = $(`saves-${side}-empty`);
    const slots = (overview && overview[side]) || [];
    const others = (overview && overview[otherSide(side)]) || [];
    list.replaceChildren(...slots.map((slot) => slotCard(slot, side, others)));
    const noUsers = side === "rpcs3" && overview && (overview.rpcs3Users || []).length === 0;
    setText(empty, !overview ? "" : noUsers ? t("saves.noRpcs3") : slots.length ? "" : t("saves.none"));
    empty.hidden = !empty.textContent;
  }

  function drawUsers() {
    const users = (overview && overview.rpcs3Users) || [];
    const select = $("saves-user");
    $("saves-user-pick").hidden = users.length < 2;
    select.replaceChildren(...users.map((user) => el(doc, "option", { value: user, text: user })));
    if (overview) select.value = overview.rpcs3User;
  }

  function drawBackups() {
    const backups = (overview && overview.backups) || [];
    $("saves-backup-list").replaceChildren(...backups.map((backup) => {
      const lines = backupLines(backup, t, lang());
      const act = (action, key) => button(doc, key, { id: `saves-backup-${backup.id}-${action}`, "data-action": action,
        "data-id": backup.id, "data-when": lines.when, "data-changes": action === "restore" ? "" : undefined }, t);
      return el(doc, "li", { class: "backup-row", "data-id": backup.id },
        el(doc, "div", { class: "backup-text" },
          el(doc, "strong", { class: "backup-head", text: lines.head }),
          el(doc, "span", { class: "backup-meta", text: lines.meta })),
        el(doc, "div", { class: "slot-actions" }, act("restore", "saves.restore"), act("deleteBackup", "saves.delete")));
    }));
    $("saves-no-backups").hidden = !overview || backups.length > 0;
  }

  function drawKeep() {
    if (doc.activeElement !== keepField) keepField.value = String(keepShown(page.settings.get("saveBackupsKeep")));
  }

  /** While an action runs every button waits; while the game runs, all but backup deletion. */
  function drawLocks() {
    const running = gameRunning();
    $("saves-busy").hidden = !running;
    $("saves-rpcs3-open").hidden = !(overview && overview.rpcs3Running);
    for (const node of container.querySelectorAll("button, select")) {
      const action = node.getAttribute("data-action");
      const changes = node.hasAttribute("data-changes") || ["backupAll", "export", "import"].includes(action);
      node.disabled = busy || (running && changes);
    }
    for (const node of container.querySelectorAll("[data-action='open']")) {
      node.disabled = busy || !(overview && overview[FOLDER_KEYS[node.getAttribute("data-folder")]]);
    }
  }

  function render() {
    drawColumn("port");
    drawColumn("rpcs3");
    drawUsers();
    drawBackups();
    drawKeep();
    drawLocks();
    say(said);
  }

  // ---- Refreshing

  const ask = newestOnly(() => invoke("saves_overview", { user: selectedUser }), (answer) => apply(answer));
  function apply(answer) {
    if (!answer || typeof answer !== "object") return;
    overview = answer;
    selectedUser = answer.rpcs3User || null;
    render();
  }
  const refresh = () => ask().catch((error) => say(() => page.te(errorText(error))));

  // The Game view asks for the overview without a user: a chosen user is asked for again.
  bus.on("data:saves_overview", (answer) => {
    if (answer && selectedUser && (answer.rpcs3Users || []).includes(selectedUser) && answer.rpcs3User !== selectedUser) {
      refresh();
      return;
    }
    apply(answer);
  });

  // ---- Actions

  async function runAction(fn) {
    if (busy) return;
    busy = true;
    drawLocks();
    try {
      const outcome = await fn();
      if (outcome !== undefined) say(outcome);
    } catch (error) {
      const text = errorText(error);
      say(() => page.te(text));
    } finally {
      busy = false;
      await refresh();
      drawLocks();
    }
  }

  const sideUser = (side) => (side === "rpcs3" ? (overview && overview.rpcs3User) || "" : "");
  const slotOf = (side, name) => ((overview && overview[side]) || []).find((slot) => slot.name === name);
  const warn = (message, title) => page.confirm({ message, title, kind: "warning" });

  const ACTIONS = {
    refresh: () => refresh(),
    open: (node) => {
      const path = overview && overview[FOLDER_KEYS[node.getAttribute("data-folder")]];
      if (path) page.quietly(invoke("reveal", { path }));
    },
    reveal: (node) => page.quietly(invoke("reveal", { path: node.getAttribute("data-path") })),
    backup: (node) => runAction(async () => {
      const side = node.getAttribute("data-side");
      const answer = await invoke("saves_backup", { side, user: sideUser(side), slot: node.getAttribute("data-slot") });
      return () => OUTCOMES.backup(answer, t);
    }),
    copy: (node) => runAction(async () => {
      const from = node.getAttribute("data-side");
      const to = otherSide(from);
      const slot = slotOf(from, node.getAttribute("data-slot"));
      if (!slot || !(await warn(copyQuestion(slot, to, overview[to], t), t("saves.copy")))) return undefined;
      const answer = await invoke("saves_copy", { from, to, user: (overview && overview.rpcs3User) || "", slot: slot.name });
      return () => OUTCOMES.copy(answer, t);
    }),
    delete: (node) => runAction(async () => {
      const side = node.getAttribute("data-side");
      const slot = node.getAttribute("data-slot");
      if (!(await warn(t("saves.deleteAsk", { name: slot }), t("saves.delete")))) return undefined;
      const answer = await invoke("saves_delete_slot", { side, user: sideUser(side), slot });
      return () => OUTCOMES.deleteSlot(answer, t);
    }),
    backupAll: () => runAction(async () => {
      const answer = await invoke("saves_backup", { side: "port", user: "", slot: null });
      return () => OUTCOMES.backupAll(answer, t);
    }),
    export: () => runAction(async () => {
      const dest = await saveDialog({ title: t("saves.exportZip"), defaultPath: EXPORT_NAME, filters: ZIP_FILTER });
      if (!dest) return undefined;
      const path = await invoke("saves_export_zip", { slots: null, dest });
      return () => OUTCOMES.exported(homeTilde(path), t);
    }),
    import: () => runAction(async () => {
      const path = await openDialog({ title: t("saves.importZip"), filters: ZIP_FILTER });
      if (!path || !(await warn(t("saves.importAsk"), t("saves.importZip")))) return undefined;
      const answer = await invoke("saves_import_zip", { path });
      return () => OUTCOMES.imported(answer, t);
    }),
    restore: (node) => runAction(async () => {
      if (!(await warn(t("saves.restoreAsk", { when: node.getAttribute("data-when") }), t("saves.restore")))) return undefined;
      const answer = await invoke("saves_restore", { id: node.getAttribute("data-id"), slot: null });
      return () => OUTCOMES.restored(answer, t);
    }),
    deleteBackup: (node) => runAction(async () => {
      if (!(await warn(t("saves.deleteBackupAsk", { when: node.getAttribute("data-when") }), t("saves.delete")))) return undefined;
      await invoke("saves_delete_backup", { id: node.getAttribute("data-id") });
      return null;
    }),
  };

  container.addEventListener("click", (event) => {
    const node = event.target.closest && event.target.closest("[data-action]");
    if (!node || node.disabled || !container.contains(node)) return;
    const action = ACTIONS[node.getAttribute("data-action")];
    if (action) action(node);
  });

  $("saves-user").addEventListener("change", (event) => {
    selectedUser = event.target.value || null;
    refresh();
  });

  keepField.addEventListener("change", () => {
    const value = keepValue(keepField.value);
    keepField.value = String(value);
    page.settings.set("saveBackupsKeep", value);
  });

  // ---- Outside changes

  let wasRunning = false;
  bus.on("status", (status) => {
    const running = Boolean(status && status.gameRunning);
    if (running !== wasRunning && overview && page.nav.current === "game") refresh();
    wasRunning = running;
    drawLocks();
  });
  bus.on("lang", render);
  page.settings.onChange((key) => {
    if (key === "saveBackupsKeep") drawKeep();
  });
  bus.on("settings-replaced", drawKeep);
  render();
}
