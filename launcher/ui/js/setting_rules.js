// Rules over the settings record: which controls a change disables, and the record that
// "Restore defaults" saves. No DOM here.
import { defaultSettings } from "./settings.js";

/**
 * Control id -> whether it is usable. Ids are settings keys, plus the buttons that go with
 * them ("lutClear", "ffmpegAvcodecPick", "ffmpegAvutilPick").
 */
const RULES = Object.freeze({
  gamma: (s) => Boolean(s.gammaOverride),
  mouseSens: (s) => Boolean(s.mouse),
  mouseInvertY: (s) => Boolean(s.mouse),
  mouseInvertX: (s) => Boolean(s.mouse),
  mouseDeadzone: (s) => Boolean(s.mouse),
  mouseCapture: (s) => Boolean(s.mouse),
  rumbleStrength: (s) => Boolean(s.rumble),
  overlayHud: (s) => Boolean(s.overlay),
  padLight: (s) => Boolean(s.padLightOn),
  padLightHit: (s) => Boolean(s.padLightOn),
  padGyroMode: (s) => Number(s.padGyro) > 0,
  padGyroInvertY: (s) => Number(s.padGyro) > 0,
  audioVolume: (s) => !s.audioMute,
  lutStrength: (s) => hasLut(s),
  lutClear: (s) => hasLut(s),
  ffmpegAvcodec: (s) => Boolean(s.video),
  ffmpegAvutil: (s) => Boolean(s.video),
  ffmpegAvcodecPick: (s) => Boolean(s.video),
  ffmpegAvutilPick: (s) => Boolean(s.video),
});

function hasLut(s) {
  return typeof s.lutPath === "string" && s.lutPath.trim() !== "";
}

/** Every control id a rule governs. */
export const RULED_CONTROLS = Object.freeze(Object.keys(RULES));

/** The ids of the controls the settings disable. */
export function disabledControls(settings) {
  return new Set(RULED_CONTROLS.filter((id) => !RULES[id](settings)));
}

/** The keys "Restore defaults" leaves as they are. */
export const KEPT_ON_RESTORE = Object.freeze(["uiLang", "portDir", "discPath", "discImage", "playDir",
  "saveBackupsKeep"]);

/** The record "Restore defaults" saves: every key at its default except the kept ones. */
export function restoredDefaults(settings) {
  const next = defaultSettings();
  for (const key of KEPT_ON_RESTORE) {
    if (settings && Object.prototype.hasOwnProperty.call(settings, key)) next[key] = settings[key];
  }
  return next;
}
