// Feature gating by the built game's features, and the mac-only / win-only rule.
import { featureMissing, isWindows } from "./status.js";
import { setText } from "./dom_text.js";

const WARNING_CLASS = "feature-warning";

function warningFor(section) {
  let warning = section.querySelector(`:scope > .${WARNING_CLASS}`);
  if (!warning) {
    warning = section.ownerDocument.createElement("p");
    warning.className = WARNING_CLASS;
    warning.setAttribute("data-i18n", "feature.rebuild");
    const heading = section.querySelector(":scope > h2, :scope > h3, :scope > header, :scope > label");
    if (heading) heading.after(warning);
    else section.prepend(warning);
  }
  return warning;
}

/**
 * Every element marked data-feature="NAME [NAME…]" shows the rebuild warning under its
 * heading when the status has builds and one of the names is not among its features.
 */
export function applyFeatureGating(root, status, t) {
  for (const section of root.querySelectorAll("[data-feature]")) {
    const names = section.getAttribute("data-feature").split(/\s+/).filter(Boolean);
    const missing = names.some((name) => featureMissing(status, name));
    const warning = warningFor(section);
    setText(warning, t("feature.rebuild"));
    warning.hidden = !missing;
  }
}

/** Elements marked data-mac-only show unless the system is Windows; data-win-only the reverse. */
export function applyPlatform(root, status) {
  const windows = isWindows(status);
  for (const el of root.querySelectorAll("[data-mac-only]")) el.classList.toggle("off-platform", windows);
  for (const el of root.querySelectorAll("[data-win-only]")) el.classList.toggle("off-platform", !windows);
}
