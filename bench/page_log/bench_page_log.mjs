// The game log tab in Chromium, following the game's last.log while it grows by 10,000 lines a
// second for a minute, beside the same tab for the same time on a log that does not change: the
// longest frame (the longest gap between two animation frames) and the CPU time of the page
// (its main thread's task time from the DevTools Performance metrics, in thread time), with the
// frames over 50 ms, the longest task, the CPU time of all renderer processes and of the server.
// Then one follow tick against a 2 GB sparse log with lines appended: the time of its
// read_game_log call, until the pane is drawn, and the longest frame meanwhile.
//
// Usage: node bench/page_log/bench_page_log.mjs [seconds] [lines-per-second]
//        (EC_DEVSERVER: the server to use)
import { execFileSync } from "node:child_process";
import { open, mkdir, readFile, readdir, readlink, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { startDevserver, launchBrowser, openPage, devserverPath } from "../../tests/e2e/page/harness.mjs";

const SECONDS = Number(process.argv[2] || 60);
const RATE = Number(process.argv[3] || 10000);
const SPARSE_SIZE = "2G";
const SPARSE_LINES = 2000;
const WRITES_PER_SECOND = 20;

// Lines as the game prints them: mostly frames and module chatter, a few warnings and errors.
const KINDS = [
  [40, (n, at) => `[${at}] [RSX] frame ${n} presented in ${(15 + (n % 30) / 10).toFixed(1)} ms`],
  [20, (n, at) => `[${at}] [PPU] sys_timer_usleep(${(n % 5000) * 10}) thread 0x${(0x1000 + (n % 64)).toString(16)}`],
  [15, (n, at) => `[${at}] [FS] sys_fs_open("/dev_hdd0/game/BLUS30443/USRDIR/data/map_${n % 97}.arc") -> fd ${3 + (n % 40)}`],
  [10, (n, at) => `[${at}] [AUDIO] cellAudio: port 0 mixed 256 samples, queue ${n % 8}/8`],
  [6, (n, at) => `[${at}] [GCM] cellGcmSys: stub called (cellGcmSetFlipMode ${n % 3})`],
  [4, (n, at) => `[${at}] [RSX] warning: texture cache full, evicting ${n % 16} entries`],
  [3, (n, at) => `[${at}] [SPU] WARNING: missing shader 0x${(n * 2654435761 >>> 0).toString(16)}`],
  [1, (n, at) => `[${at}] [FS] sys_fs_open failed: CELL_ENOENT (map_${n % 97}.idx)`],
  [1, (n, at) => `[${at}] [PPU] error: unaligned access at 0x${(0x82000000 + n * 4).toString(16)}, recovered`],
];
const WEIGHTS = KINDS.reduce((sum, [w]) => sum + w, 0);

function gameLine(n, ms) {
  const stamp = new Date(ms).toISOString().slice(11, 23);
  let pick = (n * 7919) % WEIGHTS;
  for (const [weight, make] of KINDS) {
    if (pick < weight) return make(n, stamp);
    pick -= weight;
  }
  throw new Error("unreachable");
}

function gameLines(from, count) {
  const now = Date.now();
  let text = "";
  for (let i = 0; i < count; i += 1) text += `${gameLine(from + i, now)}\n`;
  return text;
}

/** Appends `rate` lines a second to the log, in WRITES_PER_SECOND writes, keeping the pace. */
async function grow(log, { seconds, rate, first }) {
  const file = await open(log, "a");
  const start = performance.now();
  let written = 0;
  let bytes = 0;
  let lastLine = "";
  try {
    for (;;) {
      const elapsed = Math.min((performance.now() - start) / 1000, seconds);
      const due = Math.round(rate * elapsed) - written;
      if (due > 0) {
        const text = gameLines(first + written, due);
        await file.write(text);
        written += due;
        bytes += Buffer.byteLength(text);
        lastLine = text.slice(text.lastIndexOf("\n", text.length - 2) + 1, -1);
      }
      if (elapsed >= seconds) break;
      await new Promise((resolve) => setTimeout(resolve, 1000 / WRITES_PER_SECOND));
    }
  } finally {
    await file.close();
  }
  return { written, bytes, lastLine, seconds: (performance.now() - start) / 1000 };
}

// Runs in the page: records the gaps between animation frames into window.__frames.
function watchFrames() {
  const state = { longest: 0, count: 0, slow: 0, longestTask: 0, last: 0, on: true };
  window.__frames = state;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) state.longestTask = Math.max(state.longestTask, entry.duration);
  }).observe({ entryTypes: ["longtask"] });
  const frame = (now) => {
    if (state.last) {
      state.longest = Math.max(state.longest, now - state.last);
      if (now - state.last > 50) state.slow += 1;
    }
    state.last = now;
    state.count += 1;
    if (state.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Runs in the page: the frames since the last call, and a fresh start.
function takeFrames() {
  const { longest, count, slow, longestTask } = window.__frames;
  Object.assign(window.__frames, { longest: 0, count: 0, slow: 0, longestTask: 0 });
  return { longest, count, slow, longestTask };
}

// Runs in the page: times the page's next read_game_log call (its fetch until the body is read)
// and the redraw of the pane that follows, with the longest frame from the call to the redraw.
function timeNextRead() {
  return new Promise((resolve) => {
    const original = window.fetch;
    const view = document.getElementById("log-view");
    window.fetch = async (...args) => {
      if (!String(args[0]).endsWith("/ipc/read_game_log")) return original(...args);
      window.fetch = original;
      window.__frames.longest = 0;
      const t0 = performance.now();
      const response = await original(...args);
      const body = await response.clone().text();
      const answered = performance.now();
      new MutationObserver((_, observer) => {
        observer.disconnect();
        // The frame after the redraw, so its layout and paint count.
        requestAnimationFrame(() => requestAnimationFrame(() => {
          resolve({ callMs: answered - t0, drawnMs: performance.now() - t0, longestFrameMs: window.__frames.longest,
            bytes: body.length, lines: Number(view.dataset.count) });
        }));
      }).observe(view, { childList: true });
      return response;
    };
  });
}

/** CPU seconds of a process from /proc (user + system). */
async function processCpu(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
}
const clockTicks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

/** The pid of the development server: the process running our copy of it. */
async function serverPid() {
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if ((await readlink(`/proc/${entry}/exe`)) === devserverPath) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

/** The page's main-thread time (CDP Performance metrics) and its renderer process's CPU time. */
async function cpuNow(cdp, browserCdp, serverProcess) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  const { processInfo } = await browserCdp.send("SystemInfo.getProcessInfo");
  const renderer = processInfo.filter((p) => p.type === "renderer").reduce((sum, p) => sum + p.cpuTime, 0);
  return {
    task: metric("TaskDuration"),
    script: metric("ScriptDuration"),
    layout: metric("LayoutDuration") + metric("RecalcStyleDuration"),
    renderer,
    server: serverProcess ? await processCpu(serverProcess) : 0,
  };
}

const delta = (a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, (b[k] - a[k]) * 1000]));

const server = await startDevserver();
const browser = await launchBrowser();
const log = path.join(path.dirname(server.settingsPath), "last.log");
try {
  const serverProcess = await serverPid();
  await mkdir(path.dirname(log), { recursive: true });
  await writeFile(server.settingsPath, JSON.stringify({ uiLang: "en" }));
  // A game already running for a while: the view starts full.
  let next = 0;
  await writeFile(log, gameLines(next, 5000));
  next += 5000;

  const { page, problems } = await openPage(browser, server);
  await page.setViewportSize({ width: 1100, height: 740 });
  await page.click(".nav [data-go='advanced']");
  await page.click(".tabs [data-go-tab='log']");
  await page.waitForSelector("#log-meta:not(:empty)");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const browserCdp = await browser.newBrowserCDPSession();
  await page.evaluate(watchFrames);
  await page.waitForTimeout(1000);

  const measure = async (label, during) => {
    await page.evaluate(takeFrames);
    const before = await cpuNow(cdp, browserCdp, serverProcess);
    const t0 = performance.now();
    const extra = await during();
    const wall = performance.now() - t0;
    const after = await cpuNow(cdp, browserCdp, serverProcess);
    const frames = await page.evaluate(takeFrames);
    return { label, wall, frames, cpu: delta(before, after), extra };
  };

  // The peer: the same tab following a log that does not change.
  const idle = await measure("idle (log unchanged)", () => page.waitForTimeout(SECONDS * 1000));
  const growing = await measure(`growing ${RATE.toLocaleString("en")} lines/s`, () => grow(log, { seconds: SECONDS, rate: RATE, first: next }));
  next += growing.extra.written;
  // The last follow tick of the growth has drawn by now.
  await page.waitForTimeout(2500);
  const shownLast = await page.$eval("#log-view", (view) => view.textContent.trimEnd().split("\n").at(-1));
  const meta = await page.textContent("#log-meta");

  // One follow tick against a 2 GB sparse log with lines appended.
  await rm(log, { force: true });
  execFileSync("truncate", ["-s", SPARSE_SIZE, log]);
  const sparse = await open(log, "a");
  await sparse.write(gameLines(next, SPARSE_LINES));
  await sparse.close();
  const sparseTick = await page.evaluate(timeNextRead);
  const sparseMeta = await page.textContent("#log-meta");
  await rm(log, { force: true });

  const ms = (v) => `${v.toFixed(1)}`;
  console.log(`page log bench: the game log tab following last.log, ${SECONDS} s per case`);
  console.log(`  Chromium ${browser.version()}, ${devserverPath}`);
  console.log(`  growth: ${growing.extra.written.toLocaleString("en")} lines, ${(growing.extra.bytes / 1048576).toFixed(1)} MiB in ${growing.extra.seconds.toFixed(1)} s`);
  console.log("");
  const head = ["case", "longest frame ms", "page CPU ms", "per second", "frames > 50 ms", "longest task ms",
    "renderer CPU ms", "server CPU ms"];
  const rows = [idle, growing].map((r) => [r.label, ms(r.frames.longest), ms(r.cpu.task), `${ms(r.cpu.task / (r.wall / 1000))} ms/s`,
    `${r.frames.slow} of ${r.frames.count}`, ms(r.frames.longestTask), ms(r.cpu.renderer), ms(r.cpu.server)]);
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (cells) => `  ${cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join("   ")}`;
  console.log(line(head));
  for (const row of rows) console.log(line(row));
  const ratio = growing.cpu.task / Math.max(idle.cpu.task, 1);
  console.log(`  growing / idle page CPU: ${ratio.toFixed(1)} x; of the page CPU while growing: script ${ms(growing.cpu.script)} ms, style and layout ${ms(growing.cpu.layout)} ms`);
  console.log(`  after the growth: "${meta}" the last line shown ${shownLast === growing.extra.lastLine ? "is" : "is NOT"} the last written`);
  console.log("");
  console.log(`  follow tick on a ${SPARSE_SIZE} sparse log + ${SPARSE_LINES} lines: read_game_log ${ms(sparseTick.callMs)} ms `
    + `(${(sparseTick.bytes / 1024).toFixed(0)} KiB answer), drawn after ${ms(sparseTick.drawnMs)} ms, `
    + `longest frame ${ms(sparseTick.longestFrameMs)} ms, ${sparseTick.lines} lines shown`);
  console.log(`    "${sparseMeta}" (the first appended line follows the zeros on one line, cut at the tail's start)`);
  if (problems.length) console.log(`  page problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
  await server.stop();
}
