// The Environment tab: the equivalent command line of the current settings (or why there is
// none yet), and "Restore defaults".
import { slotControl, el, textEl } from "./settings_form.js";
import { restoredDefaults } from "./setting_rules.js";
import { errorText } from "./ipc.js";
import { newestOnly } from "./timing.js";
import { setText } from "./dom_text.js";

function setupPreview(page, root) {
  const preview = el(page.doc, "pre", { class: "preview", id: "env-preview", tabindex: "0" });
  slotControl(root, "preview").append(preview);
  const show = (text, failed) => {
    setText(preview, text);
    preview.classList.toggle("is-error", failed);
  };
  const ask = newestOnly(
    (settings) => page.invoke("launch_preview", { settings }),
    (text) => show(typeof text === "string" ? text : "", false),
  );
  const refresh = () => ask(page.settings.all()).catch((error) => show(page.te(errorText(error)), true));
  const shown = () => page.nav.current === "advanced" && page.nav.lastTab === "env";
  page.nav.onTab("env", refresh);
  page.bus.on("settings-saved", () => {
    if (shown()) refresh();
  });
}

function setupReset(page, root) {
  const { t } = page;
  const button = textEl(page.doc, "button", "settings.reset", { type: "button", id: "env-reset" });
  slotControl(root, "reset").append(button);
  button.addEventListener("click", async () => {
    const yes = await page.confirm({ message: t("settings.resetAsk"), title: t("settings.resetTitle"), kind: "warning" });
    if (!yes) return;
    button.disabled = true;
    page.settings.replace(restoredDefaults(page.settings.all()));
    if (await page.settings.saveNow()) page.doc.defaultView.location.reload();
    else button.disabled = false;
  });
}

export function setupEnvironment(page, root) {
  setupPreview(page, root);
  setupReset(page, root);
}
