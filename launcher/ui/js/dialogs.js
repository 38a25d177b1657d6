// Confirmation and file dialogs. In the launcher window they are the system's dialogs
// (commands dialog_message, dialog_open, dialog_save); in a browser they fall back to
// window.confirm and window.prompt (a path), which browser tests can answer.
import { invoke, transport } from "./ipc.js";

/**
 * Asks a question; true only when the OK button was chosen. The buttons read okLabel and
 * cancelLabel, else yesLabel and noLabel: the page's own "Yes" and "No" in its language
 * (page.confirm passes them), else the English words.
 *   { message, title, kind: "info" | "warning", okLabel, cancelLabel, yesLabel, noLabel }
 */
export async function confirmDialog({
  message, title = "", kind = "info", okLabel, cancelLabel, yesLabel = "Yes", noLabel = "No",
}) {
  const ok = okLabel || yesLabel;
  const cancel = cancelLabel || noLabel;
  if (transport() !== "window") return window.confirm(message);
  const chosen = await invoke("dialog_message", { message, title, kind, okLabel: ok, cancelLabel: cancel });
  return chosen === true;
}

function promptPath(title, defaultPath) {
  const answer = window.prompt(title || "", defaultPath || "");
  const path = answer === null ? "" : answer.trim();
  return path === "" ? null : path;
}

/**
 * Chooses a file or a folder; null when dismissed.
 *   { title, directory, defaultPath, filters: [{ name, extensions: ["png"] }] }
 */
export async function openDialog({ title = "", directory = false, defaultPath = "", filters = [] } = {}) {
  if (transport() !== "window") return promptPath(title, defaultPath);
  const path = await invoke("dialog_open", { title, directory, defaultPath, filters });
  return typeof path === "string" && path !== "" ? path : null;
}

/**
 * Chooses where to save; null when dismissed.
 *   { title, defaultPath (a file name or a full path), filters }
 */
export async function saveDialog({ title = "", defaultPath = "", filters = [] } = {}) {
  if (transport() !== "window") return promptPath(title, defaultPath);
  const path = await invoke("dialog_save", { title, defaultPath, filters });
  return typeof path === "string" && path !== "" ? path : null;
}
