// The page's copy of the launcher settings and its round trip: every change is written into
// the copy and the whole record is saved after a quiet spell. No DOM here.
import { debounce } from "./timing.js";

export const SAVE_DELAY_MS = 250;

/** The launcher's defaults, in the order of the settings file. */
export const DEFAULT_SETTINGS = Object.freeze({
  uiLang: "pt-BR",
  portDir: "",
  discPath: "",
  discImage: "",
  autoMount: true,
  playDir: "",
  gameLang: "",
  windowSize: "",
  windowMode: "windowed",
  display: "",
  vsync: true,
  frameGen: false,
  upscale: "",
  resScale: "",
  gameIcon: false,
  aa: "",
  sharpen: 0,
  aniso: 0,
  gammaOverride: false,
  gamma: 1,
  vibrance: 0,
  contrast: 1,
  vignette: 0,
  grain: 0,
  lutPath: "",
  lutStrength: 1,
  inputMode: "both",
  mouse: true,
  mouseSens: 1,
  mouseInvertY: false,
  mouseInvertX: false,
  mouseDeadzone: 30,
  mouseCapture: true,
  overlay: true,
  overlayHud: false,
  rumble: true,
  rumbleStrength: 100,
  padAdaptive: 3,
  padLightOn: true,
  padLight: "#d6aa46",
  padLightHit: true,
  padGyro: 0,
  padGyroMode: "always",
  padGyroInvertY: false,
  audioVolume: 100,
  audioMute: false,
  audioDevice: "",
  audioDownmix: false,
  showFps: false,
  shaderCache: true,
  parallelJobs: true,
  highPriority: true,
  frameClockUs: 1000,
  keepAwake: true,
  video: true,
  ffmpegAvcodec: "",
  ffmpegAvutil: "",
  quietLog: true,
  extraEnv: "",
  rebuildSteps: [],
  jobs: 0,
  saveBackupsKeep: 10,
  autoUpdateCheck: true,
});

export function defaultSettings() {
  return structuredClone(DEFAULT_SETTINGS);
}

/**
 * The settings round trip.
 *   invoke(cmd, args) -> Promise: the command bridge.
 *   onSaved(settings): after each successful save.
 *   onError(error): when loading or saving fails.
 * Saves are sent one after the other, so an older record can never land after a newer one.
 */
export function createSettingsStore({ invoke, onSaved = () => {}, onError = () => {},
                                      delayMs = SAVE_DELAY_MS }) {
  let settings = defaultSettings();
  let followUps = [];
  let chain = Promise.resolve(true);
  const changeListeners = new Set();
  const keyFollowUps = new Map();

  // Each save resolves to whether it was written.
  const save = () => {
    const record = structuredClone(settings);
    const runAfter = followUps;
    followUps = [];
    chain = chain.then(async () => {
      try {
        await invoke("save_settings", { settings: record });
      } catch (error) {
        onError(error);
        return false;
      }
      onSaved(record);
      for (const fn of runAfter) {
        try {
          await fn(record);
        } catch (error) {
          onError(error);
        }
      }
      return true;
    });
    return chain;
  };
  const scheduleSave = debounce(save, delayMs);

  return {
    /** Loads the record with get_settings; keeps the defaults when that fails. */
    /** Reads the settings with get_settings, or from `answer`, a get_settings call already started. */
    async load(answer) {
      try {
        const loaded = await (answer ?? invoke("get_settings", {}));
        if (loaded && typeof loaded === "object") settings = { ...defaultSettings(), ...loaded };
      } catch (error) {
        onError(error);
      }
      return settings;
    },
    get: (key) => settings[key],
    all: () => settings,
    /**
     * Writes one value and (re)starts the save timer; `followUp`, and whatever afterSave
     * registered for the key, runs after that save.
     */
    set(key, value, followUp) {
      settings[key] = value;
      for (const fn of [followUp, ...(keyFollowUps.get(key) || [])]) {
        if (fn && !followUps.includes(fn)) followUps.push(fn);
      }
      for (const fn of changeListeners) fn(key, value);
      scheduleSave();
    },
    /** fn(saved record) runs after every save that follows a change of `key`. */
    afterSave(key, fn) {
      if (!keyFollowUps.has(key)) keyFollowUps.set(key, []);
      keyFollowUps.get(key).push(fn);
    },
    /** Replaces the whole record (for example with the defaults) without saving. */
    replace(next) {
      settings = { ...defaultSettings(), ...next };
    },
    onChange(fn) {
      changeListeners.add(fn);
      return () => changeListeners.delete(fn);
    },
    /**
     * Saves now when a save is waiting; resolves when every save sent so far is done, to
     * whether the last one was written.
     */
    flush() {
      scheduleSave.flush();
      return chain;
    },
    /** Saves the record at once, whatever the timer; resolves to whether it was written. */
    saveNow() {
      scheduleSave.cancel();
      return save();
    },
  };
}
