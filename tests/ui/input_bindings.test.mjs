import { test } from "node:test";
import assert from "node:assert/strict";
import {
  keyNameOf, mouseButtonName, wheelName, padButtonName, heldPadButtons, normaliseInput, normaliseBindings,
  inputLabel, bindInput, unbindControl, rowsDriven, stickDot, stickTwin, controlLabel, CONTROL_IDS, PAD_INPUTS,
} from "../../launcher/ui/js/input_bindings.js";
import { TEXTS } from "../../launcher/ui/js/texts.js";

const t = (key) => (TEXTS[key] ? TEXTS[key][0] : key);

test("physical keys are named as the controls file names them; the others cannot be bound", () => {
  const cases = [
    ["KeyA", "A"], ["KeyZ", "Z"], ["Digit0", "0"], ["Digit9", "9"], ["F1", "F1"], ["F20", "F20"],
    ["Numpad0", "Keypad0"], ["Numpad7", "Keypad7"], ["Space", "Space"], ["Enter", "Return"], ["Tab", "Tab"],
    ["Backspace", "Backspace"], ["Delete", "ForwardDelete"], ["ArrowUp", "Up"], ["ArrowDown", "Down"],
    ["ArrowLeft", "Left"], ["ArrowRight", "Right"], ["Home", "Home"], ["End", "End"], ["PageUp", "PageUp"],
    ["PageDown", "PageDown"], ["Insert", "Help"], ["Help", "Help"], ["Minus", "Minus"], ["Equal", "Equal"],
    ["BracketLeft", "LeftBracket"], ["BracketRight", "RightBracket"], ["Backslash", "Backslash"],
    ["Semicolon", "Semicolon"], ["Quote", "Quote"], ["Comma", "Comma"], ["Period", "Period"], ["Slash", "Slash"],
    ["Backquote", "Grave"], ["IntlBackslash", "Section"], ["NumpadEnter", "KeypadEnter"],
    ["NumpadAdd", "KeypadPlus"], ["NumpadSubtract", "KeypadMinus"], ["NumpadMultiply", "KeypadMultiply"],
    ["NumpadDivide", "KeypadDivide"], ["NumpadDecimal", "KeypadDecimal"], ["NumpadEqual", "KeypadEquals"],
    ["NumLock", "KeypadClear"], ["ShiftLeft", "Shift"], ["ShiftRight", "RightShift"], ["ControlLeft", "Control"],
    ["ControlRight", "RightControl"], ["AltLeft", "Option"], ["AltRight", "RightOption"],
    ["CapsLock", null], ["MetaLeft", null], ["MetaRight", null], ["Escape", null], ["F21", null], ["F0", null],
    ["KeyAB", null], ["ContextMenu", null], ["", null], [undefined, null],
  ];
  for (const [code, want] of cases) assert.equal(keyNameOf(code), want, String(code));
});

test("mouse buttons, the wheel and gamepad buttons", () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, -1].map(mouseButtonName), ["Left", "Middle", "Right", "Button4", "Button5", null, null]);
  assert.deepEqual([-3, 3, 0].map(wheelName), ["WheelUp", "WheelDown", null]);
  assert.deepEqual([0, 3, 8, 9, 12, 16, 17, 18].map(padButtonName),
    ["a", "y", "back", "start", "dpup", "guide", "touchpad", null]);
  const pad = { buttons: [{ pressed: true, value: 1 }, { pressed: false, value: 0.6 }, { pressed: false, value: 0.5 }, 0.9] };
  assert.deepEqual([...heldPadButtons(pad)], ["a", "b", "y"]);
  assert.deepEqual([...heldPadButtons(null)], []);
});

test("stored names are normalised per device; unknown ones stay as they are", () => {
  const cases = [
    ["keyboard", "w", "W"], ["keyboard", "f12", "F12"], ["keyboard", "space", "Space"], ["keyboard", "RETURN", "Return"],
    ["keyboard", "keypad5", "Keypad5"], ["keyboard", "KEYPAD5", "Keypad5"], ["keyboard", "keypadenter", "KeypadEnter"],
    ["keyboard", "escape", "Escape"], ["keyboard", "rightoption", "RightOption"], ["keyboard", "Grave", "Grave"],
    ["keyboard", "Hyper", "Hyper"], ["keyboard", "1", "1"],
    ["mouseButtons", "left", "Left"], ["mouseButtons", "button7", "Button7"], ["mouseButtons", "wheelup", "WheelUp"],
    ["controller", "A", "a"], ["controller", "DPUP", "dpup"], ["controller", "LeftShoulder", "leftshoulder"],
    ["controller", "Paddle9", "Paddle9"],
  ];
  for (const [device, name, want] of cases) assert.equal(normaliseInput(device, name), want, `${device} ${name}`);
  const bindings = normaliseBindings({ keyboard: { cross: ["k", "space"], mystery: ["X"] }, controller: { up: ["DPUP"] } });
  assert.equal(Object.keys(bindings.mouseButtons).length, 24, "an absent map becomes every control, unbound");
  assert.deepEqual(bindings.keyboard.cross, ["K", "Space"]);
  assert.deepEqual(bindings.keyboard.circle, []);
  assert.deepEqual(bindings.keyboard.mystery, ["X"], "controls the page does not know are kept");
  assert.deepEqual(bindings.controller.up, ["dpup"]);
});

test("rows and inputs read as the table shows them", () => {
  assert.deepEqual(CONTROL_IDS.slice(0, 4).map((id) => controlLabel(id, t)), ["✕", "○", "□", "△"]);
  assert.equal(controlLabel("up", t), "D-pad ↑");
  assert.equal(controlLabel("ls_left", t), "Left stick ←");
  assert.equal(controlLabel("rs_right", t), "Right stick →");
  assert.equal(CONTROL_IDS.length, 24);
  assert.equal(PAD_INPUTS.length, 23);
  assert.deepEqual(["Up", "Escape", "K"].map((n) => inputLabel("keyboard", n, t)), ["↑", "Esc", "K"]);
  assert.deepEqual(["WheelDown", "Left", "Odd"].map((n) => inputLabel("mouseButtons", n, t)), ["Wheel down", "Left", "Odd"]);
  assert.deepEqual(["back", "guide", "odd"].map((n) => inputLabel("controller", n, t)), ["Create, Share / View", "PS / Xbox", "odd"]);
});

test("binding moves the input off other controls, except the d-pad and left-stick twins", () => {
  const start = normaliseBindings({ keyboard: { up: ["1"], ls_up: ["W", "Up"], rs_up: ["Up"], cross: ["K", "Space"] } });
  assert.deepEqual([stickTwin("up"), stickTwin("ls_up"), stickTwin("rs_up"), stickTwin("cross")], ["ls_up", "up", null, null]);

  let { bindings, from } = bindInput(start, "keyboard", "up", "Up");
  assert.deepEqual(from, ["rs_up"]);
  assert.deepEqual(bindings.keyboard.up, ["Up"]);
  assert.deepEqual(bindings.keyboard.ls_up, ["W", "Up"], "the twin keeps it");
  assert.deepEqual(start.keyboard.up, ["1"], "the old record is left alone");

  ({ bindings, from } = bindInput(bindings, "keyboard", "cross", "Up"));
  assert.deepEqual(from, ["up", "ls_up"]);
  assert.deepEqual(bindings.keyboard.cross, ["Up"]);
  assert.deepEqual(bindings.keyboard.up, []);
  assert.deepEqual(bindings.keyboard.ls_up, ["W"]);

  ({ bindings, from } = bindInput(bindings, "controller", "cross", "Up"));
  assert.deepEqual(from, [], "devices are separate");
  assert.deepEqual(bindings.keyboard.cross, ["Up"]);

  assert.deepEqual(unbindControl(bindings, "keyboard", "cross").keyboard.cross, []);
  assert.deepEqual(bindings.keyboard.cross, ["Up"]);
});

test("held inputs light the rows they drive; stick dots stay in their box", () => {
  const bindings = normaliseBindings({ keyboard: { cross: ["K", "Space"], ls_up: ["W"] }, mouseButtons: { square: ["Left"] },
    controller: { cross: ["a"], start: ["start"] } });
  const none = { keyboard: new Set(), mouseButtons: new Set(), controller: new Set() };
  assert.deepEqual([...rowsDriven(bindings, none)], []);
  const held = { keyboard: new Set(["Space", "Q"]), mouseButtons: new Set(["Left"]), controller: new Set(["start"]) };
  assert.deepEqual([...rowsDriven(bindings, held)].sort(), ["cross", "square", "start"]);
  assert.deepEqual(stickDot(0, 0), { left: 50, top: 50 });
  assert.deepEqual(stickDot(1, -1), { left: 92, top: 8 });
  assert.deepEqual(stickDot(3, undefined), { left: 92, top: 50 });
});

test("a row's labels are in one language: the controller's d-pad reads like the d-pad rows", () => {
  const pt = (key) => (TEXTS[key] ? TEXTS[key][1] ?? TEXTS[key][0] : key);
  const cases = [
    ["dpup", "up", "Direcional ↑", "D-pad ↑"],
    ["dpdown", "down", "Direcional ↓", "D-pad ↓"],
    ["dpleft", "left", "Direcional ←", "D-pad ←"],
    ["dpright", "right", "Direcional →", "D-pad →"],
  ];
  for (const [input, row, portuguese, english] of cases) {
    assert.equal(inputLabel("controller", input, pt), portuguese);
    assert.equal(controlLabel(row, pt), portuguese);
    assert.equal(inputLabel("controller", input, t), english);
  }
  assert.equal(inputLabel("controller", "a", pt), "✕ / A");
});
