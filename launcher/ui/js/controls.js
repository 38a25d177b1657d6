// The Controls view: the table of PS3 controls against keyboard keys, mouse buttons and
// controller buttons; binding by pressing the input; the live test of held inputs; the
// controller test; the input settings. Every change of a binding writes the controls file.
import {
  DEVICES, PS3_CONTROLS, PAD_INPUTS, PAD_BUTTONS, controlLabel, keyNameOf, mouseButtonName, wheelName,
  heldPadButtons, normaliseBindings, inputLabel, bindInput, unbindControl, rowsDriven, stickDot,
} from "./input_bindings.js";
import { CONTROLS_INPUT, rowsOf } from "./settings_layout.js";
import { buildSections, renderValues, applyRules, el, textEl } from "./settings_form.js";
import { fillControls } from "./bind.js";
import { homeTilde } from "./format.js";
import { errorText } from "./ipc.js";
import { setText } from "./dom_text.js";

const PRESS_TEXT = { keyboard: "controls.pressKey", mouseButtons: "controls.pressMouse", controller: "controls.pressPad" };
const COLUMN_TEXT = { keyboard: "controls.keyboard", mouseButtons: "controls.mouseCol", controller: "controls.controller" };

function isTextField(node) {
  if (!node) return false;
  if (node.tagName === "TEXTAREA" || node.isContentEditable) return true;
  return node.tagName === "INPUT" && !["checkbox", "radio", "range", "color", "button"].includes(node.type);
}

/**
 * Whether a bound key pressed on this view is kept from the page (so that it does not
 * scroll). Tab still moves the focus and Return or Space still work a focused control, and
 * form fields keep their keys: Tab, Space and Return are bound by default, and the view must
 * stay usable from the keyboard.
 */
function holdBack(event, focused) {
  if (event.code === "Tab" || isTextField(focused)) return false;
  const interactive = focused && ["BUTTON", "SELECT", "INPUT", "A", "SUMMARY"].includes(focused.tagName);
  if (interactive && ["Enter", "NumpadEnter", "Space"].includes(event.code)) return false;
  if (focused && (focused.tagName === "SELECT" || (focused.tagName === "INPUT" && focused.type === "range"))) return false;
  return true;
}

function buildTable(doc) {
  // The first column's head names it for screen readers; the row labels show what it holds.
  const head = el(doc, "tr", {}, el(doc, "th", { scope: "col", class: "control-col" },
    textEl(doc, "span", "controls.ps3Col", { class: "sr-only" })),
    DEVICES.map((device) => textEl(doc, "th", COLUMN_TEXT[device], { scope: "col", class: `col-${device}` })));
  const rows = PS3_CONTROLS.map(({ id }) => el(doc, "tr", { "data-control": id },
    el(doc, "th", { scope: "row", class: "control-name", "data-label-of": id }),
    DEVICES.map((device) => el(doc, "td", { "data-device": device },
      el(doc, "div", { class: "bind-cell" },
        el(doc, "button", { type: "button", class: "bind-btn", "data-device": device, "data-control": id }),
        el(doc, "button", { type: "button", class: "unbind", "data-unbind": "", "data-device": device,
          "data-control": id, "data-i18n-title": "controls.unbind", text: "×" }))))));
  return el(doc, "table", { class: "bindings-table", id: "controls-table" },
    el(doc, "thead", {}, head), el(doc, "tbody", {}, rows));
}

function buildBindingsSection(doc) {
  return el(doc, "section", { class: "card settings-section controls-bindings", id: "controls-bindings", "data-feature": "PS3_INPUT_MAP" },
    textEl(doc, "h2", "controls.bindings"),
    textEl(doc, "p", "controls.testHint", { class: "section-lead" }),
    el(doc, "div", { class: "file-line" },
      el(doc, "span", { class: "path-text", id: "controls-path" }),
      textEl(doc, "span", "controls.noFile", { class: "pill warn", id: "controls-nofile" }),
      el(doc, "span", { class: "spacer" }),
      textEl(doc, "button", "controls.open", { type: "button", id: "controls-show" }),
      textEl(doc, "button", "controls.reset", { type: "button", id: "controls-reset" })),
    el(doc, "p", { class: "section-message", id: "controls-message", role: "status", "aria-live": "polite" }),
    buildTable(doc));
}

function buildPadSection(doc) {
  const stick = (id, key) => el(doc, "figure", { class: "stick" },
    el(doc, "div", { class: "stick-box" }, el(doc, "span", { class: "stick-dot", id })),
    textEl(doc, "figcaption", key));
  return el(doc, "section", { class: "card settings-section pad-test", id: "controls-pad" },
    textEl(doc, "h2", "controls.test"),
    textEl(doc, "p", "controls.padTestHint", { class: "section-lead" }),
    el(doc, "p", { class: "pad-status", id: "controls-pad-status", role: "status" }),
    el(doc, "div", { class: "pad-view" },
      stick("controls-ls-dot", "controls.leftStick"),
      stick("controls-rs-dot", "controls.rightStick"),
      el(doc, "ul", { class: "pad-buttons", id: "controls-pad-buttons" },
        PAD_BUTTONS.map((name) => el(doc, "li", { "data-pad-button": name })))));
}

function buildNotes(doc) {
  return el(doc, "section", { class: "card settings-section notes", id: "controls-notes" },
    textEl(doc, "h2", "controls.notesTitle"),
    textEl(doc, "p", "controls.notes"),
    textEl(doc, "p", "controls.pairing"));
}

export function setupControls(page) {
  const { doc, t, bus, invoke } = page;
  const win = doc.defaultView;
  const slot = doc.querySelector('[data-slot="controls"]');
  slot.classList.add("settings-page", "controls-page");
  const bindingsSection = buildBindingsSection(doc);
  slot.append(bindingsSection, buildPadSection(doc), buildSections(doc, CONTROLS_INPUT, "controls"), buildNotes(doc));
  for (const row of rowsOf(CONTROLS_INPUT)) {
    if (row.followUp === "inputMap") page.settings.afterSave(row.key, () => page.fetch("get_input_map"));
  }
  const $ = (id) => doc.getElementById(id);
  const table = $("controls-table");
  const messageLine = $("controls-message");

  const map = { path: "", exists: false, bindings: normaliseBindings(null), loaded: false };
  const held = { keyboard: new Set(), mouseButtons: new Set(), controller: new Set() };
  let capture = null; // { device, control, button, cell, padHeld: Set of "pad:name", picker }
  let said = null;
  let swallowing = false; // the click and context menu that follow a mouse binding are not the page's
  let saving = Promise.resolve();
  let pendingSaves = 0; // while a save is on its way, a controls file read earlier is stale
  let polling = false;
  const viewShown = () => page.nav.current === "controls";

  const say = (text) => {
    said = text === "" || text === null ? null : typeof text === "function" ? text : () => text;
    setText(messageLine, said ? said() : "");
    messageLine.hidden = !said;
  };

  // ---- Rendering

  function renderCell(button) {
    const device = button.getAttribute("data-device");
    const control = button.getAttribute("data-control");
    if (capture && capture.button === button) {
      setText(button, t(PRESS_TEXT[device]));
      return;
    }
    const inputs = map.bindings[device][control] || [];
    setText(button, inputs.length ? inputs.map((name) => inputLabel(device, name, t)).join(" / ") : "—");
    button.title = inputs.join(", ");
    button.classList.toggle("is-empty", inputs.length === 0);
    const unbind = button.parentElement.querySelector("[data-unbind]");
    unbind.disabled = inputs.length === 0;
  }

  function renderTable() {
    for (const th of table.querySelectorAll("[data-label-of]")) setText(th, controlLabel(th.getAttribute("data-label-of"), t));
    for (const button of table.querySelectorAll(".bind-btn")) renderCell(button);
    for (const unbind of table.querySelectorAll("[data-unbind]")) {
      unbind.setAttribute("aria-label", `${t("controls.unbind")} ${controlLabel(unbind.getAttribute("data-control"), t)}`);
    }
    setText($("controls-path"), homeTilde(map.path));
    $("controls-path").title = map.path;
    $("controls-nofile").hidden = !map.loaded || map.exists;
    $("controls-show").disabled = !map.path;
    renderHeld();
  }

  function renderHeld() {
    const rows = rowsDriven(map.bindings, held);
    for (const tr of table.querySelectorAll("tbody tr")) tr.classList.toggle("held", rows.has(tr.getAttribute("data-control")));
  }

  function renderSettings() {
    renderValues(slot, page.settings.all(), page.translator.lang, t);
    applyRules(slot, page.settings.all());
  }

  // ---- Saving

  function save() {
    const bindings = structuredClone(map.bindings);
    pendingSaves += 1;
    saving = saving.then(async () => {
      try {
        map.path = await invoke("save_input_map", { bindings });
        map.exists = true;
        renderTable();
        page.shell.flashSaved();
      } catch (error) {
        const text = errorText(error);
        say(() => page.te(text));
      } finally {
        pendingSaves -= 1;
      }
    });
    return saving;
  }

  function bindTo(device, control, input) {
    const { bindings, from } = bindInput(map.bindings, device, control, input);
    map.bindings = bindings;
    say(from.length ? () => t("controls.moved", {
      input: inputLabel(device, input, t),
      from: from.map((id) => controlLabel(id, t)).join(", "),
    }) : null);
    stopCapture();
    renderTable();
    return save();
  }

  // ---- Capture

  function stopCapture() {
    if (!capture) return;
    const { button, picker } = capture;
    capture = null;
    button.classList.remove("capturing");
    button.removeAttribute("aria-pressed");
    if (picker) picker.remove();
    renderCell(button);
  }

  function cancelCapture() {
    if (!capture) return;
    stopCapture();
    say(null);
  }

  function padPicker(device, control) {
    const picker = el(doc, "select", { class: "pad-pick", "aria-label": t("controls.pickPad") },
      el(doc, "option", { value: "", text: t("controls.pickPad") }),
      PAD_INPUTS.map(([name]) => el(doc, "option", { value: name, text: inputLabel("controller", name, t) })));
    picker.addEventListener("change", () => {
      if (picker.value) bindTo(device, control, picker.value);
    });
    return picker;
  }

  function startCapture(button) {
    cancelCapture();
    const device = button.getAttribute("data-device");
    const control = button.getAttribute("data-control");
    capture = { device, control, button, cell: button.closest("td"), padHeld: new Set(), picker: null };
    for (const [index, pad] of connectedPads().entries()) {
      for (const name of heldPadButtons(pad)) capture.padHeld.add(`${index}:${name}`);
    }
    button.classList.add("capturing");
    button.setAttribute("aria-pressed", "true");
    if (device === "controller") {
      capture.picker = padPicker(device, control);
      button.parentElement.append(capture.picker);
    }
    renderCell(button);
    say(() => t("controls.captureHint"));
  }

  // ---- Gamepads

  const haveGamepadApi = () => typeof win.navigator.getGamepads === "function";
  function connectedPads() {
    if (!haveGamepadApi()) return [];
    let pads = [];
    try {
      pads = Array.from(win.navigator.getGamepads() || []);
    } catch {
      pads = [];
    }
    return pads.filter((pad) => pad && pad.connected !== false);
  }

  function renderPad(pads) {
    const status = $("controls-pad-status");
    if (!haveGamepadApi()) setText(status, t("controls.noApi"));
    else if (pads.length) setText(status, t("controls.connected", { name: pads[0].id }));
    else setText(status, t("controls.noPad"));
    const axes = (pads[0] && pads[0].axes) || [];
    const place = (dot, x, y) => {
      const { left, top } = stickDot(x, y);
      dot.style.left = `${left}%`;
      dot.style.top = `${top}%`;
    };
    place($("controls-ls-dot"), axes[0], axes[1]);
    place($("controls-rs-dot"), axes[2], axes[3]);
    const first = pads[0] ? heldPadButtons(pads[0]) : new Set();
    for (const li of $("controls-pad-buttons").children) {
      const name = li.getAttribute("data-pad-button");
      li.classList.toggle("held", first.has(name));
      const label = inputLabel("controller", name, t);
      setText(li, label);
    }
  }

  function pollPads() {
    const pads = connectedPads();
    const down = new Set();
    const fresh = [];
    for (const [index, pad] of pads.entries()) {
      for (const name of heldPadButtons(pad)) {
        down.add(name);
        fresh.push(`${index}:${name}`);
      }
    }
    if (capture && capture.device === "controller") {
      // A button held when the capture began counts only once it has been let go.
      for (const key of [...capture.padHeld]) if (!fresh.includes(key)) capture.padHeld.delete(key);
      const pressed = fresh.find((key) => !capture.padHeld.has(key));
      if (pressed) bindTo(capture.device, capture.control, pressed.slice(pressed.indexOf(":") + 1));
    }
    const changed = down.size !== held.controller.size || [...down].some((name) => !held.controller.has(name));
    held.controller = down;
    if (changed) renderHeld();
    renderPad(pads);
  }

  function startPolling() {
    if (polling || !viewShown()) return;
    polling = true;
    const frame = () => {
      if (!polling) return;
      pollPads();
      win.requestAnimationFrame(frame);
    };
    win.requestAnimationFrame(frame);
  }

  function stopPolling() {
    polling = false;
  }

  // ---- Listeners (the key listener goes first: it sees keys before anything else)

  win.addEventListener("keydown", (event) => {
    const name = keyNameOf(event.code);
    if (name && !event.repeat && viewShown()) {
      held.keyboard.add(name);
      renderHeld();
    }
    if (!capture) {
      if (viewShown() && name && !event.metaKey && Object.values(map.bindings.keyboard).some((list) => list.includes(name)) &&
          holdBack(event, doc.activeElement)) {
        event.preventDefault();
      }
      return;
    }
    if (event.metaKey) return; // Command belongs to the window
    if (event.code === "Escape") {
      event.preventDefault();
      event.stopImmediatePropagation();
      cancelCapture();
      return;
    }
    if (capture.device !== "keyboard") return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.repeat) return;
    if (name) bindTo("keyboard", capture.control, name);
    else say(() => t("controls.notBindable", { key: event.code || event.key }));
  }, true);

  win.addEventListener("keyup", (event) => {
    const name = keyNameOf(event.code);
    if (name && held.keyboard.delete(name)) renderHeld();
  }, true);

  win.addEventListener("blur", () => {
    held.keyboard.clear();
    held.mouseButtons.clear();
    renderHeld();
  });

  win.addEventListener("mousedown", (event) => {
    if (capture && capture.device === "mouseButtons") {
      const name = mouseButtonName(event.button);
      if (!name) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      swallowing = true;
      bindTo("mouseButtons", capture.control, name);
      return;
    }
    if (capture && !capture.cell.contains(event.target)) cancelCapture();
    if (viewShown() && bindingsSection.contains(event.target)) {
      const name = mouseButtonName(event.button);
      if (name) {
        held.mouseButtons.add(name);
        renderHeld();
      }
    }
  }, true);

  win.addEventListener("mouseup", (event) => {
    const name = mouseButtonName(event.button);
    if (name && held.mouseButtons.delete(name)) renderHeld();
    // The click, auxclick or context menu of this release come before the next task.
    if (swallowing) win.setTimeout(() => { swallowing = false; }, 0);
  }, true);

  for (const type of ["click", "auxclick", "contextmenu"]) {
    win.addEventListener(type, (event) => {
      if (capture && capture.device === "mouseButtons" && type === "contextmenu") {
        event.preventDefault();
        return;
      }
      if (swallowing) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    }, true);
  }

  win.addEventListener("wheel", (event) => {
    if (!capture || capture.device !== "mouseButtons") return;
    const name = wheelName(event.deltaY);
    event.preventDefault();
    if (name) bindTo("mouseButtons", capture.control, name);
  }, { capture: true, passive: false });

  win.addEventListener("gamepadconnected", () => startPolling());

  table.addEventListener("click", (event) => {
    const unbind = event.target.closest("[data-unbind]");
    if (unbind) {
      const device = unbind.getAttribute("data-device");
      const control = unbind.getAttribute("data-control");
      cancelCapture();
      map.bindings = unbindControl(map.bindings, device, control);
      say(null);
      renderTable();
      save();
      return;
    }
    const button = event.target.closest(".bind-btn");
    if (!button) return;
    if (capture && capture.button === button) return;
    startCapture(button);
  });

  $("controls-reset").addEventListener("click", async () => {
    cancelCapture();
    await saving;
    try {
      applyView(await invoke("reset_input_map", {}));
      say(() => t("controls.resetDone"));
    } catch (error) {
      const text = errorText(error);
      say(() => page.te(text));
    }
  });

  $("controls-show").addEventListener("click", () => {
    if (map.path) page.quietly(invoke("reveal", { path: map.path }));
  });

  function applyView(view) {
    if (!view || typeof view !== "object") return;
    map.path = typeof view.path === "string" ? view.path : "";
    map.exists = map.exists && pendingSaves > 0 ? true : Boolean(view.exists);
    if (pendingSaves === 0) map.bindings = normaliseBindings(view.bindings);
    map.loaded = true;
    if (capture) stopCapture();
    renderTable();
  }

  bus.on("data:get_input_map", applyView);
  page.nav.onShow("controls", () => {
    say(null);
    startPolling();
  });
  bus.on("controls-left", () => {
    cancelCapture();
    stopPolling();
    held.keyboard.clear();
    held.mouseButtons.clear();
    held.controller.clear();
    renderHeld();
  });
  bus.on("lang", () => {
    renderTable();
    renderSettings();
    if (said) say(said);
    renderPad(connectedPads());
  });
  page.settings.onChange(renderSettings);
  bus.on("settings-replaced", () => {
    fillControls(slot, page.settings.all());
    renderSettings();
  });

  fillControls(slot, page.settings.all());
  renderSettings();
  renderTable();
  renderPad([]);
}
