// What the settings pages hold, page by page: sections of rows, each row one settings key with
// its control kind, values and texts. settings_form.js turns this into markup; rows of kind
// "slot" are built by the page modules (profile, LUT, disc, shader cache, …). No DOM here.
//
// Row fields: kind ("switch" | "select" | "slider" | "text" | "textarea" | "color" | "slot"),
// key (the settings key, or the slot's name), label and hint (text keys; labelText is a label
// that is not translated, winHint the hint on Windows), and per kind:
//   select: options [{ value, key } | { value, text }], number (stored as a number),
//           list (options appended by the page: "screens", "audioOutputs", "gameLanguages");
//   slider: min, max, step, format (a name in setting_formats.js), centre (the neutral value
//           of a two-sided slider: its track fills from there);
//   text: pick (a file dialog: { title, defaultPath, extensions, rule });
// and for any row: macOnly, winOnly, feature (a feature of the built game), tag (a text key
// shown beside the label), wide (the control goes under the texts), controlId (the id of a
// slot's own control, for its label), followUp (what runs after the change is saved: "status",
// "shaderCache", "inputMap").

const opt = (value, key) => ({ value, key });
const lit = (value, text) => ({ value, text });

const sw = (key, label, hint, extra = {}) => ({ kind: "switch", key, label, hint, ...extra });
const select = (key, label, hint, options, extra = {}) => ({ kind: "select", key, label, hint, options, ...extra });
const slider = (key, label, hint, [min, max, step], format, extra = {}) =>
  ({ kind: "slider", key, label, hint, min, max, step, format, ...extra });
const slot = (key, extra = {}) => ({ kind: "slot", key, ...extra });

export const GRAPHICS = Object.freeze([
  {
    id: "window",
    title: "sec.window",
    rows: [
      select("windowMode", "settings.windowMode", "settings.windowModeHint", [
        opt("windowed", "settings.windowed"),
        opt("fullscreen", "settings.fullscreenMac"),
        opt("borderless", "settings.borderless"),
      ], { macOnly: true, feature: "PS3_WINDOW_MODE" }),
      select("windowSize", "settings.windowSize", "settings.windowSizeHint", [
        opt("", "settings.windowSizeDefault"),
        lit("1600x900", "1600 × 900"),
        lit("1920x1080", "1920 × 1080"),
        lit("2560x1440", "2560 × 1440"),
        lit("3840x2160", "3840 × 2160"),
      ], { macOnly: true }),
      select("display", "settings.screen", "settings.screenHint", [opt("", "settings.screenMain")],
        { macOnly: true, list: "screens" }),
      sw("vsync", "settings.vsync", "settings.vsyncHint", { macOnly: true }),
      sw("frameGen", "settings.frameGen", "settings.frameGenHint", { macOnly: true, feature: "PS3_FRAMEGEN_VPCONST" }),
      sw("gameIcon", "settings.gameIcon", "settings.gameIconHint", { macOnly: true, followUp: "status" }),
      slot("finderIcon"),
    ],
  },
  {
    id: "image",
    title: "sec.image",
    rows: [
      slot("profile", { label: "settings.preset", hint: "settings.presetHint", controlId: "graphics-profile" }),
      select("resScale", "settings.resScale", "settings.resScaleHint", [
        opt("", "settings.resScaleNative"),
        lit("1.5", "1080p (1,5×)"),
        lit("2", "1440p (2×)"),
        lit("3", "4K (3×)"),
        lit("4", "5K (4×)"),
      ], { tag: "ui.experimental", feature: "PS3_RES_SCALE" }),
      select("upscale", "settings.upscale", "settings.upscaleHint", [
        opt("", "settings.upscaleOff"),
        lit("metalfx", "MetalFX"),
      ], { macOnly: true, feature: "PS3_UPSCALE" }),
      select("aa", "settings.aa", "settings.aaHint", [
        opt("", "settings.off"),
        lit("fxaa", "FXAA"),
        lit("smaa", "SMAA"),
      ], { feature: "PS3_AA" }),
      slider("sharpen", "settings.sharpen", "settings.sharpenHint", [0, 1, 0.05], "offOrPercent"),
      select("aniso", "settings.aniso", "settings.anisoHint", [
        opt("0", "settings.off"),
        lit("2", "2×"),
        lit("4", "4×"),
        lit("8", "8×"),
        lit("16", "16×"),
      ], { number: true }),
      sw("gammaOverride", "settings.gamma", "settings.gammaHint"),
      slider("gamma", "settings.gammaValue", undefined, [0.7, 1.3, 0.01], "decimals2", { centre: 1 }),
    ],
  },
  {
    id: "filters",
    title: "sec.filters",
    feature: "PS3_GRAIN",
    rows: [
      slider("vibrance", "settings.vibrance", "settings.vibranceHint", [-1, 1, 0.05], "signedPercent", { centre: 0 }),
      slider("contrast", "settings.contrast", "settings.contrastHint", [0.5, 1.5, 0.05], "offAtOne", { centre: 1 }),
      slider("vignette", "settings.vignette", "settings.vignetteHint", [0, 1, 0.05], "offOrPercent"),
      slider("grain", "settings.grain", "settings.grainHint", [0, 1, 0.05], "offOrPercent"),
      slot("lut", { label: "settings.lut", hint: "settings.lutHint", wide: true }),
      slider("lutStrength", "settings.lutStrength", undefined, [0, 1, 0.05], "percent"),
    ],
  },
]);

export const PERFORMANCE = Object.freeze([
  {
    id: "overlay",
    title: "settings.overlayTitle",
    feature: "PS3_OVERLAY_INI",
    rows: [
      sw("overlay", "settings.overlay", "settings.overlayHint"),
      sw("overlayHud", "settings.overlayHud", "settings.overlayHudHint"),
      sw("showFps", "settings.showFps", "settings.showFpsHint"),
    ],
  },
  {
    id: "shaders",
    title: "sec.shaders",
    feature: "PS3PORT_MSL_CACHE",
    rows: [
      sw("shaderCache", "settings.shaderCache", "sc.hint", { followUp: "shaderCache" }),
      slot("shaderCacheLine", { wide: true }),
    ],
  },
  {
    id: "render",
    title: "sec.render",
    rows: [
      sw("parallelJobs", "settings.parallelJobs", "settings.parallelJobsHint", { feature: "SPURS_JC_JOBLIST_PAR" }),
      sw("highPriority", "settings.highPriority", "settings.highPriorityHint"),
      sw("keepAwake", "settings.keepAwake", "settings.keepAwakeHint", { macOnly: true }),
    ],
  },
  {
    id: "pacing",
    title: "sec.pacing",
    rows: [
      select("frameClockUs", "settings.frameClock", "settings.frameClockHint", [
        lit("500", "0,5 ms"),
        opt("1000", "settings.frameClockDefault"),
        lit("2000", "2 ms"),
        opt("4000", "settings.frameClockOld"),
      ], { number: true }),
    ],
  },
]);

const ffmpegPick = (title, rule) => ({ title, defaultPath: "/opt/homebrew/lib", extensions: ["dylib"], rule });

export const GAME = Object.freeze([
  {
    id: "disc",
    title: "sec.disc",
    lead: "disc.lead",
    rows: [
      slot("disc", { wide: true }),
      sw("autoMount", "disc.autoMount", "disc.autoMountHint"),
    ],
  },
  {
    id: "language",
    title: "sec.language",
    rows: [
      select("gameLang", "settings.gameLang", "settings.gameLangHint", [opt("", "settings.langMac")],
        { list: "gameLanguages" }),
    ],
  },
  {
    id: "video",
    title: "sec.video",
    rows: [
      sw("video", "settings.video", "settings.videoHint"),
      { kind: "text", key: "ffmpegAvcodec", labelText: "libavcodec", hint: "settings.ffmpegHint",
        winHint: "settings.ffmpegHintWin", pick: ffmpegPick("libavcodec", "ffmpegAvcodecPick") },
      { kind: "text", key: "ffmpegAvutil", labelText: "libavutil",
        pick: ffmpegPick("libavutil", "ffmpegAvutilPick") },
    ],
  },
  {
    id: "audio",
    title: "sec.audio",
    feature: "PS3_AUDIO_VOLUME",
    rows: [
      slider("audioVolume", "settings.audioVolume", "settings.audioVolumeHint", [0, 100, 5], "wholePercent"),
      sw("audioMute", "settings.audioMute", "settings.audioMuteHint"),
      sw("audioDownmix", "settings.audioDownmix", "settings.audioDownmixHint"),
      select("audioDevice", "settings.audioDevice", "settings.audioDeviceHint",
        [opt("", "settings.audioDeviceDefault")], { macOnly: true, list: "audioOutputs" }),
    ],
  },
  { id: "play", title: "sec.play", rows: [slot("playDir", { hint: "play.lead", wide: true })] },
]);

export const ENVIRONMENT = Object.freeze([
  {
    id: "env",
    rows: [
      { kind: "textarea", key: "extraEnv", label: "settings.extraEnv", hint: "settings.extraEnvHint" },
      sw("quietLog", "settings.quietLog", "settings.quietLogHint"),
      slot("preview", { label: "settings.preview", wide: true }),
    ],
  },
  { id: "reset", title: "settings.resetTitle", rows: [slot("reset", { hint: "settings.resetHint" })] },
]);

export const CONTROLS_INPUT = Object.freeze([
  {
    id: "input",
    title: "sec.input",
    rows: [
      select("inputMode", "settings.inputMode", "settings.inputModeHint", [
        opt("both", "settings.inputBoth"),
        opt("controller", "settings.inputController"),
        opt("keyboard", "settings.inputKeyboard"),
      ]),
    ],
  },
  {
    id: "mouse",
    title: "settings.mouse",
    rows: [
      sw("mouse", "settings.mouseOn", "settings.mouseOnHint", { followUp: "inputMap" }),
      slider("mouseSens", "settings.mouseSens", undefined, [0.25, 4, 0.05], "times2"),
      sw("mouseInvertY", "settings.mouseInvert"),
      sw("mouseInvertX", "settings.mouseInvertX"),
      slider("mouseDeadzone", "settings.mouseDeadzone", "settings.mouseDeadzoneHint", [0, 120, 1], "integer"),
      sw("mouseCapture", "settings.mouseCapture", "settings.mouseCaptureHint"),
    ],
  },
  {
    id: "rumble",
    title: "settings.rumbleTitle",
    rows: [
      sw("rumble", "settings.rumble"),
      slider("rumbleStrength", "settings.rumbleStrength", "settings.rumbleHint", [0, 200, 10], "wholePercent"),
    ],
  },
  {
    id: "dualsense",
    title: "settings.dsTitle",
    lead: "settings.dsHint",
    feature: "PS3_PAD_ADAPTIVE",
    rows: [
      slider("padAdaptive", "settings.dsAdaptive", "settings.dsAdaptiveHint", [0, 8, 1], "offOrInteger"),
      sw("padLightOn", "settings.dsLight", "settings.dsLightHint"),
      { kind: "color", key: "padLight", label: "settings.dsLightColor" },
      sw("padLightHit", "settings.dsLightHit", "settings.dsLightHitHint"),
      slider("padGyro", "settings.dsGyro", "settings.dsGyroHint", [0, 400, 10], "offOrWholePercent"),
      select("padGyroMode", "settings.dsGyroMode", undefined, [
        opt("always", "settings.dsGyroAlways"),
        opt("l1", "settings.dsGyroL1"),
        opt("l2", "settings.dsGyroL2"),
      ]),
      sw("padGyroInvertY", "settings.dsGyroInvert"),
    ],
  },
]);

/** Every row of a page description, in order. */
export function rowsOf(sections) {
  return sections.flatMap((section) => section.rows);
}
