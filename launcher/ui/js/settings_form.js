// Builds the markup of settings sections from their description (settings_layout.js) and keeps
// what it shows in step with the settings: slider values, dependent-disable rules, option
// lists. Controls carry data-setting, so bind.js does the reading and writing.
import { formatValue } from "./setting_formats.js";
import { disabledControls, RULED_CONTROLS } from "./setting_rules.js";
import { setText } from "./dom_text.js";

/** Creates an element with attributes ({ class, text, ...attrs }) and children. */
export function el(doc, tag, attrs = {}, ...children) {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") node.className = value;
    else if (name === "text") node.textContent = value;
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

/** An element whose text is the text key `key` (rendered by the frame in the page language). */
export function textEl(doc, tag, key, attrs = {}) {
  return el(doc, tag, { ...attrs, "data-i18n": key });
}

function optionEl(doc, option) {
  return option.key
    ? el(doc, "option", { value: option.value, "data-i18n": option.key })
    : el(doc, "option", { value: option.value, text: option.text });
}

function control(doc, row, id) {
  const common = { id, "data-setting": row.key };
  switch (row.kind) {
    case "switch":
      return el(doc, "input", { ...common, type: "checkbox", role: "switch", class: "switch" });
    case "select":
      return el(doc, "select", { ...common, "data-type": row.number ? "number" : undefined,
        "data-list": row.list }, row.options.map((option) => optionEl(doc, option)));
    case "slider":
      return [
        el(doc, "input", { ...common, type: "range", min: row.min, max: row.max, step: row.step, "data-centre": row.centre }),
        el(doc, "output", { class: "setting-value", for: id, "data-value-of": row.key, "data-format": row.format }),
      ];
    case "text":
      return [
        el(doc, "input", { ...common, type: "text", spellcheck: "false", autocomplete: "off", class: "path-field" }),
        row.pick
          ? el(doc, "button", { type: "button", "data-pick": row.key, "data-rule": row.pick.rule, "data-i18n": "ui.pick" })
          : null,
      ];
    case "textarea":
      return el(doc, "textarea", { ...common, rows: 5, spellcheck: "false", autocomplete: "off" });
    case "color":
      return el(doc, "input", { ...common, type: "color" });
    default:
      return null;
  }
}

/** One row: its label and hint on the left (above, for wide rows), its control on the right. */
function rowEl(doc, row, idPrefix) {
  const id = `${idPrefix}-${row.key}`;
  const wide = row.kind === "textarea" || row.kind === "text" || (row.kind === "slot" && row.wide);
  const forId = row.kind === "slot" ? row.controlId : id;
  const label = row.label || row.labelText
    ? el(doc, forId ? "label" : "span", { class: "setting-label", for: forId },
      row.label ? textEl(doc, "span", row.label) : el(doc, "span", { text: row.labelText }),
      row.tag ? textEl(doc, "span", row.tag, { class: "chip chip-tag" }) : null)
    : null;
  const hint = row.hint ? textEl(doc, "p", row.hint, { class: "setting-hint", "data-mac-only": row.winHint ? true : undefined }) : null;
  // Shown once the status says the system is Windows.
  const winHint = row.winHint ? textEl(doc, "p", row.winHint, { class: "setting-hint off-platform", "data-win-only": true }) : null;
  const text = label || hint ? el(doc, "div", { class: "setting-text" }, label, hint, winHint) : null;
  return el(doc, "div", {
    class: `setting-row setting-${row.kind}${wide ? " wide" : ""}`,
    "data-row": row.key,
    "data-mac-only": row.macOnly,
    "data-feature": row.feature,
  }, text, el(doc, "div", { class: "setting-control" }, control(doc, row, id)));
}

/** The markup of a list of sections. */
export function buildSections(doc, sections, idPrefix) {
  const fragment = doc.createDocumentFragment();
  for (const section of sections) {
    fragment.append(el(doc, "section", {
      class: "settings-section card",
      "data-section": section.id,
      "data-feature": section.feature,
    },
    section.title ? textEl(doc, "h2", section.title, { id: `${idPrefix}-${section.id}-title` }) : null,
    section.lead ? textEl(doc, "p", section.lead, { class: "section-lead" }) : null,
    section.rows.map((row) => rowEl(doc, row, `${idPrefix}-${section.id}`))));
  }
  return fragment;
}

/** The element where a slot row's own control goes. */
export function slotControl(root, name) {
  return root.querySelector(`[data-row="${name}"] .setting-control`);
}

/** Where a value sits along a slider's track, in per cent. */
function trackShare(slider, value) {
  const min = Number(slider.min);
  const span = Number(slider.max) - min;
  const share = span > 0 ? (Number(value) - min) / span : 0;
  return `${(Math.min(1, Math.max(0, share)) * 100).toFixed(1)}%`;
}

/**
 * Shows every slider's value beside it, formatted for the page language, and fills its
 * track from its start (or its neutral centre) to the value: the CSS variables --from, --to.
 */
export function renderValues(root, settings, lang, t) {
  for (const output of root.querySelectorAll("output[data-value-of]")) {
    const value = settings[output.getAttribute("data-value-of")];
    setText(output, formatValue(output.getAttribute("data-format"), value, lang, t));
    const slider = root.querySelector(`input[type="range"][id="${output.getAttribute("for")}"]`);
    if (!slider) continue;
    const centre = slider.hasAttribute("data-centre") ? Number(slider.getAttribute("data-centre")) : Number(slider.min);
    const [low, high] = Number(value) < centre ? [value, centre] : [centre, value];
    slider.style.setProperty("--from", trackShare(slider, low));
    slider.style.setProperty("--to", trackShare(slider, high));
  }
}

/** Disables the controls the settings rule out (data-setting or data-rule names them). */
export function applyRules(root, settings) {
  const disabled = disabledControls(settings);
  for (const id of RULED_CONTROLS) {
    const off = disabled.has(id);
    for (const node of root.querySelectorAll(`[data-setting="${id}"], [data-rule="${id}"]`)) {
      node.disabled = off;
      const row = node.closest(".setting-row");
      if (row && node.hasAttribute("data-setting")) row.classList.toggle("is-disabled", off);
    }
  }
}

/**
 * Replaces the listed options of a select (those after its fixed ones) with `names`; a
 * stored value that is not among them is kept as "{name} (not connected)".
 */
export function fillListOptions(select, names, stored, missingKey, t) {
  for (const option of select.querySelectorAll("option[data-listed]")) option.remove();
  const list = Array.isArray(names) ? names.filter((name) => typeof name === "string") : [];
  const doc = select.ownerDocument;
  for (const name of list) {
    if (select.querySelector(`option[value="${CSS.escape(name)}"]:not([data-listed])`)) continue;
    select.append(el(doc, "option", { value: name, text: name, "data-listed": true }));
  }
  const value = typeof stored === "string" ? stored : "";
  if (value !== "" && !list.includes(value)) {
    const vars = JSON.stringify({ name: value });
    select.append(el(doc, "option", { value, "data-listed": true, "data-i18n": missingKey, "data-i18n-vars": vars,
      text: t(missingKey, { name: value }) }));
  }
  select.value = value;
}
