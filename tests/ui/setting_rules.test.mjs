import { test } from "node:test";
import assert from "node:assert/strict";
import { disabledControls, restoredDefaults, KEPT_ON_RESTORE } from "../../launcher/ui/js/setting_rules.js";
import { defaultSettings, DEFAULT_SETTINGS } from "../../launcher/ui/js/settings.js";

test("the defaults disable gamma, the gyro options and the LUT pieces only", () => {
  assert.deepEqual([...disabledControls(defaultSettings())].sort(),
    ["gamma", "lutClear", "lutStrength", "padGyroInvertY", "padGyroMode"]);
});

test("each switch or value disables exactly what depends on it", () => {
  const base = { ...defaultSettings(), gammaOverride: true, padGyro: 100, lutPath: "/x/lut.png" };
  assert.deepEqual([...disabledControls(base)], []);
  const cases = [
    [{ gammaOverride: false }, ["gamma"]],
    [{ mouse: false }, ["mouseCapture", "mouseDeadzone", "mouseInvertX", "mouseInvertY", "mouseSens"]],
    [{ rumble: false }, ["rumbleStrength"]],
    [{ overlay: false }, ["overlayHud"]],
    [{ padLightOn: false }, ["padLight", "padLightHit"]],
    [{ padGyro: 0 }, ["padGyroInvertY", "padGyroMode"]],
    [{ audioMute: true }, ["audioVolume"]],
    [{ lutPath: "  " }, ["lutClear", "lutStrength"]],
    [{ video: false }, ["ffmpegAvcodec", "ffmpegAvcodecPick", "ffmpegAvutil", "ffmpegAvutilPick"]],
  ];
  for (const [change, want] of cases) {
    assert.deepEqual([...disabledControls({ ...base, ...change })].sort(), want, JSON.stringify(change));
  }
});

test("restoring the defaults keeps the disc, the folders, the language and the backup count", () => {
  const mine = {
    ...defaultSettings(), uiLang: "en", portDir: "/p", discPath: "/Volumes/EC", discImage: "/d/ec.iso",
    playDir: "/play", saveBackupsKeep: 3, aa: "smaa", extraEnv: "A=1", rebuildSteps: ["lift"], jobs: 4,
    autoUpdateCheck: false, mouseSens: 2,
  };
  const restored = restoredDefaults(mine);
  assert.deepEqual(Object.keys(restored), Object.keys(DEFAULT_SETTINGS), "the whole record, in order");
  for (const key of Object.keys(DEFAULT_SETTINGS)) {
    const want = KEPT_ON_RESTORE.includes(key) ? mine[key] : DEFAULT_SETTINGS[key];
    assert.deepEqual(restored[key], want, key);
  }
  assert.deepEqual(KEPT_ON_RESTORE, ["uiLang", "portDir", "discPath", "discImage", "playDir", "saveBackupsKeep"]);
  assert.notEqual(restored.rebuildSteps, DEFAULT_SETTINGS.rebuildSteps, "a fresh list, not the frozen one");
});
