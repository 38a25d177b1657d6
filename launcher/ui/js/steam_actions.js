// Adding the game to Steam and taking it out again. Steam rewrites its list of games when it
// quits, so it must not run while the list is written: the player is asked to let the launcher
// quit it, and the launcher waits for it to be gone.
import { errorText } from "./ipc.js";

export const STEAM_POLLS = 40;
export const STEAM_POLL_MS = 500;
export const STEAM_SETTLE_MS = 1000;

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Asks Steam to quit and waits for it; false when the player said no or Steam stayed. */
async function steamClosed({ invoke, confirm, t, say, sleep }) {
  const status = await invoke("steam_status", {});
  if (!status || !status.running) return true;
  const quit = await confirm({
    message: t("steam.quitAsk"), title: "Steam", kind: "warning",
    okLabel: t("steam.quit"), cancelLabel: t("install.cancel"),
  });
  if (!quit) {
    say("steam.running");
    return false;
  }
  say("steam.quitting");
  await invoke("steam_quit", {});
  for (let poll = 0; poll < STEAM_POLLS; poll += 1) {
    await sleep(STEAM_POLL_MS);
    const now = await invoke("steam_status", {});
    if (!now || !now.running) {
      await sleep(STEAM_SETTLE_MS);
      return true;
    }
  }
  say("steam.quitFailed");
  return false;
}

/**
 * action: "add" or "remove".
 *   deps: { invoke, confirm, t, say(key, vars), sayText(text), sayAll(parts), sleep }
 */
export async function changeSteam(action, deps) {
  const { invoke, confirm, t, say, sayText, sayAll } = deps;
  const full = { sleep: wait, ...deps };
  try {
    if (action === "add") {
      const ok = await confirm({
        message: t("steam.confirmAdd"), title: "Steam", kind: "info",
        okLabel: t("steam.add"), cancelLabel: t("install.cancel"),
      });
      if (!ok) return;
    }
    if (!(await steamClosed(full))) return;
    if (action === "add") {
      const added = await invoke("steam_add", {});
      const parts = [["steam.added", { n: added ? added.users : 0 }]];
      if (!(added && added.art)) parts.push(["steam.noArt"]);
      sayAll(parts);
    } else {
      const removed = await invoke("steam_remove", {});
      say(removed ? "steam.removed" : "steam.notThere");
    }
  } catch (error) {
    const text = errorText(error);
    if (text === "steam-running") say("steam.running");
    else say("steam.failed", { e: text });
  }
}
