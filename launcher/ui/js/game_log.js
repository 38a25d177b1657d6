// The game log tab: the end of the game's log (the back end sends at most its last 512 KiB),
// filtered and coloured, followed every two seconds while the tab is shown. The pane is
// redrawn only when the file or the filter changed.
import { el, textEl } from "./settings_form.js";
import { errorText } from "./ipc.js";
import { homeTilde } from "./format.js";
import {
  READ_BYTES, FOLLOW_MS, STICK_PX, splitLines, shownLines, runsOf, logChanged, metaText,
} from "./game_log_rules.js";
import { setText } from "./dom_text.js";

function buildMarkup(doc) {
  return el(doc, "section", { class: "card game-log", id: "log" },
    el(doc, "div", { class: "log-bar" },
      textEl(doc, "label", "log.filter", { for: "log-filter", class: "sr-only" }),
      el(doc, "input", { type: "search", id: "log-filter", class: "log-filter", spellcheck: "false",
        autocomplete: "off", "data-i18n-placeholder": "log.filter", "data-i18n-title": "log.filter" }),
      el(doc, "label", { class: "log-check" }, el(doc, "input", { type: "checkbox", id: "log-errors" }),
        textEl(doc, "span", "log.errorsOnly")),
      el(doc, "label", { class: "log-check" }, el(doc, "input", { type: "checkbox", id: "log-follow", checked: true }),
        textEl(doc, "span", "log.follow")),
      el(doc, "span", { class: "spacer" }),
      textEl(doc, "button", "log.refresh", { type: "button", id: "log-refresh" }),
      textEl(doc, "button", "log.copy", { type: "button", id: "log-copy" }),
      textEl(doc, "button", "log.open", { type: "button", id: "log-open" })),
    el(doc, "p", { class: "path-text log-path", id: "log-path" }),
    el(doc, "pre", { class: "log-view", id: "log-view", tabindex: "0" }),
    el(doc, "p", { class: "log-meta", id: "log-meta", role: "status" }),
    el(doc, "p", { class: "section-message", id: "log-message", role: "status", hidden: true }));
}

/** Copies text to the clipboard; a hidden text area when the clipboard API is refused. */
async function copyText(doc, text) {
  try {
    await doc.defaultView.navigator.clipboard.writeText(text);
    return;
  } catch {
    // below
  }
  const area = el(doc, "textarea", { class: "clipboard-helper", "aria-hidden": "true" });
  area.value = text;
  doc.body.append(area);
  area.select();
  doc.execCommand("copy");
  area.remove();
}

export function setupGameLog(page) {
  const { doc, t, invoke, bus } = page;
  doc.querySelector('[data-slot="log"]').append(buildMarkup(doc));
  const $ = (id) => doc.getElementById(id);
  const view = $("log-view");
  const filter = $("log-filter");
  const errorsOnly = $("log-errors");
  const follow = $("log-follow");

  let answer = null; // the last read_game_log answer
  let lines = [];
  let drawn = null; // the answer the pane shows
  let shownText = "";
  let firstDraw = true;
  let reading = null;
  let timer = null;

  const shown = () => page.nav.current === "advanced" && page.nav.lastTab === "log";
  const sayError = (text) => {
    setText($("log-message"), text);
    $("log-message").hidden = !text;
  };

  function drawMeta() {
    const exists = Boolean(answer && answer.exists);
    setText($("log-path"), answer ? homeTilde(answer.path) : "");
    $("log-path").title = answer ? answer.path : "";
    setText($("log-meta"), exists ? metaText(answer, view.dataset.count || 0, t, page.translator.lang) : "");
    $("log-open").disabled = !answer || !answer.path;
    $("log-copy").disabled = !shownText;
  }

  function draw() {
    drawn = answer;
    const atBottom = firstDraw || view.scrollHeight - view.scrollTop - view.clientHeight <= STICK_PX;
    if (!answer || !answer.exists) {
      shownText = "";
      view.dataset.count = "0";
      view.classList.add("is-empty");
      view.replaceChildren(t("log.empty"));
    } else {
      const list = shownLines(lines, { filter: filter.value, errorsOnly: errorsOnly.checked });
      shownText = list.map((line) => line.text).join("\n");
      view.dataset.count = String(list.length);
      view.classList.remove("is-empty");
      view.replaceChildren(...runsOf(list).map((run) => (run.kind
        ? el(doc, "span", { class: `log-${run.kind}`, text: `${run.text}\n` })
        : doc.createTextNode(`${run.text}\n`))));
    }
    if (atBottom) view.scrollTop = view.scrollHeight;
    firstDraw = false;
    drawMeta();
  }

  /** Reads the log; redraws when it changed, or always when `force`. */
  function read(force = false) {
    if (reading) return force ? reading.then(() => read(true)) : reading;
    reading = invoke("read_game_log", { maxBytes: READ_BYTES })
      .then((next) => {
        sayError("");
        if (!force && !logChanged(drawn, next)) return;
        answer = next;
        lines = next.exists ? splitLines(next.text) : [];
        draw();
      })
      .catch((error) => sayError(page.te(errorText(error))))
      .finally(() => {
        reading = null;
      });
    return reading;
  }

  function tick() {
    if (!shown() || !follow.checked) {
      clearInterval(timer);
      timer = null;
      return;
    }
    read();
  }

  function startFollowing() {
    if (timer === null && follow.checked && shown()) timer = setInterval(tick, FOLLOW_MS);
  }

  bus.on("tab:log", () => {
    read();
    startFollowing();
  });
  follow.addEventListener("change", () => {
    if (follow.checked) {
      read();
      startFollowing();
    }
  });
  $("log-refresh").addEventListener("click", () => read(true));
  filter.addEventListener("input", () => answer && draw());
  errorsOnly.addEventListener("change", () => answer && draw());
  $("log-copy").addEventListener("click", () => copyText(doc, shownText));
  $("log-open").addEventListener("click", () => {
    if (answer && answer.path) page.quietly(invoke("reveal", { path: answer.path }));
  });
  bus.on("event:game-exit", () => {
    if (shown()) read();
  });
  bus.on("lang", () => {
    if (answer && !answer.exists) draw();
    else drawMeta();
  });
  drawMeta();
}
