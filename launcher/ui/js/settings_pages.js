// The Graphics, Performance and Game views and the Environment tab: forms over the launcher
// settings. The markup comes from settings_layout.js; bind.js reads and writes the controls;
// this module adds what is more than one key: the profile, the LUT and file pickers, the
// screens and audio outputs, the shader cache line, the Finder icon and the follow-ups.
import { GRAPHICS, PERFORMANCE, GAME, ENVIRONMENT, rowsOf } from "./settings_layout.js";
import { buildSections, slotControl, renderValues, applyRules, fillListOptions, el, textEl } from "./settings_form.js";
import { fillControl, fillControls } from "./bind.js";
import { profileOf, profileValues, PROFILE_KEYS } from "./profiles.js";
import { GAME_LANGUAGES, gameLanguageName } from "./setting_formats.js";
import { homeTilde, formatSize } from "./format.js";
import { openDialog } from "./dialogs.js";
import { errorText } from "./ipc.js";
import { setupDisc } from "./disc_section.js";
import { setupEnvironment } from "./env_tab.js";
import { setText } from "./dom_text.js";

const PAGES = [
  ["graphics", GRAPHICS],
  ["performance", PERFORMANCE],
  ["game", GAME],
  ["env", ENVIRONMENT],
];

/** Writes a value from outside its control (a picker, a profile) and shows it everywhere. */
export function setSetting(page, key, value) {
  page.settings.set(key, value);
  for (const node of page.doc.querySelectorAll(`[data-setting="${CSS.escape(key)}"]`)) fillControl(node, value);
}

function followUpsOf(page) {
  return {
    status: () => page.refreshStatus(),
    shaderCache: () => page.fetch("shader_cache_info"),
  };
}

/** Builds every page into its slot and registers the rows' follow-ups. */
function buildPages(page) {
  const slots = [];
  const followUps = followUpsOf(page);
  for (const [name, sections] of PAGES) {
    const slot = page.doc.querySelector(`[data-slot="${name}"]`);
    slot.classList.add("settings-page");
    // Pieces of other modules that live in the same view (the saves manager) stay last.
    slot.insertBefore(buildSections(page.doc, sections, name), slot.querySelector(":scope > [data-slot]"));
    for (const row of rowsOf(sections)) {
      if (row.followUp) page.settings.afterSave(row.key, followUps[row.followUp]);
    }
    slots.push(slot);
  }
  return slots;
}

function setupProfile(page, root) {
  const { doc } = page;
  const select = el(doc, "select", { id: "graphics-profile" },
    [["custom", "presetCustom"], ["native", "presetNative"], ["balanced", "presetBalanced"], ["quality", "presetQuality"]]
      .map(([value, key]) => el(doc, "option", { value, "data-i18n": `settings.${key}` })));
  slotControl(root, "profile").append(select);
  select.addEventListener("change", () => {
    const values = profileValues(select.value);
    if (!values) return;
    for (const key of PROFILE_KEYS) setSetting(page, key, values[key]);
  });
  return () => {
    select.value = profileOf(page.settings.all());
  };
}

function setupLut(page, root) {
  const { doc, t } = page;
  const path = el(doc, "span", { class: "path-text", id: "graphics-lut-path" });
  const choose = textEl(doc, "button", "settings.lutPick", { type: "button", id: "graphics-lut-pick" });
  const remove = textEl(doc, "button", "settings.lutClear", { type: "button", id: "graphics-lut-clear", "data-rule": "lutClear" });
  slotControl(root, "lut").append(path, choose, remove);
  choose.addEventListener("click", async () => {
    const file = await openDialog({ title: t("settings.lut"), filters: [{ name: "PNG", extensions: ["png"] }] });
    if (file) setSetting(page, "lutPath", file);
  });
  remove.addEventListener("click", () => setSetting(page, "lutPath", ""));
  return () => {
    const lut = String(page.settings.get("lutPath") || "").trim();
    setText(path, lut ? homeTilde(lut) : t("settings.lutNone"));
    path.title = lut;
    path.classList.toggle("is-empty", !lut);
  };
}

/** "Choose…" beside a text field: a file dialog whose answer becomes the setting. */
function setupPickers(page, root) {
  const rows = new Map(rowsOf(GAME).filter((row) => row.pick).map((row) => [row.key, row]));
  root.addEventListener("click", async (event) => {
    const button = event.target.closest && event.target.closest("[data-pick]");
    if (!button) return;
    const row = rows.get(button.getAttribute("data-pick"));
    if (!row) return;
    const { title, defaultPath, extensions } = row.pick;
    const file = await openDialog({ title, defaultPath, filters: [{ name: extensions[0], extensions }] });
    if (file) setSetting(page, row.key, file);
  });
}

function setupPlayDir(page, root) {
  const { doc, t } = page;
  const id = "game-play-playDir";
  const field = el(doc, "input", { id, type: "text", "data-setting": "playDir", class: "path-field",
    spellcheck: "false", autocomplete: "off", "aria-labelledby": "game-play-title" });
  const choose = textEl(doc, "button", "ui.pick", { type: "button", id: "game-play-pick" });
  const show = textEl(doc, "button", "ui.show", { type: "button", id: "game-play-show" });
  slotControl(root, "playDir").append(field, choose, show);
  page.settings.afterSave("playDir", () => page.refreshStatus());
  const statusFolder = () => (page.status.last && page.status.last.playDir) || "";
  choose.addEventListener("click", async () => {
    const folder = await openDialog({ title: t("sec.play"), directory: true, defaultPath: statusFolder() });
    if (folder) setSetting(page, "playDir", folder);
  });
  show.addEventListener("click", () => {
    const folder = statusFolder() || String(page.settings.get("playDir") || "").trim();
    if (folder) page.quietly(page.invoke("reveal", { path: folder }));
  });
  return () => {
    field.placeholder = homeTilde(statusFolder());
  };
}

function setupShaderCache(page, root) {
  const { doc, t } = page;
  const line = el(doc, "p", { class: "cache-line", id: "performance-cache-line", role: "status" });
  const clear = textEl(doc, "button", "sc.clear", { type: "button", id: "performance-cache-clear" });
  slotControl(root, "shaderCacheLine").append(line, clear);
  let note = null; // { key } or { text }: what follows the dash after a clear

  const render = () => {
    const info = page.data.shader_cache_info;
    let text = "";
    if (info && info.path) {
      text = t("sc.size", { size: formatSize(info.bytes, page.translator.lang), files: info.files, path: homeTilde(info.path) });
    } else if (info) {
      text = t("sc.off");
    }
    if (note) text += ` — ${note.key ? t(note.key) : page.te(note.text)}`;
    setText(line, text);
    clear.disabled = !info || !info.path || !info.files;
  };
  page.bus.on("data:shader_cache_info", () => {
    note = null;
    render();
  });
  clear.addEventListener("click", async () => {
    clear.disabled = true;
    try {
      page.data.shader_cache_info = await page.invoke("shader_cache_clear", {});
      note = { key: "sc.cleared" };
    } catch (error) {
      note = { text: errorText(error) };
    }
    render();
  });
  return render;
}

/** The Finder-icon row: only for an app bundle on macOS with a disc icon or a custom icon. */
function setupFinderIcon(page, root) {
  const { doc, t } = page;
  const row = root.querySelector('[data-row="finderIcon"]');
  const hint = el(doc, "p", { class: "setting-hint", id: "graphics-finder-hint", role: "status" });
  const button = el(doc, "button", { type: "button", id: "graphics-finder-icon" });
  row.querySelector(".setting-control").before(el(doc, "div", { class: "setting-text" }, hint));
  row.querySelector(".setting-control").append(button);
  row.hidden = true;
  let state = null; // the Finder icon as the last answer left it, until the next status
  let message = null;

  const render = () => {
    const status = page.status.last;
    const has = state === null ? Boolean(status && status.finderIcon) : state;
    row.hidden = !(status && status.appBundle && status.os === "macos" && (status.icon || has));
    setText(button, t(has ? "settings.finderIconUnset" : "settings.finderIconSet"));
    setText(hint, message ? message() : t("settings.finderIconHint"));
  };
  page.bus.on("status", () => {
    state = null;
    render();
  });
  button.addEventListener("click", async () => {
    const status = page.status.last;
    const has = state === null ? Boolean(status && status.finderIcon) : state;
    button.disabled = true;
    try {
      state = Boolean(await page.invoke("finder_icon", { set: !has }));
      message = () => t("settings.finderIconDone");
    } catch (error) {
      message = () => t("settings.finderIconFailed", { e: errorText(error) });
    }
    button.disabled = false;
    render();
  });
  return render;
}

/** Screens, audio outputs and the game's languages: the lists of their selects. */
function setupLists(page, graphics, game) {
  const { t } = page;
  const display = graphics.querySelector('select[data-list="screens"]');
  const audio = game.querySelector('select[data-list="audioOutputs"]');
  const gameLang = game.querySelector('select[data-list="gameLanguages"]');
  let screens = [];
  let outputs = [];
  const render = () => {
    fillListOptions(display, screens, page.settings.get("display"), "settings.screenMissing", t);
    fillListOptions(audio, outputs, page.settings.get("audioDevice"), "settings.screenMissing", t);
    const codes = GAME_LANGUAGES.map(([code]) => code);
    const names = new Map(codes.map((code) => [code, gameLanguageName(code, page.translator.lang)]));
    for (const option of gameLang.querySelectorAll("option[data-listed]")) option.remove();
    for (const code of codes) {
      gameLang.append(el(page.doc, "option", { value: code, text: names.get(code), "data-listed": true }));
    }
    fillControl(gameLang, page.settings.get("gameLang"));
  };
  page.bus.on("data:list_screens", (names) => {
    screens = Array.isArray(names) ? names : [];
    render();
  });
  page.bus.on("data:list_audio_outputs", (names) => {
    outputs = Array.isArray(names) ? names : [];
    render();
  });
  return render;
}

export function setupSettingsPages(page) {
  const slots = buildPages(page);
  const [graphics, performance, game, env] = slots;
  const renders = [
    setupProfile(page, graphics),
    setupLut(page, graphics),
    setupFinderIcon(page, graphics),
    setupShaderCache(page, performance),
    setupPlayDir(page, game),
    setupDisc(page, slotControl(game, "disc")),
    setupEnvironment(page, env),
  ].filter(Boolean);
  setupPickers(page, game);
  const renderLists = setupLists(page, graphics, game);

  const refresh = () => {
    for (const slot of slots) renderValues(slot, page.settings.all(), page.translator.lang, page.t);
    applyRules(page.doc, page.settings.all());
    for (const render of renders) render();
  };
  page.settings.onChange(refresh);
  page.bus.on("status", refresh);
  page.bus.on("lang", () => {
    renderLists();
    refresh();
  });
  page.bus.on("settings-replaced", () => {
    for (const slot of slots) fillControls(slot, page.settings.all());
    renderLists();
    refresh();
  });
  for (const slot of slots) fillControls(slot, page.settings.all());
  renderLists();
  refresh();
}
