// The controls file as the page holds it: the PS3 controls, the input names of each device,
// how a pressed key, mouse button or controller button is named, how stored names are
// normalised and shown, and what binding an input to a control moves. No DOM here.

export const DEVICES = Object.freeze(["keyboard", "mouseButtons", "controller"]);

const ARROWS = Object.freeze({ up: "↑", down: "↓", left: "←", right: "→" });

/** The PS3 controls in table order: id and how its row is labelled (a symbol, or a group and an arrow). */
export const PS3_CONTROLS = Object.freeze([
  { id: "cross", symbol: "✕" }, { id: "circle", symbol: "○" }, { id: "square", symbol: "□" },
  { id: "triangle", symbol: "△" }, { id: "l1", symbol: "L1" }, { id: "r1", symbol: "R1" },
  { id: "l2", symbol: "L2" }, { id: "r2", symbol: "R2" }, { id: "l3", symbol: "L3" }, { id: "r3", symbol: "R3" },
  { id: "start", symbol: "START" }, { id: "select", symbol: "SELECT" },
  ...["up", "down", "left", "right"].map((dir) => ({ id: dir, group: "controls.dpad", arrow: ARROWS[dir] })),
  ...["up", "down", "left", "right"].map((dir) => ({ id: `ls_${dir}`, group: "controls.ls", arrow: ARROWS[dir] })),
  ...["up", "down", "left", "right"].map((dir) => ({ id: `rs_${dir}`, group: "controls.rs", arrow: ARROWS[dir] })),
]);

export const CONTROL_IDS = Object.freeze(PS3_CONTROLS.map((control) => control.id));

/** The row label of a control: its symbol, or its group's text and its arrow. */
export function controlLabel(id, t) {
  const control = PS3_CONTROLS.find((c) => c.id === id);
  if (!control) return id;
  return control.symbol || `${t(control.group)} ${control.arrow}`;
}

/** A d-pad direction and the same left-stick direction may share an input. */
export function stickTwin(id) {
  if (id in ARROWS) return `ls_${id}`;
  const m = /^ls_(up|down|left|right)$/.exec(id);
  return m ? m[1] : null;
}

// Keyboard names other than letters, digits, F-keys and keypad digits.
const KEY_WORDS = ["Space", "Return", "Tab", "Backspace", "ForwardDelete", "Up", "Down", "Left", "Right",
  "Home", "End", "PageUp", "PageDown", "Help", "Minus", "Equal", "LeftBracket", "RightBracket", "Backslash",
  "Semicolon", "Quote", "Comma", "Period", "Slash", "Grave", "Section", "KeypadEnter", "KeypadPlus",
  "KeypadMinus", "KeypadMultiply", "KeypadDivide", "KeypadDecimal", "KeypadEquals", "KeypadClear", "Shift",
  "RightShift", "Control", "RightControl", "Option", "RightOption"];

/** Physical key codes (KeyboardEvent.code) that are not named after themselves. */
const CODE_NAMES = Object.freeze({
  Enter: "Return", Delete: "ForwardDelete", ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left",
  ArrowRight: "Right", Insert: "Help", BracketLeft: "LeftBracket", BracketRight: "RightBracket",
  Backquote: "Grave", IntlBackslash: "Section", NumpadEnter: "KeypadEnter", NumpadAdd: "KeypadPlus",
  NumpadSubtract: "KeypadMinus", NumpadMultiply: "KeypadMultiply", NumpadDivide: "KeypadDivide",
  NumpadDecimal: "KeypadDecimal", NumpadEqual: "KeypadEquals", NumLock: "KeypadClear", ShiftLeft: "Shift",
  ShiftRight: "RightShift", ControlLeft: "Control", ControlRight: "RightControl", AltLeft: "Option",
  AltRight: "RightOption",
});
const SAME_NAME = new Set(["Space", "Tab", "Backspace", "Home", "End", "PageUp", "PageDown", "Help", "Minus",
  "Equal", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash"]);

/** The input name of a physical key, or null when the key cannot be bound (Command, Caps Lock, …). */
export function keyNameOf(code) {
  if (typeof code !== "string") return null;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|20)$/.exec(code);
  if (m) return code;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Keypad${m[1]}`;
  if (SAME_NAME.has(code)) return code;
  return CODE_NAMES[code] || null;
}

/** Mouse buttons 0 to 4 (MouseEvent.button) in that order, then the names only a file can hold. */
export const MOUSE_NAMES = Object.freeze(["Left", "Middle", "Right", "Button4", "Button5", "Button6", "Button7",
  "Button8", "WheelUp", "WheelDown"]);

export function mouseButtonName(button) {
  return Number.isInteger(button) && button >= 0 && button <= 4 ? MOUSE_NAMES[button] : null;
}

export function wheelName(deltaY) {
  if (deltaY < 0) return "WheelUp";
  if (deltaY > 0) return "WheelDown";
  return null;
}

/** Controller inputs in pick-list order, with their labels. */
export const PAD_INPUTS = Object.freeze([
  ["a", "✕ / A"], ["b", "○ / B"], ["x", "□ / X"], ["y", "△ / Y"], ["leftshoulder", "L1 / LB"],
  ["rightshoulder", "R1 / RB"], ["lefttrigger", "L2 / LT"], ["righttrigger", "R2 / RT"],
  ["leftstick", "L3 / LS"], ["rightstick", "R3 / RS"], ["back", "Create, Share / View"],
  ["start", "Options / Menu"], ["guide", "PS / Xbox"], ["touchpad", "Touchpad"], ["misc1", "Mic / Share (Xbox)"],
  ["dpup", "D-pad ↑"], ["dpdown", "D-pad ↓"], ["dpleft", "D-pad ←"], ["dpright", "D-pad →"],
  ["paddle1", "Paddle 1"], ["paddle2", "Paddle 2"], ["paddle3", "Paddle 3"], ["paddle4", "Paddle 4"],
]);
const PAD_LABELS = new Map(PAD_INPUTS);
// The controller's d-pad reads in the page language, as the d-pad rows of the table do.
const PAD_DPAD = Object.freeze({ dpup: "up", dpdown: "down", dpleft: "left", dpright: "right" });

/** A browser gamepad's standard buttons 0 to 17. */
export const PAD_BUTTONS = Object.freeze(["a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger",
  "righttrigger", "back", "start", "leftstick", "rightstick", "dpup", "dpdown", "dpleft", "dpright", "guide",
  "touchpad"]);

export function padButtonName(index) {
  return PAD_BUTTONS[index] || null;
}

/** Whether a gamepad button counts as pressed. */
export function buttonDown(button) {
  if (!button) return false;
  if (typeof button === "number") return button > 0.5;
  return Boolean(button.pressed) || Number(button.value) > 0.5;
}

/** The names of the buttons a gamepad holds down. */
export function heldPadButtons(pad) {
  const held = new Set();
  const buttons = (pad && pad.buttons) || [];
  for (let i = 0; i < buttons.length; i += 1) {
    const name = padButtonName(i);
    if (name && buttonDown(buttons[i])) held.add(name);
  }
  return held;
}

// Canonical spellings of the keyboard and mouse names, by lower case.
const CANONICAL = new Map([...KEY_WORDS, ...MOUSE_NAMES, "Escape"].map((name) => [name.toLowerCase(), name]));
const PAD_NAMES = new Set(PAD_INPUTS.map(([name]) => name));

/** A stored input name in its canonical form; unknown names are left as they are. */
export function normaliseInput(device, name) {
  if (typeof name !== "string") return name;
  const lower = name.toLowerCase();
  if (device === "controller") return PAD_NAMES.has(lower) ? lower : name;
  if (/^[a-z]$/i.test(name) || /^f([1-9]|1[0-9]|20)$/i.test(name)) return name.toUpperCase();
  const keypad = /^keypad([0-9])$/i.exec(name);
  if (keypad) return `Keypad${keypad[1]}`;
  return CANONICAL.get(lower) || name;
}

/** Three maps from every control to its list of inputs, normalised; absent ones are empty. */
export function normaliseBindings(bindings) {
  const out = {};
  for (const device of DEVICES) {
    const map = (bindings && bindings[device]) || {};
    out[device] = {};
    for (const id of CONTROL_IDS) out[device][id] = [];
    for (const [id, inputs] of Object.entries(map)) {
      out[device][id] = Array.isArray(inputs) ? inputs.map((name) => normaliseInput(device, name)) : [];
    }
  }
  return out;
}

const KEY_SHOWN = Object.freeze({ Up: "↑", Down: "↓", Left: "←", Right: "→", Escape: "Esc" });

/** How an input reads in the table. */
export function inputLabel(device, name, t) {
  if (device === "keyboard") return KEY_SHOWN[name] || name;
  if (device === "mouseButtons") return MOUSE_NAMES.includes(name) ? t(`controls.mouse.${name}`) : name;
  if (name in PAD_DPAD) return `${t("controls.dpad")} ${ARROWS[PAD_DPAD[name]]}`;
  return PAD_LABELS.get(name) || name;
}

/**
 * Binds `input` to `control` on one device: the input leaves every other control of that
 * device except the control's stick twin, and the control's list becomes that one input.
 * Returns { bindings (a new record), from (the controls it was taken from, in table order) }.
 */
export function bindInput(bindings, device, control, input) {
  const next = structuredClone(bindings);
  const map = next[device];
  const twin = stickTwin(control);
  const from = [];
  for (const id of Object.keys(map)) {
    if (id === control || id === twin || !map[id].includes(input)) continue;
    map[id] = map[id].filter((name) => name !== input);
    from.push(id);
  }
  map[control] = [input];
  const order = (id) => (CONTROL_IDS.includes(id) ? CONTROL_IDS.indexOf(id) : CONTROL_IDS.length);
  from.sort((a, b) => order(a) - order(b));
  return { bindings: next, from };
}

/** The bindings with one control of one device emptied. */
export function unbindControl(bindings, device, control) {
  const next = structuredClone(bindings);
  next[device][control] = [];
  return next;
}

/** The controls whose binding holds one of the held inputs, per device. */
export function rowsDriven(bindings, held) {
  const rows = new Set();
  for (const device of DEVICES) {
    const inputs = held[device];
    if (!inputs || inputs.size === 0) continue;
    for (const [id, list] of Object.entries(bindings[device] || {})) {
      if (list.some((name) => inputs.has(name))) rows.add(id);
    }
  }
  return rows;
}

/** Where a stick's dot goes: left and top in per cent of its box. */
export function stickDot(x, y) {
  const clamp = (v) => Math.max(-1, Math.min(1, Number(v) || 0));
  return { left: 50 + clamp(x) * 42, top: 50 + clamp(y) * 42 };
}
