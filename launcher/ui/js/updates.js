// The updates tab and Home's notice bar: where the port's sources stand, the launcher's own
// update (check, download with progress, install, restart), and the way to new sources and a
// rebuild. Every check_updates of the page goes through here, so an offline answer keeps what
// an online one learnt.
import { el, textEl } from "./settings_form.js";
import { errorText } from "./ipc.js";
import {
  IDLE, blockedText, sourcesLines, launcherModel, updateButtons, progressModel, noticeModel, createUpdateChecker,
} from "./update_rules.js";
import { oneButtonInstallApplies } from "./status.js";
import { setText } from "./dom_text.js";

// The install tab's own Rebuild button: "Rebuild the game" runs the same flow, questions and all.
const REBUILD_START = "inst-run-start";

const action = (doc, key, name, id, attrs = {}) =>
  textEl(doc, "button", key, { type: "button", id, "data-update": name, hidden: true, ...attrs });

function progressBar(doc, prefix) {
  return el(doc, "div", { class: "update-progress", id: `${prefix}-progress`, hidden: true },
    el(doc, "div", { class: "update-bar", id: `${prefix}-bar`, role: "progressbar" }, el(doc, "div", { class: "update-bar-fill" })),
    el(doc, "p", { class: "update-progress-text", id: `${prefix}-progress-text` }));
}

function buildTab(doc) {
  return el(doc, "div", { class: "updates", id: "updates" },
    el(doc, "div", { class: "actions updates-toolbar" },
      textEl(doc, "button", "update.check", { type: "button", id: "update-check", "data-update": "check" })),
    el(doc, "p", { class: "section-message", id: "update-message", role: "status", hidden: true }),
    el(doc, "section", { class: "card update-box", id: "update-sources" },
      textEl(doc, "h3", "update.sources"),
      el(doc, "div", { class: "update-lines", id: "update-sources-lines" }),
      el(doc, "div", { class: "actions" },
        action(doc, "inst.start", "installGame", "update-install-game", { class: "primary" }),
        action(doc, "update.pull", "pull", "update-pull", { class: "primary" }),
        action(doc, "update.rebuild", "rebuild", "update-rebuild"))),
    el(doc, "section", { class: "card update-box", id: "update-app" },
      textEl(doc, "h3", "update.app"),
      el(doc, "p", { class: "update-text", id: "update-app-text" }),
      el(doc, "p", { class: "update-text update-warn", id: "update-app-after", hidden: true }),
      progressBar(doc, "update"),
      el(doc, "div", { class: "update-notes", id: "update-notes", hidden: true }),
      el(doc, "div", { class: "actions" },
        action(doc, "update.install", "install", "update-install", { class: "primary" }),
        action(doc, "update.restart", "restart", "update-restart", { class: "primary" }),
        action(doc, "update.open", "open", "update-open"),
        action(doc, "update.rebuild", "rebuild", "update-rebuild-after"))),
    el(doc, "section", { class: "card update-box" },
      el(doc, "div", { class: "setting-row setting-switch" },
        el(doc, "div", { class: "setting-text" },
          el(doc, "label", { class: "setting-label", for: "update-auto" }, textEl(doc, "span", "update.auto")),
          textEl(doc, "p", "update.autoHint", { class: "setting-hint" })),
        el(doc, "div", { class: "setting-control" },
          el(doc, "input", { type: "checkbox", role: "switch", class: "switch", id: "update-auto", "data-setting": "autoUpdateCheck" })))));
}

function buildNotice(doc) {
  return el(doc, "div", { class: "update-notice", id: "home-update-notice", role: "status", hidden: true },
    el(doc, "p", { class: "update-notice-text", id: "home-update-text" }),
    progressBar(doc, "home-update"),
    el(doc, "p", { class: "update-notice-error", id: "home-update-error", hidden: true }),
    el(doc, "div", { class: "actions" },
      action(doc, "update.install", "install", "home-update-install", { class: "primary" }),
      action(doc, "update.restart", "restart", "home-update-restart", { class: "primary" }),
      action(doc, "update.rebuild", "rebuild", "home-update-rebuild"),
      action(doc, "update.open", "open", "home-update-open"),
      textEl(doc, "button", "update.title", { type: "button", id: "home-update-tab", "data-go": "advanced", "data-go-tab": "updates" })));
}

export function setupUpdates(page) {
  const { doc, t, invoke, bus } = page;
  const tab = doc.querySelector('[data-slot="updates"]');
  tab.append(buildTab(doc));
  // The notice bar sits at the top of Home, above Home's own content.
  const homeSlot = doc.querySelector('#view-home [data-slot="home"]');
  homeSlot.before(buildNotice(doc));
  const $ = (id) => doc.getElementById(id);

  const checker = createUpdateChecker(invoke, () => render());
  let install = IDLE;
  let restartError = "";
  let message = null; // () => text

  const busy = () => ({ game: Boolean(page.run.running), rebuild: Boolean(page.run.rebuilding) });
  const canRebuild = () => Boolean(page.status.last && page.status.last.builds && page.status.last.builds.rebuildSh);
  const portFound = () => Boolean(page.status.last && page.status.last.builds);
  // The sources box offers the install where Home's one-button install runs it.
  const canInstall = () => oneButtonInstallApplies(page.status.last, page.run);
  const say = (fn) => {
    message = fn;
    render();
  };

  // ---- Drawing

  function showButtons(root, buttons) {
    for (const node of root.querySelectorAll("[data-update]")) {
      const name = node.getAttribute("data-update");
      const key = { "update-rebuild-after": "rebuildAfter", "home-update-rebuild": "rebuildHome" }[node.id] || name;
      const state = buttons[key];
      if (!state) continue;
      node.hidden = !state.shown;
      node.disabled = Boolean(state.disabled);
    }
  }

  function drawProgress(prefix, progress) {
    $(`${prefix}-progress`).hidden = !progress;
    if (!progress) return;
    const bar = $(`${prefix}-bar`);
    const fill = bar.firstElementChild;
    const wasSweeping = bar.classList.contains("indeterminate");
    bar.classList.toggle("indeterminate", progress.fraction === null);
    fill.style.width = progress.fraction === null ? "" : `${(progress.fraction * 100).toFixed(1)}%`;
    if (wasSweeping && progress.fraction !== null) {
      // From the sweep to a real fraction the bar jumps there instead of sliding from the sweep's width.
      fill.style.transition = "none";
      void fill.offsetWidth;
      fill.style.transition = "";
    }
    if (progress.fraction === null) bar.removeAttribute("aria-valuenow");
    else bar.setAttribute("aria-valuenow", String(Math.round(progress.fraction * 100)));
    setText($(`${prefix}-progress-text`), progress.text);
  }

  function drawTab(buttons, progress) {
    const lang = page.translator.lang;
    const { info, inFlight, fetched } = checker.state;
    $("update-sources-lines").replaceChildren(...sourcesLines(info, { checking: inFlight > 0, fetched, portFound: portFound() }, t, lang)
      .map((line) => el(doc, "p", { text: line })));
    const launcher = info && info.app ? launcherModel(info, install, busy(), t) : null;
    setText($("update-app-text"), launcher ? launcher.text : t(inFlight > 0 ? "update.checking" : "update.notChecked"));
    $("update-app-text").classList.toggle("update-warn", Boolean(launcher && launcher.warnings.includes(launcher.text)));
    setText($("update-app-after"), launcher ? launcher.after : "");
    $("update-app-after").hidden = !(launcher && launcher.after);
    setText($("update-notes"), launcher ? launcher.notes : "");
    $("update-notes").hidden = !(launcher && launcher.notes);
    drawProgress("update", progress);
    showButtons(tab, buttons);
    const check = $("update-check");
    check.disabled = inFlight > 0;
    setText(check, t(inFlight > 0 ? "update.checking" : "update.check"));
    const line = $("update-message");
    setText(line, message ? message() : checker.state.error ? page.te(checker.state.error) : "");
    line.hidden = !line.textContent;
  }

  function drawNotice(buttons) {
    const notice = noticeModel(checker.state.info, install, busy(), t, page.translator.lang);
    const bar = $("home-update-notice");
    bar.hidden = !(notice.shown || restartError);
    setText($("home-update-text"), notice.text);
    $("home-update-text").hidden = !notice.text;
    drawProgress("home-update", notice.progress);
    setText($("home-update-error"), restartError ? blockedText(restartError, t, page.te) : "");
    $("home-update-error").hidden = !restartError;
    showButtons(bar, buttons);
  }

  function render() {
    const buttons = updateButtons(checker.state.info, install, busy(), canRebuild(), { portFound: portFound(), canInstall: canInstall() });
    const progress = install.state === "running" ? progressModel(install, t, page.translator.lang) : null;
    drawTab(buttons, progress);
    drawNotice(buttons);
  }

  // ---- Checking: every check_updates of the page comes here

  async function check(online) {
    message = null;
    const { current, info } = await checker.check(online);
    if (current && info) {
      page.data.check_updates = info;
      bus.emit("data:check_updates", info);
    }
    return info || undefined;
  }
  const fetchOther = page.fetch;
  page.fetch = (cmd, args = {}) => (cmd === "check_updates" ? check(Boolean(args && args.online)) : fetchOther(cmd, args));

  // ---- Actions

  async function runInstall() {
    const { info } = checker.state;
    if (install.state === "running" || !info || !info.app) return;
    const version = info.app.latest;
    install = { state: "running", version, progress: null, error: null };
    restartError = "";
    render();
    try {
      const installed = await invoke("install_update", {});
      install = { state: "done", version: installed || version, progress: null, error: null };
    } catch (error) {
      install = { state: "failed", version, progress: null, error: errorText(error) };
    }
    render();
  }

  async function restart() {
    restartError = "";
    try {
      await invoke("restart_app", {});
    } catch (error) {
      restartError = errorText(error);
    }
    render();
  }

  async function openRelease() {
    const { info } = checker.state;
    const url = info && info.app && info.app.url;
    if (!url) return;
    try {
      await invoke("open_url", { url });
    } catch (error) {
      const text = errorText(error);
      say(() => page.te(text));
    }
  }

  /** "Get the new sources": the install tab shows the pull as its run. */
  async function pull() {
    page.nav.showView("advanced", "install");
    const run = page.buildRun; // the install tab's run, when the page has one
    try {
      if (run && typeof run.begin === "function") {
        run.begin("pull");
        await run.start(() => invoke("pull_sources", {}));
      } else {
        page.run.trackerKind = "pull";
        await invoke("pull_sources", {});
        page.run.rebuilding = true;
      }
    } catch (error) {
      page.say(errorText(error));
    }
    page.refreshStatus();
    render();
  }

  function rebuild() {
    page.nav.showView("advanced", "install");
    const start = doc.getElementById(REBUILD_START);
    if (start && !start.disabled) start.click();
  }

  /** "Install the game", when there are no sources yet: Home's one-button install. */
  function installGame() {
    if (typeof page.startInstall === "function") page.startInstall();
  }

  const ACTIONS = { check: () => check(true), install: runInstall, restart, open: openRelease, pull, rebuild, installGame };
  for (const root of [tab, $("home-update-notice")]) {
    root.addEventListener("click", (event) => {
      const node = event.target.closest && event.target.closest("[data-update]");
      if (!node || node.disabled) return;
      const run = ACTIONS[node.getAttribute("data-update")];
      if (run) run();
    });
  }

  bus.on("event:update-progress", (progress) => {
    if (install.state !== "running" || !progress || typeof progress !== "object") return;
    install = { ...install, progress };
    render();
  });
  for (const topic of ["status", "lang", "tab:updates", "event:game-exit", "event:rebuild-exit"]) bus.on(topic, render);
  render();
}
