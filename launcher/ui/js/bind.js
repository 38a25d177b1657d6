// Binds form controls to settings keys. A control names its key in data-setting; a select
// or input whose value is a number carries data-type="number". Checkboxes hold booleans.
// Text fields write on every keystroke and are trimmed when they lose focus.

function readValue(el) {
  if (el.type === "checkbox") return el.checked;
  if (el.getAttribute("data-type") === "number" || el.type === "range" || el.type === "number") {
    const n = Number(el.value);
    return Number.isFinite(n) ? n : 0;
  }
  return el.value;
}

/** Shows `value` in `el`; a select without that option shows its first one. */
export function fillControl(el, value) {
  if (el.type === "checkbox") {
    el.checked = Boolean(value);
    return;
  }
  const text = value === undefined || value === null ? "" : String(value);
  if (el.tagName === "SELECT") {
    const has = Array.from(el.options).some((option) => option.value === text);
    el.value = has ? text : el.options.length ? el.options[0].value : "";
    return;
  }
  if (el.ownerDocument.activeElement !== el || el.type === "range") el.value = text;
}

export function fillControls(root, settings) {
  for (const el of root.querySelectorAll("[data-setting]")) {
    fillControl(el, settings[el.getAttribute("data-setting")]);
  }
}

/**
 * Wires every [data-setting] control under root to the store. `followUps` maps a key to a
 * function run after that change has been saved (for example a status refresh).
 */
export function bindControls(root, store, followUps = {}) {
  const write = (el, value) => {
    const key = el.getAttribute("data-setting");
    store.set(key, value, followUps[key]);
    for (const other of root.querySelectorAll(`[data-setting="${CSS.escape(key)}"]`)) {
      if (other !== el) fillControl(other, value);
    }
  };
  root.addEventListener("change", (event) => {
    const el = event.target.closest && event.target.closest("[data-setting]");
    if (!el) return;
    const value = readValue(el);
    write(el, typeof value === "string" && el.tagName !== "SELECT" ? value.trim() : value);
    if (typeof value === "string" && el.tagName !== "SELECT") el.value = value.trim();
  });
  root.addEventListener("input", (event) => {
    const el = event.target.closest && event.target.closest("[data-setting]");
    if (!el || el.tagName === "SELECT" || el.type === "checkbox") return;
    write(el, readValue(el));
  });
  fillControls(root, store.all());
}
