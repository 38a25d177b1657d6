// Draws a tracker into a card: the bar, the progress line and the list of steps with their
// states and durations. The same drawing serves Home's install card and the rebuild card.
import { barWidth, progressText } from "./tracker.js";
import { formatDuration } from "./format.js";
import { setText } from "./dom_text.js";

function stepsSignature(tracker, lang) {
  return `${lang}|${tracker.steps.map((s) => `${s.id}:${s.state}:${s.duration === null ? "" : Math.floor(s.duration)}`).join(",")}`;
}

/**
 * root holds .bar-fill, .progress-text and ul.steps (each optional).
 *   options: { stepPrefix: "step i of n · " in front of the percentage, lang }
 */
export function drawProgress(root, tracker, t, { stepPrefix = false, lang = "" } = {}) {
  const at = Date.now();
  const bar = root.querySelector(".bar");
  const fill = root.querySelector(".bar-fill");
  const text = root.querySelector(".progress-text");
  if (tracker.kind === "pull") {
    // A pull has no steps and so no percentage: the bar sweeps while it runs, and goes once it ended.
    if (bar) {
      bar.hidden = tracker.ended;
      bar.classList.toggle("indeterminate", !tracker.ended);
    }
    if (fill) fill.style.width = "";
    if (text) setText(text, tracker.ended ? "" : t("run.pulling"));
  } else {
    if (bar) {
      bar.hidden = false;
      bar.classList.remove("indeterminate");
    }
    if (fill) fill.style.width = barWidth(tracker.progress(at));
    if (text) setText(text, progressText(tracker, t, { at, stepPrefix }));
  }
  const list = root.querySelector("ul.steps");
  if (!list) return;
  const signature = stepsSignature(tracker, lang);
  if (list.getAttribute("data-drawn") === signature) return;
  list.setAttribute("data-drawn", signature);
  const doc = list.ownerDocument;
  list.replaceChildren(
    ...tracker.steps.map((step) => {
      const item = doc.createElement("li");
      item.className = `step step-${step.state}`;
      item.setAttribute("data-step", step.id);
      const label = doc.createElement("span");
      label.className = "step-label";
      label.textContent = t(`step.${step.id}`);
      const state = doc.createElement("span");
      state.className = "step-state";
      state.textContent = step.duration === null
        ? t(`state.${step.state}`)
        : `${t(`state.${step.state}`)} · ${formatDuration(step.duration)}`;
      item.append(label, state);
      return item;
    }),
  );
}
