// Image-quality profiles: each sets five settings at once. The profile shown is the first
// whose five values all equal the settings (sharpen within 0.005), else "custom". No DOM here.

export const CUSTOM = "custom";

/** Profile name -> its five values, in the order the select lists them. */
export const PROFILES = Object.freeze({
  native: Object.freeze({ aniso: 0, aa: "", sharpen: 0, resScale: "", upscale: "" }),
  balanced: Object.freeze({ aniso: 4, aa: "fxaa", sharpen: 0.2, resScale: "", upscale: "" }),
  quality: Object.freeze({ aniso: 16, aa: "smaa", sharpen: 0.35, resScale: "1.5", upscale: "metalfx" }),
});

export const PROFILE_KEYS = Object.freeze(["aniso", "aa", "sharpen", "resScale", "upscale"]);

// 0.005, and a hair more so that a difference of exactly 0.005 in decimals still counts.
const SHARPEN_TOLERANCE = 0.005 + 1e-9;

function matches(settings, values) {
  return PROFILE_KEYS.every((key) => {
    if (key === "sharpen") return Math.abs(Number(settings.sharpen) - values.sharpen) <= SHARPEN_TOLERANCE;
    if (key === "aniso") return Number(settings.aniso) === values.aniso;
    return settings[key] === values[key];
  });
}

/** The profile the settings amount to: "native", "balanced", "quality" or "custom". */
export function profileOf(settings) {
  for (const [name, values] of Object.entries(PROFILES)) {
    if (matches(settings, values)) return name;
  }
  return CUSTOM;
}

/** The five values a profile writes; null for "custom" (or an unknown name), which writes nothing. */
export function profileValues(name) {
  return Object.prototype.hasOwnProperty.call(PROFILES, name) ? { ...PROFILES[name] } : null;
}
