// The install and rebuild tab: what this computer needs (the prerequisites and their fixes, the
// build tools install with its output), the port folder, and the rebuild of chosen steps with
// its progress and output. The rules are in install_rules.js; the run is the page's one build
// run (build_run.js), which Home's install card shows too.
import { buildRunOf } from "./build_run.js";
import { drawProgress } from "./build_view.js";
import { createLogPane } from "./log_pane.js";
import { prereqsOf } from "./prereqs.js";
import { depsInstallOf } from "./deps_install.js";
import { mountImage } from "./disc_actions.js";
import { HOMEBREW_URL } from "./install_flow.js";
import { copyText } from "./copy.js";
import { openDialog } from "./dialogs.js";
import { errorText } from "./ipc.js";
import { homeTilde } from "./format.js";
import { createMessages } from "./messages.js";
import {
  prereqRows, prereqSummary, fixButtonKey, portModel, tickedSteps, selectionOf, clampJobs, REBUILD_STEPS,
} from "./install_rules.js";
import { setText } from "./dom_text.js";

export const CLT_RECHECK_MS = 15000;

const ACTION_LABELS = {
  installClt: "prereq.installClt", mount: "disc.mount", getBrew: "prereq.getBrew", fixDeps: "prereq.fixDeps",
  pickPort: "port.pickShort",
};

function showText(el, text) {
  setText(el, text || "");
  el.hidden = !text;
}

function setPill(el, t, pill) {
  el.hidden = !pill;
  if (!pill) return;
  setText(el, t(pill.key, pill.vars));
  el.className = `pill ${pill.tone || ""}`.trim();
}

export function setupInstall(page) {
  const { doc, t, invoke, bus, run, settings } = page;
  const $ = (id) => doc.getElementById(id);
  const buildRun = buildRunOf(page);
  const { tracker } = buildRun;
  const prereqs = prereqsOf(page);
  const deps = depsInstallOf(page);
  const runLog = createLogPane($("inst-run-log"), tracker.lines);
  const depsLog = createLogPane($("inst-deps-output"), deps.output, { follow: "always" });
  const state = { candidates: null, searching: false, cltTimer: null, reveal: false };
  const redraw = () => buildRun.changed();
  const line = (id) => createMessages({
    show: (text) => showText($(id), text), shownText: () => $(id).textContent, t, te: page.te, bus,
  });
  const messages = line("inst-message");
  const runMessages = line("inst-run-message");
  const check = () => prereqs.check().catch((error) => messages.sayText(errorText(error)));

  // --- What this computer needs --------------------------------------------------------------
  async function installClt() {
    const ok = await page.confirm({ message: t("prereq.askClt"), title: t("prereq.installClt"), kind: "info" });
    if (!ok) return;
    try {
      await invoke("install_clt", {});
    } catch (error) {
      messages.sayText(errorText(error));
      return;
    }
    messages.say("prereq.cltStarted");
    clearInterval(state.cltTimer);
    state.cltTimer = setInterval(async () => {
      const pre = await prereqs.check().catch(() => null);
      if (pre && pre.clt) {
        clearInterval(state.cltTimer);
        state.cltTimer = null;
      }
    }, CLT_RECHECK_MS);
  }

  const actions = {
    installClt,
    mount: async () => {
      await mountImage(page, messages);
      check();
    },
    getBrew: () => invoke("open_url", { url: HOMEBREW_URL }).catch((error) => messages.sayText(errorText(error))),
    fixDeps: () => deps.run(prereqs.last),
    pickPort: () => choosePortFolder(),
  };

  $("inst-fix").addEventListener("click", () => {
    if (fixButtonKey(prereqs.last) === "prereq.installClt") installClt();
    else deps.run(prereqs.last);
  });
  $("inst-recheck").addEventListener("click", check);
  $("inst-deps-cancel").addEventListener("click", () => deps.cancel().catch((error) => messages.sayText(errorText(error))));
  $("inst-checks").addEventListener("click", (event) => {
    const button = event.target.closest && event.target.closest("[data-action]");
    if (button) actions[button.getAttribute("data-action")]();
  });
  bus.on("deps-message", ({ key, vars, text }) => (key ? messages.say(key, vars) : messages.sayText(text)));
  bus.on("deps-output", () => {
    $("inst-deps-output").hidden = deps.output.total === 0;
    depsLog.changed();
  });

  let checksDrawn = "";
  function drawPrereqs() {
    const last = prereqs.last;
    $("inst-checking").hidden = !prereqs.checking;
    setPill($("inst-prereq-pill"), t, prereqSummary(last));
    $("inst-prereqs").classList.toggle("done", Boolean(last && last.ok));
    const rows = prereqRows(last, t);
    const signature = JSON.stringify(rows);
    if (signature !== checksDrawn) {
      checksDrawn = signature;
      $("inst-checks").replaceChildren(...rows.map(checkItem));
    }
    const fix = $("inst-fix");
    const key = fixButtonKey(last);
    fix.hidden = !key;
    if (key) {
      fix.setAttribute("data-i18n", key);
      setText(fix, t(key));
    }
    fix.disabled = deps.running || run.rebuilding;
    $("inst-deps-cancel").hidden = !deps.running;
  }

  function checkItem(row) {
    const item = doc.createElement("li");
    item.className = `check level-${row.level}`;
    item.setAttribute("data-check", row.name);
    const icon = doc.createElement("span");
    icon.className = "check-icon";
    icon.textContent = row.icon;
    const body = doc.createElement("div");
    body.className = "check-body";
    const title = doc.createElement("strong");
    title.textContent = row.title;
    body.append(title);
    if (row.optional) {
      const tag = doc.createElement("span");
      tag.className = "tag";
      tag.textContent = t("prereq.optionalTag");
      body.append(" ", tag);
    }
    if (row.detail) {
      const detail = doc.createElement("p");
      detail.className = "check-detail";
      detail.textContent = row.detail;
      body.append(detail);
    }
    if (row.path) {
      const path = doc.createElement("p");
      path.className = "check-path path";
      path.textContent = row.path;
      path.title = row.fullPath;
      body.append(path);
    }
    item.append(icon, body);
    if (row.action) {
      const button = doc.createElement("button");
      button.type = "button";
      button.setAttribute("data-action", row.action);
      button.textContent = t(ACTION_LABELS[row.action]);
      item.append(button);
    }
    return item;
  }

  // --- The port folder -----------------------------------------------------------------------
  const portField = $("inst-port-dir");
  function setPortDir(dir) {
    settings.set("portDir", dir, async () => {
      await page.refreshStatus();
      await check();
    });
    settings.flush();
  }
  async function choosePortFolder() {
    const dir = await openDialog({ title: t("port.title"), directory: true, defaultPath: settings.get("portDir") || "" });
    if (dir) setPortDir(dir);
  }
  portField.addEventListener("change", () => {
    portField.value = portField.value.trim();
    setPortDir(portField.value);
  });
  $("inst-port-pick").addEventListener("click", choosePortFolder);
  $("inst-port-find").addEventListener("click", async () => {
    state.searching = true;
    redraw();
    try {
      state.candidates = await invoke("find_port_dirs", {});
    } catch (error) {
      messages.sayText(errorText(error));
    } finally {
      state.searching = false;
      redraw();
    }
  });
  $("inst-port-candidates").addEventListener("click", (event) => {
    const button = event.target.closest && event.target.closest("[data-use]");
    if (button) setPortDir(button.getAttribute("data-use"));
  });
  bus.on("data:find_port_dirs", (list) => {
    state.candidates = list;
    redraw();
  });

  let candidatesDrawn = "";
  function drawPort(status) {
    const portDir = settings.get("portDir") || "";
    if (doc.activeElement !== portField) portField.value = portDir;
    const model = portModel(status, portDir, state.candidates, page.translator.lang);
    setPill($("inst-port-pill"), t, model.pill);
    showText($("inst-port-folder"), model.folder
      ? (model.found ? `${t("port.autoFound")} ${homeTilde(model.folder)}` : homeTilde(model.folder)) : "");
    $("inst-port-folder").title = model.folder;
    showText($("inst-port-built"), model.built ? t(model.built.key, model.built.vars) : "");
    showText($("inst-port-rebuild"), model.rebuild ? t(model.rebuild) : "");
    let search = "";
    if (state.searching) search = t("port.searching");
    else if (Array.isArray(state.candidates) && model.candidates.length === 0) search = t("port.none");
    showText($("inst-port-search"), search);
    const signature = `${page.translator.lang}|${JSON.stringify(model.candidates)}`;
    if (signature === candidatesDrawn) return;
    candidatesDrawn = signature;
    $("inst-port-candidates").replaceChildren(...model.candidates.map((candidate) => {
      const item = doc.createElement("li");
      const path = doc.createElement("span");
      path.className = "path";
      path.textContent = homeTilde(candidate.root);
      path.title = candidate.root;
      const pill = doc.createElement("span");
      setPill(pill, t, candidate.ok ? { key: "port.ready", tone: "good" } : { key: "port.notReady", tone: "warn" });
      const use = doc.createElement("button");
      use.type = "button";
      use.setAttribute("data-use", candidate.root);
      use.textContent = t("port.use");
      item.append(path, pill, use);
      return item;
    }));
  }

  // --- Rebuild -------------------------------------------------------------------------------
  const boxes = $("inst-run-steps");
  for (const id of REBUILD_STEPS) {
    const label = doc.createElement("label");
    label.className = "step-box";
    const box = doc.createElement("input");
    box.type = "checkbox";
    box.value = id;
    const text = doc.createElement("span");
    text.setAttribute("data-i18n", `step.${id}`);
    text.textContent = t(`step.${id}`);
    label.append(box, text);
    boxes.append(label);
  }
  const ticked = () => [...boxes.querySelectorAll("input:checked")].map((box) => box.value);
  const showSteps = () => {
    const on = new Set(tickedSteps(settings.get("rebuildSteps")));
    for (const box of boxes.querySelectorAll("input")) box.checked = on.has(box.value);
  };
  boxes.addEventListener("change", () => {
    settings.set("rebuildSteps", selectionOf(ticked()));
    redraw();
  });
  const jobs = $("inst-run-jobs");
  const showJobs = () => {
    if (doc.activeElement !== jobs) jobs.value = String(clampJobs(settings.get("jobs")));
  };
  jobs.addEventListener("change", () => {
    const n = clampJobs(jobs.value);
    jobs.value = String(n);
    settings.set("jobs", n);
  });
  bus.on("settings-replaced", () => {
    showSteps();
    showJobs();
    redraw();
  });
  showSteps();
  showJobs();

  async function startRebuild() {
    const selection = selectionOf(ticked());
    if (selection.length === 0) {
      const all = await page.confirm({ message: t("run.askAll"), title: t("run.title"), kind: "info" });
      if (!all) return;
    }
    if (prereqs.last && !prereqs.last.ok) {
      const anyway = await page.confirm({ message: t("install.askMissing"), title: t("run.title"), kind: "warning" });
      if (!anyway) return;
    }
    buildRun.begin("rebuild", selection);
    runMessages.say("");
    const count = clampJobs(settings.get("jobs"));
    try {
      await buildRun.start(() => invoke("start_rebuild", { req: { steps: selection, jobs: count === 0 ? null : count } }));
    } catch (error) {
      runMessages.sayText(errorText(error));
    }
  }
  $("inst-run-start").addEventListener("click", startRebuild);
  $("inst-run-cancel").addEventListener("click", () =>
    buildRun.cancel().catch((error) => runMessages.sayText(errorText(error))));
  $("inst-run-copy").addEventListener("click", async () => {
    await copyText(tracker.lines.tail().join("\n"), doc);
    runMessages.say("inst.copied");
  });
  bus.on("build-begin", (kind) => {
    runMessages.say("");
    // A pull or a rebuild runs in this card, the last of the tab, which opens at its top (from
    // the updates tab, say): once drawn, the card comes into view with its progress and output.
    state.reveal = kind !== "install";
  });
  bus.on("build-exit", ({ message }) => runMessages.say(message.key, message.vars));

  function drawRebuild(status) {
    const builds = status && status.builds;
    const script = Boolean(builds && builds.rebuildSh);
    $("inst-run-needrepo").hidden = script;
    $("inst-run-start").disabled = run.rebuilding || run.running || !script || ticked().length === 0;
    $("inst-run-cancel").hidden = !run.rebuilding;
    $("inst-run-copy").disabled = tracker.lines.length === 0;
    const live = $("inst-run-live");
    live.hidden = !tracker.kind;
    if (tracker.kind) {
      drawProgress(live, tracker, t, { lang: page.translator.lang });
      runLog.update();
    }
    if (state.reveal && page.nav.current === "advanced" && page.nav.lastTab === "install") {
      state.reveal = false;
      $("inst-run").scrollIntoView({ block: "start" });
    }
  }

  // --- Drawing -------------------------------------------------------------------------------
  buildRun.onDraw(() => {
    const status = page.status.last;
    const unsupported = Boolean(status && status.hostSupported === false);
    $("inst-unsupported").hidden = !unsupported;
    $("inst-experimental").hidden = !(status && status.experimental);
    const cards = $("inst-cards");
    cards.classList.toggle("disabled", unsupported);
    cards.inert = unsupported;
    drawPrereqs();
    drawPort(status);
    drawRebuild(status);
  });
  for (const topic of ["status", "lang", "prereqs", "prereqs-checking", "deps-state"]) bus.on(topic, redraw);
  bus.on("tab:install", () => {
    check();
    depsLog.changed();
    redraw();
  });
}
