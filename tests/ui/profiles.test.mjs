import { test } from "node:test";
import assert from "node:assert/strict";
import { profileOf, profileValues, PROFILES, PROFILE_KEYS } from "../../launcher/ui/js/profiles.js";
import { defaultSettings } from "../../launcher/ui/js/settings.js";

const withValues = (values) => ({ ...defaultSettings(), ...values });

test("the profile shown is the first whose five values all match, sharpen within 0.005", () => {
  const quality = { aniso: 16, aa: "smaa", resScale: "1.5", upscale: "metalfx" };
  const cases = [
    [{}, "native"],
    [{ ...quality, sharpen: 0.351 }, "quality"],
    [{ ...quality, sharpen: 0.35 }, "quality"],
    [{ ...quality, sharpen: 0.345 }, "quality"],
    [{ ...quality, sharpen: 0.36 }, "custom"],
    [{ ...quality, sharpen: 0.34 }, "custom"],
    [{ ...quality, sharpen: 0.35, resScale: "2" }, "custom"],
    [{ aniso: 4, aa: "fxaa", sharpen: 0.2 }, "balanced"],
    [{ aniso: 4, aa: "fxaa", sharpen: 0.2, upscale: "metalfx" }, "custom"],
    [{ aniso: 8, aa: "fxaa", sharpen: 0.2 }, "custom"],
    [{ sharpen: 0.004 }, "native"],
    [{ sharpen: 0.006 }, "custom"],
  ];
  for (const [values, want] of cases) assert.equal(profileOf(withValues(values)), want, JSON.stringify(values));
});

test("a profile's values read back as that profile; custom writes nothing", () => {
  for (const name of Object.keys(PROFILES)) {
    const values = profileValues(name);
    assert.deepEqual(Object.keys(values), PROFILE_KEYS);
    assert.equal(profileOf(withValues(values)), name);
  }
  assert.equal(profileValues("custom"), null);
  assert.equal(profileValues("toString"), null);
  const written = profileValues("quality");
  written.aniso = 2;
  assert.equal(PROFILES.quality.aniso, 16, "the table is not changed through a copy");
});
