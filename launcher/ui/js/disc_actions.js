// Choosing the disc from Home: mounting a disc image (the back end remembers it) or pointing at
// a folder that holds PS3_GAME. The page's copy of the settings follows, so the next save of the
// whole record keeps the choice.
import { openDialog } from "./dialogs.js";
import { errorText } from "./ipc.js";
import { homeTilde } from "./format.js";

export const IMAGE_EXTENSIONS = Object.freeze(["iso", "ISO", "dmg", "cdr"]);

/** The back end remembered the disc already: the page's copy takes the same values, unsaved. */
function remember(page, values) {
  page.settings.replace({ ...page.settings.all(), ...values });
  page.bus.emit("settings-replaced");
}

/**
 * The image dialog, then mount_image. Resolves with the disc info, or null.
 *   messages: { say(key, vars), sayText(text) } (messages.js)
 */
export async function mountImage(page, messages) {
  const { t } = page;
  const path = await openDialog({
    title: t("disc.mount"),
    filters: [{ name: t("disc.imageFilter"), extensions: [...IMAGE_EXTENSIONS] }],
  });
  if (!path) return null;
  messages.say("disc.mounting");
  let info = null;
  try {
    info = await page.invoke("mount_image", { path });
    remember(page, { discImage: path.trim(), discPath: info && info.root ? info.root : "" });
    messages.say("disc.mounted", { dir: homeTilde(info && info.root) });
  } catch (error) {
    messages.sayText(errorText(error));
  }
  await page.refreshStatus();
  return info;
}

/** The folder dialog; the folder becomes the disc path. */
export async function chooseDiscFolder(page, messages) {
  const { t } = page;
  const dir = await openDialog({ title: t("disc.folder"), directory: true, defaultPath: page.settings.get("discPath") || "" });
  if (!dir) return;
  page.settings.set("discPath", dir, async () => {
    await page.refreshStatus();
    const status = page.status.last;
    if (status && status.disc && status.disc.root) messages.say("");
    else messages.say("disc.notADisc", { dir: homeTilde(dir) });
  });
}
