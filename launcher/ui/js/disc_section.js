// The disc section of the Game view: which disc the game reads, where it comes from, and the
// actions that mount an image, pick a folder, find a mounted disc or eject the image.
// mountDiscImage is shared with Home's blocker bar.
import { el, textEl } from "./settings_form.js";
import { homeTilde } from "./format.js";
import { openDialog } from "./dialogs.js";
import { errorText } from "./ipc.js";
import { setText } from "./dom_text.js";

const IMAGE_EXTENSIONS = ["iso", "ISO", "dmg", "cdr"];

function keepDisc(page, disc) {
  page.data.disc_status = disc;
  page.bus.emit("data:disc_status", disc);
  return disc;
}

/** Reads the disc in use again (and the status, which shows it too). */
async function rereadDisc(page) {
  page.refreshStatus();
  try {
    return keepDisc(page, await page.invoke("disc_status", {}));
  } catch {
    return null;
  }
}

const trimSlash = (path) => String(path || "").replace(/\/+$/, "");

/** Whether the disc root found is the folder the player chose (or the folder above its PS3_GAME). */
export function discFoundAt(root, folder) {
  if (!root) return false;
  const chosen = trimSlash(folder);
  const found = trimSlash(root);
  return chosen === found || chosen === `${found}/PS3_GAME`;
}

/**
 * "Mount the disc image…": a file dialog, then mount_image; the page remembers the image and
 * the disc root. `say(text)` shows the progress and the outcome. Resolves to the DiscInfo, or
 * null when dismissed or failed.
 */
export async function mountDiscImage(page, say) {
  const { t } = page;
  const path = await openDialog({
    title: t("disc.mount"),
    filters: [{ name: t("disc.imageFilter"), extensions: IMAGE_EXTENSIONS }],
  });
  if (!path) return null;
  say(t("disc.mounting"));
  let disc = null;
  try {
    disc = keepDisc(page, await page.invoke("mount_image", { path }));
    page.settings.set("discImage", path);
    page.settings.set("discPath", disc.root || "");
    say(t("disc.mounted", { dir: homeTilde(disc.root || "") }));
  } catch (error) {
    const text = errorText(error);
    say(() => page.te(text));
  }
  await page.settings.flush();
  page.refreshStatus();
  return disc;
}

export function setupDisc(page, container) {
  const { doc, t } = page;
  const path = el(doc, "span", { class: "disc-path path-text", id: "game-disc-path" });
  const state = el(doc, "span", { class: "pill", id: "game-disc-state" });
  const image = el(doc, "p", { class: "disc-image", id: "game-disc-image" });
  const buttons = {
    mount: textEl(doc, "button", "disc.mount", { type: "button", id: "game-disc-mount", class: "primary" }),
    folder: textEl(doc, "button", "disc.folder", { type: "button", id: "game-disc-folder" }),
    auto: textEl(doc, "button", "disc.auto", { type: "button", id: "game-disc-auto" }),
    eject: textEl(doc, "button", "disc.eject", { type: "button", id: "game-disc-eject" }),
  };
  const message = el(doc, "p", { class: "section-message", id: "game-disc-message", role: "status", "aria-live": "polite" });
  container.append(
    el(doc, "div", { class: "disc-line" }, path, state),
    image,
    el(doc, "div", { class: "actions" }, Object.values(buttons)),
    message,
  );
  // What the message line says, as a function so that it follows the page language.
  let said = null;
  const say = (text) => {
    said = typeof text === "function" ? text : () => text;
    render();
  };
  const busy = async (fn) => {
    for (const button of Object.values(buttons)) button.disabled = true;
    try {
      await fn();
    } finally {
      for (const button of Object.values(buttons)) button.disabled = false;
      render();
    }
  };

  function render() {
    const disc = page.data.disc_status || (page.status.last && page.status.last.disc) || null;
    const root = disc && disc.root;
    setText(path, root ? homeTilde(root) : t("disc.none"));
    path.title = root || "";
    path.classList.toggle("is-empty", !root);
    if (root && disc.ours) {
      setText(state, [disc.titleId, disc.appVer].filter(Boolean).join(" "));
      state.className = "pill good";
    } else if (root) {
      setText(state, t("disc.notOurs"));
      state.className = "pill bad";
    } else {
      setText(state, t("disc.notMounted"));
      state.className = "pill warn";
    }
    const remembered = String(page.settings.get("discImage") || "").trim();
    if (disc && disc.image) setText(image, t("disc.fromImage", { img: homeTilde(disc.image) }));
    else if (remembered) setText(image, t("disc.imageRemembered", { img: homeTilde(remembered) }));
    else setText(image, "");
    image.hidden = image.textContent === "";
    buttons.eject.hidden = !(disc && disc.image);
    setText(message, said ? said() : "");
    message.hidden = message.textContent === "";
  }

  page.bus.on("data:disc_status", render);
  page.bus.on("status", (status) => {
    if (status && status.disc) keepDisc(page, status.disc);
  });

  buttons.mount.addEventListener("click", () => busy(() => mountDiscImage(page, say)));

  buttons.folder.addEventListener("click", () => busy(async () => {
    const folder = await openDialog({ title: t("disc.folder"), directory: true });
    if (!folder) return;
    page.settings.set("discPath", folder);
    await page.settings.flush();
    const disc = await rereadDisc(page);
    say(discFoundAt(disc && disc.root, folder) ? "" : () => t("disc.notADisc", { dir: homeTilde(folder) }));
  }));

  buttons.auto.addEventListener("click", () => busy(async () => {
    page.settings.set("discPath", "");
    await page.settings.flush();
    const disc = await rereadDisc(page);
    const root = disc && disc.root;
    say(root ? () => t("disc.found", { dir: homeTilde(root) }) : () => t("disc.notFound"));
  }));

  buttons.eject.addEventListener("click", () => busy(async () => {
    const yes = await page.confirm({ message: t("disc.ejectAsk"), title: t("disc.eject"), kind: "info" });
    if (!yes) return;
    try {
      keepDisc(page, await page.invoke("eject_disc", {}));
      say(() => t("disc.ejected"));
    } catch (error) {
      const text = errorText(error);
      say(() => page.te(text));
    }
    await rereadDisc(page);
  }));

  return render;
}
