// Start-up: settings, language, controls, texts, status, the first checks, then the
// requested play or start view. The page context built here is what the view modules use.
// The settings and the status were asked for by early.js before this module graph loaded
// (boot.js holds the answers); Home is drawn from the settings at once and fills in the status
// when it is applied.
import { early } from "./boot.js";
import { invoke, listen } from "./ipc.js";
import { createTranslator, createBackendTexts, langOf } from "./i18n.js";
import { TEXTS, REFUSALS } from "./texts.js";
import { createBus } from "./bus.js";
import { createSettingsStore } from "./settings.js";
import { createStatusRefresher, buildsReady, oneButtonInstallApplies } from "./status.js";
import { createNav, VIEWS } from "./nav.js";
import { createShell } from "./shell.js";
import { confirmDialog } from "./dialogs.js";
import { bindControls, fillControls } from "./bind.js";
import { setupSettingsPages } from "./settings_pages.js";
import { setupControls } from "./controls.js";
import { setupSaves } from "./saves.js";
import { setupUpdates } from "./updates.js";
import { setupGameLog } from "./game_log.js";
import { setupDebugTab } from "./debug_tab.js";
import { setupHome } from "./home.js";
import { setupInstall } from "./install.js";

const EVENTS = ["setup-line", "setup-exit", "rebuild-line", "rebuild-exit", "game-exit",
  "report-changed", "update-progress"];

function createPage() {
  const doc = document;
  const bus = createBus();
  const translator = createTranslator(TEXTS, undefined, createBackendTexts(REFUSALS));
  const shell = createShell({ doc, translator, bus });
  const page = {
    doc, bus, invoke, listen, shell,
    t: translator.t,
    /** A message of the back end in the page language (when it is one the page knows). */
    te: translator.backend,
    translator,
    say: shell.say,
    quietly: shell.quietly,
    data: {},
    // Run state the Home and install pieces keep up to date.
    run: { running: false, rebuilding: false, trackerKind: "", installState: "" },
  };
  page.settings = createSettingsStore({
    invoke,
    onSaved: (saved) => {
      shell.flashSaved();
      // The Environment tab refreshes its equivalent command itself and shows why there is
      // none in its own box, not in the message line.
      bus.emit("settings-saved", saved);
    },
    onError: (error) => shell.quietly(Promise.reject(error)),
  });
  page.status = createStatusRefresher(invoke, (status) => {
    page.run.running = Boolean(status.gameRunning);
    page.run.rebuilding = Boolean(status.rebuildRunning);
    shell.applyStatus(status);
    bus.emit("status", status);
  });
  /** Asks for the status (or takes an answer already asked for) and applies it when newest. */
  page.refreshStatus = (answer) => shell.quietly(page.status.refresh(answer));
  /** A question in the system dialog, its buttons in the page language ("Sim" / "Não"). */
  page.confirm = (options) =>
    confirmDialog({ yesLabel: translator.t("ui.yes"), noLabel: translator.t("ui.no"), ...options });
  /** Calls a command, keeps its answer in page.data and announces it; failures go quiet. */
  page.fetch = (cmd, args = {}) =>
    shell.quietly(
      invoke(cmd, args).then((value) => {
        page.data[cmd] = value;
        bus.emit(`data:${cmd}`, value);
        return value;
      }),
    );
  page.nav = createNav({
    root: doc,
    scroller: doc.querySelector("#main"),
    openUrl: (url) => shell.quietly(invoke("open_url", { url })),
  });
  page.play = async (diagnostic = false) => {
    const result = await shell.quietly(invoke("play", { diagnostic }));
    if (result !== undefined) page.run.running = true;
    page.refreshStatus();
    return result;
  };
  return page;
}

function wireViewRefreshes(page) {
  const { nav, fetch } = page;
  nav.onShow("home", () => page.refreshStatus());
  nav.onShow("graphics", () => fetch("list_screens"));
  nav.onShow("performance", () => fetch("shader_cache_info"));
  nav.onShow("game", () => {
    fetch("disc_status");
    fetch("saves_overview", { user: null });
    fetch("list_audio_outputs");
  });
  nav.onShow("controls", () => fetch("get_input_map"));
  nav.onLeave("controls", () => page.bus.emit("controls-left"));
  nav.onTab("log", () => page.bus.emit("tab:log"));
  nav.onTab("updates", () => page.bus.emit("tab:updates"));
  nav.onTab("diagnostics", () => {
    fetch("report_info");
    fetch("report_list");
  });
  nav.onTab("install", () => {
    fetch("check_prereqs");
    page.bus.emit("tab:install");
  });
}

function wireLanguage(page) {
  const select = page.doc.querySelector("#ui-lang");
  select.value = page.translator.lang;
  select.addEventListener("change", () => {
    page.translator.setLang(select.value);
    page.settings.set("uiLang", page.translator.lang);
    page.shell.renderAll();
  });
}

function wireEvents(page) {
  for (const name of EVENTS) page.listen(name, (payload) => page.bus.emit(`event:${name}`, payload));
  page.bus.on("event:game-exit", (code) => {
    page.run.running = false;
    page.shell.messages.say("home.exited", { code });
    page.refreshStatus();
  });
  page.bus.on("event:rebuild-exit", () => {
    page.run.rebuilding = false;
    page.refreshStatus();
  });
}

async function start() {
  const page = createPage();
  await page.settings.load(early.settings);
  page.translator.setLang(langOf(page.settings.get("uiLang")));
  setupSettingsPages(page);
  setupControls(page);
  setupSaves(page);
  setupUpdates(page);
  setupGameLog(page);
  setupDebugTab(page);
  bindControls(page.doc, page.settings);
  page.bus.on("settings-replaced", () => fillControls(page.doc, page.settings.all()));
  wireLanguage(page);
  wireViewRefreshes(page);
  wireEvents(page);
  setupHome(page);
  setupInstall(page);
  page.bus.emit("setup", page);
  page.shell.renderAll();

  await page.refreshStatus(early.status);
  const status = page.status.last;
  if (oneButtonInstallApplies(status, page.run)) page.fetch("check_prereqs");
  page.fetch("report_info");
  page.fetch("shader_cache_info");
  page.fetch("check_updates", { online: page.settings.get("autoUpdateCheck") !== false });
  if (!status || !status.builds) page.fetch("find_port_dirs");

  const playRequested = await page.quietly(invoke("take_play_request"));
  const startView = await page.quietly(invoke("take_start_view"));
  const canPlay = status && buildsReady(status) && status.hostSupported &&
    !status.gameRunning && !status.rebuildRunning;
  if (playRequested === true && canPlay) {
    page.nav.showView("home");
    page.play(false);
  } else if (!buildsReady(status) && !oneButtonInstallApplies(status, page.run)) {
    page.nav.showView("advanced", "install");
  } else if (VIEWS.includes(startView)) {
    page.nav.showView(startView);
  } else if (!page.nav.current) {
    page.nav.showView("home", undefined, { refresh: false });
  }
  page.doc.body.setAttribute("data-ready", "true");
}

start();
