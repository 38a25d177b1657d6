// The debug tab: Play in debug mode, the live session (captures, its state, polled while the
// game runs), and the recorded sessions with their analysis and actions: analyse, pack as a
// .zip, open, delete. One action per session at a time; its answer replaces the session.
import { el, textEl } from "./settings_form.js";
import { errorText } from "./ipc.js";
import { formatSize } from "./format.js";
import { buildsReady } from "./status.js";
import {
  POLL_MS, NEW_ISSUE_URL, sessionDate, hintKey, statePill, stateLine, metaLine, durationText, triageLines, baseName,
  playMessage, playError,
} from "./debug_rules.js";
import { setText } from "./dom_text.js";

const PENDING_TEXT = { analyse: "report.analysing", zip: "report.zipping" };

function buildMarkup(doc) {
  return el(doc, "div", { class: "debug", id: "debug" },
    el(doc, "section", { class: "card debug-live", id: "debug-live" },
      el(doc, "p", { class: "debug-hint", id: "debug-hint" }),
      el(doc, "div", { class: "actions" },
        textEl(doc, "button", "report.play", { type: "button", id: "debug-play", class: "primary" }),
        textEl(doc, "button", "report.capture", { type: "button", id: "debug-capture", hidden: true })),
      el(doc, "p", { class: "debug-state", id: "debug-state", hidden: true }),
      textEl(doc, "p", "report.pending", { class: "debug-pending", id: "debug-pending", hidden: true }),
      el(doc, "p", { class: "section-message", id: "debug-message", role: "status", "aria-live": "polite", hidden: true })),
    el(doc, "section", { class: "card debug-sessions", id: "debug-sessions" },
      el(doc, "header", { class: "debug-head" },
        textEl(doc, "h3", "report.sessions"),
        textEl(doc, "button", "report.refresh", { type: "button", id: "debug-refresh" })),
      textEl(doc, "p", "report.sessionsLead", { class: "section-lead" }),
      el(doc, "label", { class: "debug-notes", for: "debug-notes" }, textEl(doc, "span", "report.notes")),
      el(doc, "textarea", { id: "debug-notes", rows: 3, spellcheck: "true" }),
      el(doc, "div", { class: "debug-privacy" },
        textEl(doc, "p", "report.privacy", { class: "setting-hint" }),
        textEl(doc, "button", "report.issue", { type: "button", id: "debug-issue", class: "link" })),
      el(doc, "ul", { class: "session-list", id: "debug-list" }),
      textEl(doc, "p", "report.noSessions", { class: "debug-none", id: "debug-none", hidden: true })));
}

export function setupDebugTab(page) {
  const { doc, t, invoke, bus } = page;
  doc.querySelector('[data-slot="diagnostics"]').append(buildMarkup(doc));
  const $ = (id) => doc.getElementById(id);
  const list = $("debug-list");

  let info = null; // report_info: the current (or newest) session
  let sessions = null; // report_list
  let playing = false;
  let said = null;
  let pollTimer = null;
  const work = new Map(); // session id -> { action, message: () => text }

  const running = () => Boolean(page.run.running);
  const say = (fn) => {
    said = fn;
    drawLive();
  };

  // ---- The live part

  function drawLive() {
    const status = page.status.last;
    const live = Boolean(info && info.live);
    setText($("debug-hint"), t(hintKey(info, running())));
    const play = $("debug-play");
    play.hidden = running();
    play.disabled = playing || Boolean(page.run.rebuilding) || !status || status.hostSupported === false || !buildsReady(status);
    $("debug-capture").hidden = !(live && running());
    setText($("debug-state"), live ? stateLine(info, t, page.translator.lang) : "");
    $("debug-state").hidden = !live;
    $("debug-pending").hidden = !(live && info.pending);
    setText($("debug-message"), said ? said() : "");
    $("debug-message").hidden = !said;
    poll();
  }

  /** While the session is live and its game runs, report_info every two seconds. */
  function poll() {
    const wanted = Boolean(info && info.live && running());
    if (wanted && pollTimer === null) {
      pollTimer = setTimeout(() => {
        pollTimer = null;
        page.fetch("report_info");
      }, POLL_MS);
    } else if (!wanted && pollTimer !== null) {
      clearTimeout(pollTimer);
      pollTimer = null;
    }
  }

  async function playDebug() {
    if (playing) return;
    playing = true;
    drawLive();
    try {
      const result = await invoke("play", { diagnostic: true });
      page.run.running = true;
      say(() => playMessage(result, t));
    } catch (error) {
      const text = errorText(error);
      say(() => playError(text, t, page.te));
    } finally {
      playing = false;
      page.refreshStatus();
      page.fetch("report_info");
      drawLive();
    }
  }

  /** "Capture this frame" (here and on Home): the outcome goes on this tab's line and the top line. */
  async function capture() {
    const top = page.shell.messages;
    try {
      const next = await invoke("report_capture", {});
      info = next;
      const n = next ? next.captures : "";
      say(() => t("report.captured", { n }));
      top.say("report.captured", { n });
    } catch (error) {
      const text = errorText(error);
      say(() => page.te(text));
      top.sayText(text);
    }
  }
  page.captureFrame = capture;

  // ---- The sessions

  function sessionButtons(session, state) {
    const busy = Boolean(state && state.action);
    const button = (name, key, extra = {}) => textEl(doc, "button", key, {
      type: "button", text: t(key), id: `debug-${session.id}-${name}`, "data-session-action": name, "data-id": session.id,
      disabled: busy || extra.disabled, ...extra.attrs });
    const liveAndRunning = session.live && running();
    return el(doc, "div", { class: "actions session-actions" },
      button("analyse", "report.analyse"),
      button("zip", "report.zip", { disabled: liveAndRunning }),
      button("open", "report.open"),
      session.triage ? button("openTriage", "report.openTriage") : null,
      session.zip ? button("showZip", "report.showZip") : null,
      session.live ? null : button("delete", "report.delete", { attrs: { class: "danger" } }));
  }

  function sessionItem(session) {
    const lang = page.translator.lang;
    const state = work.get(session.id);
    const [pillKey, pillVars, tone] = statePill(session, running());
    const triage = triageLines(session.triage, t, lang);
    const [counts, ...rest] = triage;
    const issues = rest.filter((line) => line.tone === "error" || line.tone === "warning");
    const notes = rest.filter((line) => line.tone !== "error" && line.tone !== "warning");
    const message = state && (state.action ? t(PENDING_TEXT[state.action] || "") : state.message && state.message());
    return el(doc, "li", { class: "session", "data-id": session.id },
      el(doc, "div", { class: "session-head" },
        el(doc, "strong", { class: "session-date", text: sessionDate(session.id, lang) }),
        durationText(session) ? el(doc, "span", { class: "session-duration", text: durationText(session) }) : null,
        el(doc, "span", { class: `pill ${tone}`, text: t(pillKey, pillVars) }),
        session.crashReport ? textEl(doc, "span", "report.crashReport", { class: "pill bad", text: t("report.crashReport") }) : null),
      el(doc, "p", { class: "session-meta", text: metaLine(session, t, lang) }),
      el(doc, "div", { class: "session-triage" },
        el(doc, "p", { class: `triage-line ${counts.tone}`, text: counts.text }),
        notes.map((line) => el(doc, "p", { class: `triage-line ${line.tone}`, text: line.text })),
        issues.length ? el(doc, "ul", { class: "issues" },
          issues.map((line) => el(doc, "li", { class: `issue issue-${line.tone}`, text: line.text }))) : null),
      sessionButtons(session, state),
      message ? el(doc, "p", { class: "section-message session-message", role: "status", text: message }) : null);
  }

  function drawSessions() {
    const items = Array.isArray(sessions) ? sessions : [];
    list.replaceChildren(...items.map(sessionItem));
    $("debug-none").hidden = !Array.isArray(sessions) || items.length > 0;
  }

  function replaceSession(next) {
    if (!next || !Array.isArray(sessions)) return;
    sessions = sessions.map((session) => (session.id === next.id ? next : session));
  }

  async function sessionAction(id, action, call, after) {
    if (work.get(id) && work.get(id).action) return;
    work.set(id, { action, message: null });
    drawSessions();
    let message = null;
    try {
      const answer = await call();
      message = after ? after(answer) : null;
    } catch (error) {
      const text = errorText(error);
      message = () => page.te(text);
    }
    work.set(id, { action: null, message });
    drawSessions();
  }

  const sessionOf = (id) => (sessions || []).find((session) => session.id === id);
  const reveal = (path) => page.quietly(invoke("reveal", { path }));

  const SESSION_ACTIONS = {
    analyse: (id) => sessionAction(id, "analyse", () => invoke("report_triage", { id }), (answer) => {
      replaceSession(answer);
      return null;
    }),
    zip: (id) => sessionAction(id, "zip", () => invoke("report_zip", { id, notes: $("debug-notes").value }), (answer) => {
      replaceSession(answer);
      if (answer && answer.zip) reveal(answer.zip);
      return () => t("report.zipped", {
        file: baseName(answer && answer.zip), size: formatSize((answer && answer.zipBytes) || 0, page.translator.lang),
      });
    }),
    open: (id) => reveal(sessionOf(id).dir),
    openTriage: (id) => reveal(`${sessionOf(id).dir}/triage.md`),
    showZip: (id) => reveal(sessionOf(id).zip),
    delete: async (id) => {
      const yes = await page.confirm({ message: t("report.deleteAsk"), title: t("report.delete"), kind: "warning" });
      if (!yes) return;
      await sessionAction(id, "delete", () => invoke("report_delete", { id }), () => {
        work.delete(id);
        page.fetch("report_list");
        page.fetch("report_info");
        return null;
      });
    },
  };

  list.addEventListener("click", (event) => {
    const node = event.target.closest && event.target.closest("[data-session-action]");
    if (!node || node.disabled) return;
    const id = node.getAttribute("data-id");
    const action = SESSION_ACTIONS[node.getAttribute("data-session-action")];
    if (action && sessionOf(id)) action(id);
  });

  // ---- Wiring

  $("debug-play").addEventListener("click", playDebug);
  $("debug-capture").addEventListener("click", capture);
  $("debug-refresh").addEventListener("click", () => page.fetch("report_list"));
  $("debug-issue").addEventListener("click", () => page.quietly(invoke("open_url", { url: NEW_ISSUE_URL })));

  bus.on("data:report_info", (next) => {
    info = next || null;
    // A session that started after the list was read (a Play here or on Home) joins the list.
    const unlisted = info && info.live && Array.isArray(sessions) && !sessions.some((session) => session.id === info.id);
    if (unlisted) page.fetch("report_list");
    drawLive();
  });
  bus.on("data:report_list", (next) => {
    sessions = Array.isArray(next) ? next : [];
    drawSessions();
  });
  bus.on("event:game-exit", () => page.fetch("report_info"));
  bus.on("event:report-changed", () => {
    page.fetch("report_list");
    page.fetch("report_info");
  });
  let wasRunning = false;
  bus.on("status", (status) => {
    const now = Boolean(status && status.gameRunning);
    if (now !== wasRunning) page.fetch("report_info");
    wasRunning = now;
    drawLive();
    drawSessions();
  });
  bus.on("lang", () => {
    drawLive();
    drawSessions();
  });
  drawLive();
}
