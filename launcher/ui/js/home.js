// Home: the hero with Play, the blocker bar, the one-button install card, quick settings, the
// last save, the status list with the shortcut and Steam entries, and the debug strip. What is
// shown comes from home_rules.js; this module puts it on the page and wires the buttons.
import { buildRunOf } from "./build_run.js";
import { drawProgress } from "./build_view.js";
import { createLogPane } from "./log_pane.js";
import { prereqsOf } from "./prereqs.js";
import { depsInstallOf } from "./deps_install.js";
import { createInstallFlow } from "./install_flow.js";
import { mountImage, chooseDiscFolder } from "./disc_actions.js";
import { changeSteam } from "./steam_actions.js";
import { copyText } from "./copy.js";
import { errorText } from "./ipc.js";
import { fillControl } from "./bind.js";
import { homeTilde, formatDate } from "./format.js";
import {
  heroModel, playModel, blockerModel, installCardModel, statusRows, steamModel,
} from "./home_rules.js";
import { setText } from "./dom_text.js";
import { artPainter } from "./art.js";

export const NEW_ISSUE_URL = "https://github.com/ember-crown-recomp/ember-crown-recomp/issues/new";
export const WINDOW_SIZES = Object.freeze(["1600x900", "1920x1080", "2560x1440", "3840x2160"]);
const REPORT_LINES = 300;
const FULLSCREEN_MODES = ["fullscreen", "borderless"];

/** Shows `el` when `shown`, and gives it the text of `key` (with `vars`). */
function showKey(el, t, key, vars) {
  el.hidden = !key;
  if (key) setText(el, t(key, vars));
}

function setPill(el, t, pill) {
  el.hidden = !pill;
  if (!pill) return;
  setText(el, t(pill.key, pill.vars));
  el.className = `pill ${pill.tone || ""}`.trim();
}

export function setupHome(page) {
  const { doc, t, invoke, bus, run } = page;
  const $ = (id) => doc.getElementById(id);
  const messages = page.shell.messages;
  const { say, sayText, sayAll } = messages;
  const buildRun = buildRunOf(page);
  const { tracker } = buildRun;
  const prereqs = prereqsOf(page);
  const deps = depsInstallOf(page);
  const state = { steam: null, steamBusy: false, debugLive: false, debugRun: false, gameExits: 0, lastExit: 0 };
  const log = createLogPane($("home-inst-log"), tracker.lines);
  const redraw = () => buildRun.changed();

  const flow = createInstallFlow({
    invoke, confirm: page.confirm, t, say, sayText, prereqs, settings: page.settings, run, buildRun,
    mountDialog: () => mountImage(page, messages),
    installDeps: (pre, alsoSay) => deps.run(pre, alsoSay),
    openUrl: (url) => invoke("open_url", { url }).catch((e) => sayText(errorText(e))),
    onChange: redraw,
  });

  /** The one-button install from elsewhere (the updates tab, when there are no sources yet). */
  page.startInstall = () => {
    page.nav.showView("home");
    $("home-install").scrollIntoView({ block: "start" });
    return flow.start();
  };

  const quiet = (promise) => Promise.resolve(promise).catch((error) => sayText(errorText(error)));
  const refreshDebug = async () => {
    let info = null;
    try {
      info = await invoke("report_info", {});
    } catch {
      info = null; // debug sessions may be unavailable: the strip stays, the capture button hides
    }
    state.debugLive = Boolean(info && info.live);
    redraw();
  };
  const refreshSteam = async () => {
    try {
      state.steam = await invoke("steam_status", {});
    } catch {
      state.steam = null;
    }
    redraw();
  };

  // --- Play and Stop -------------------------------------------------------------------------
  async function play(diagnostic = false) {
    const exitsBefore = state.gameExits;
    let result;
    try {
      result = await invoke("play", { diagnostic });
    } catch (error) {
      const text = errorText(error);
      if (text === "no-disc") say("block.discText");
      else sayText(text);
      page.refreshStatus();
      return undefined;
    }
    const ended = state.gameExits !== exitsBefore;
    run.running = !ended;
    state.debugRun = Boolean(result && result.report);
    const parts = [result && result.report
      ? ["home.startedDiag", { dir: homeTilde(result.report) }]
      : ["home.started", { log: homeTilde(result && result.log) }]];
    if (result && result.mounted) parts.push(["home.mounted", { dir: homeTilde(result.mounted) }]);
    if (result && result.backup) parts.push(["home.backedUp", { id: result.backup }]);
    if (result && result.backupError) parts.push(["home.backupFailed", { e: result.backupError }]);
    if (ended) parts.push(["home.exited", { code: state.lastExit }]);
    sayAll(parts);
    page.refreshStatus();
    refreshDebug();
    redraw();
    return result;
  }
  page.play = play;

  $("home-play").addEventListener("click", () => {
    if (run.running) quiet(invoke("stop_game", {}));
    else play(false);
  });
  $("home-capture").addEventListener("click", () => page.captureFrame());
  bus.on("event:game-exit", (code) => {
    state.gameExits += 1;
    state.lastExit = code;
    state.debugRun = false;
    refreshDebug();
    redraw();
  });
  bus.on("data:report_info", (info) => {
    state.debugLive = Boolean(info && info.live);
    redraw();
  });

  // --- The blocker bar and the install card ----------------------------------------------------
  doc.querySelector("#home-blocker [data-blocker='mount']").addEventListener("click", () => mountImage(page, messages));
  doc.querySelector("#home-blocker [data-blocker='folder']").addEventListener("click", () => chooseDiscFolder(page, messages));
  $("home-inst-start").addEventListener("click", () => flow.start());
  $("home-inst-pick").addEventListener("click", async () => {
    await mountImage(page, messages);
    prereqs.check().catch(() => {});
  });
  $("home-inst-cancel").addEventListener("click", () => flow.cancel());
  $("home-inst-copy").addEventListener("click", async () => {
    await copyText(tracker.lines.tail().join("\n"), doc);
    say("inst.copied");
  });
  $("home-inst-showlog").addEventListener("click", async () => {
    try {
      const paths = await invoke("log_paths", {});
      await invoke("reveal", { path: paths.install });
    } catch (error) {
      sayText(errorText(error));
    }
  });
  $("home-inst-report").addEventListener("click", async () => {
    await copyText(tracker.lines.tail(REPORT_LINES).join("\n"), doc);
    say("inst.reportCopied");
    quiet(invoke("open_url", { url: NEW_ISSUE_URL }));
  });
  $("home-inst-output").addEventListener("toggle", () => log.update());
  bus.on("build-exit", ({ kind }) => {
    if (kind !== "install") return;
    if (run.installState === "done") say("inst.done");
    else if (run.installState === "cancelled") say("inst.cancelled");
    else say("");
  });

  // --- Quick settings ------------------------------------------------------------------------
  const sizes = $("home-window-size");
  for (const size of WINDOW_SIZES) {
    const option = doc.createElement("option");
    option.value = size;
    option.textContent = size.replace("x", " × ");
    sizes.append(option);
  }
  fillControl(sizes, page.settings.get("windowSize"));
  const fullscreen = $("home-fullscreen");
  const showFullscreen = () => {
    fullscreen.checked = FULLSCREEN_MODES.includes(page.settings.get("windowMode"));
  };
  fullscreen.addEventListener("change", () => {
    const mode = fullscreen.checked ? "fullscreen" : "windowed";
    page.settings.set("windowMode", mode);
    for (const el of doc.querySelectorAll("[data-setting='windowMode']")) fillControl(el, mode);
  });
  page.settings.onChange((key) => {
    if (key === "windowMode") showFullscreen();
    if (key === "discImage" || key === "autoMount") redraw();
  });
  bus.on("settings-replaced", () => {
    showFullscreen();
    fillControl(sizes, page.settings.get("windowSize"));
  });
  showFullscreen();

  // --- Last save and the status card ---------------------------------------------------------
  $("home-manage-saves").addEventListener("click", () => {
    page.nav.showView("game");
    const saves = doc.getElementById("saves");
    if (saves) saves.scrollIntoView({ block: "start" });
  });
  $("home-open-saves").addEventListener("click", async () => {
    const last = page.status.last && page.status.last.lastSave;
    try {
      const folder = last && last.folder ? last.folder : (await invoke("log_paths", {})).saves;
      await invoke("reveal", { path: folder });
    } catch (error) {
      sayText(errorText(error));
    }
  });
  $("home-open-log").addEventListener("click", async () => {
    try {
      const paths = await invoke("log_paths", {});
      await invoke("reveal", { path: paths.game });
    } catch (error) {
      sayText(errorText(error));
    }
  });
  $("home-shortcut").addEventListener("click", async () => {
    try {
      const path = await invoke("create_play_shortcut", {});
      say("home.shortcutDone", { path: homeTilde(path) });
    } catch (error) {
      say("home.shortcutFailed", { e: errorText(error) });
    }
  });
  const steamButton = (id, action) => $(id).addEventListener("click", async () => {
    if (state.steamBusy) return;
    state.steamBusy = true;
    redraw();
    try {
      await changeSteam(action, { invoke, confirm: page.confirm, t, say, sayText, sayAll });
    } finally {
      state.steamBusy = false;
      await refreshSteam();
    }
  });
  steamButton("home-steam-add", "add");
  steamButton("home-steam-remove", "remove");

  // --- Drawing -------------------------------------------------------------------------------
  // "home-drawn" in the page's performance timeline: Home's first status on screen, with its art
  // decoded and a frame painted after it (bench/window measures the start-up up to it).
  let drawnMarked = false;
  function markDrawn(cover, backdropDrawn) {
    if (drawnMarked) return;
    drawnMarked = true;
    const coverDecoded = !cover.hidden && cover.getAttribute("src") ? cover.decode().catch(() => {}) : null;
    Promise.all([coverDecoded, backdropDrawn]).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("home-drawn"))));
  }
  // The background picture is drawn into a canvas (art.js says why); the icon, small, is an img.
  const paintBackdrop = artPainter($("home-backdrop"));

  function drawHero(status) {
    const hero = heroModel(status, t, page.translator.lang);
    setText($("home-title"), hero.title);
    setText($("home-id"), hero.idLine);
    setText($("home-meta"), hero.meta);
    const cover = $("home-cover");
    if (hero.icon && cover.getAttribute("src") !== hero.icon) cover.setAttribute("src", hero.icon);
    cover.hidden = !hero.icon;
    const backdropDrawn = paintBackdrop(hero.background);
    $("home-backdrop").hidden = !hero.background;
    $("home-hero").classList.toggle("has-art", Boolean(hero.background));
    if (status) markDrawn(cover, backdropDrawn);

    const playing = playModel(status, run);
    const button = $("home-play");
    button.setAttribute("data-i18n", playing.key);
    setText(button, t(playing.key));
    button.disabled = playing.disabled;
    button.classList.toggle("stop", playing.running);
    $("home-running").hidden = !playing.running;
    $("home-other").hidden = !playing.other;
    $("home-capture").hidden = !(playing.running && state.debugLive);
  }

  function drawBlocker(status) {
    const model = blockerModel(status, run, page.settings.all());
    const bar = $("home-blocker");
    bar.hidden = !model;
    if (!model) return;
    setText($("home-blocker-title"), t(model.title));
    setText($("home-blocker-text"), t(model.text.key, model.text.vars));
    for (const button of bar.querySelectorAll("[data-blocker]")) {
      button.hidden = !model.actions.includes(button.getAttribute("data-blocker"));
    }
  }

  function drawCard(status) {
    const model = installCardModel({
      status, run, prereqs: prereqs.last, settings: page.settings.all(), tracker, flow: flow.state,
    });
    const card = $("home-install");
    card.hidden = !model.visible;
    if (!model.visible) return;
    setPill($("home-inst-pill"), t, model.pill);
    showKey($("home-inst-lead"), t, model.lead.key, model.lead.vars);
    showKey($("home-inst-disc"), t, model.disc && model.disc.key, model.disc && model.disc.vars);
    const live = $("home-inst-live");
    live.hidden = !model.live;
    if (model.live) {
      const stage = $("home-inst-stage");
      const { key, vars, step, tone } = model.stage;
      setText(stage, t(key, step ? { ...vars, step: t(`step.${step}`) } : vars));
      stage.classList.toggle("bad", tone === "bad");
      drawProgress(live, tracker, t, { stepPrefix: true, lang: page.translator.lang });
      log.update();
    }
    const box = $("home-inst-error");
    box.hidden = !model.error;
    if (model.error) {
      setText($("home-inst-error-text"), t(model.error.key));
      const detail = $("home-inst-error-detail");
      setText(detail, model.error.detail);
      detail.hidden = !model.error.detail;
    }
    const start = $("home-inst-start");
    start.hidden = !model.start.shown;
    start.disabled = model.start.disabled;
    start.setAttribute("data-i18n", model.start.key);
    setText(start, t(model.start.key));
    const pick = $("home-inst-pick");
    pick.hidden = !model.pick.shown;
    pick.disabled = model.pick.disabled;
    pick.setAttribute("data-i18n", model.pick.key);
    setText(pick, t(model.pick.key));
    $("home-inst-cancel").hidden = !model.cancel;
    $("home-inst-copy").hidden = !model.log;
    $("home-inst-showlog").hidden = !model.log;
    $("home-inst-report").hidden = !model.report;
  }

  function drawSave(status) {
    const last = status && status.lastSave;
    setText($("home-save-name"), last ? last.subtitle || last.title || last.name : t("home.noSave"));
    setText($("home-save-when"), last ? formatDate(last.modified, page.translator.lang) : "");
  }

  let rowsDrawn = "";
  function drawStatusCard(status) {
    const rows = statusRows(status, run, state.debugRun);
    const signature = `${page.translator.lang}|${JSON.stringify(rows)}`;
    if (signature !== rowsDrawn) {
      rowsDrawn = signature;
      const list = $("home-status-rows");
      list.replaceChildren();
      for (const row of rows) {
        const term = doc.createElement("dt");
        term.textContent = t(row.label);
        const value = doc.createElement("dd");
        if (row.key) value.textContent = t(row.key);
        else {
          value.textContent = homeTilde(row.path);
          value.title = row.path;
          value.className = "path";
        }
        if (row.tone) value.classList.add(row.tone);
        list.append(term, value);
      }
    }
    const offers = steamModel(status, state.steam);
    $("home-shortcut").hidden = !offers.shortcut;
    $("home-steam-add").hidden = !offers.add;
    $("home-steam-remove").hidden = !offers.remove;
    $("home-steam-add").disabled = state.steamBusy;
    $("home-steam-remove").disabled = state.steamBusy;
  }

  buildRun.onDraw(() => {
    const status = page.status.last;
    drawHero(status);
    drawBlocker(status);
    drawCard(status);
    drawSave(status);
    drawStatusCard(status);
  });
  for (const topic of ["status", "lang", "prereqs", "deps-state"]) bus.on(topic, redraw);
  // The art starts loading with the status itself rather than a frame later.
  bus.on("status", (status) => drawHero(status));
  page.nav.onShow("home", () => {
    refreshSteam();
    redraw();
  });
  refreshSteam();
}
