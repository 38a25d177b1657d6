// 200,000 "rebuild-line" events through the development server (/dev/emit) into the page in
// Chromium, while a rebuild runs and the install tab shows it: the time until the page's tracker
// has taken them all (its output pane drawn with the last one), beside the time the events take
// to arrive in a bare page that only counts them with the same reader, and with EventSource;
// and the longest frame while they stream.
//
// Usage: node bench/page/bench_page.mjs [count] [runs]   (EC_DEVSERVER: the server to use)
import { launchBrowser, devserverPath } from "../../tests/e2e/page/harness.mjs";
import { makeWorld, startWorldServer, installByCommands } from "../../tests/e2e/page/world.mjs";

const COUNT = Number(process.argv[2] || 200000);
const RUNS = Number(process.argv[3] || 3);
// A line as a compile prints it, with colour.
const LINE = "\u001b[32m[1234/5678]\u001b[0m Compiling CXX object recomp/CMakeFiles/game.dir/src/func_82A1C3F0.cpp.o";

// Installed in every page measured: the longest gap between two display frames and the longest
// task while a run streams, and the emit of the run's events.
function installProbes() {
  window.__watchFrames = () => {
    let longestFrameMs = 0;
    let longestTaskMs = 0;
    let last = performance.now();
    let streaming = true;
    const frame = (now) => {
      longestFrameMs = Math.max(longestFrameMs, now - last);
      last = now;
      if (streaming) requestAnimationFrame(frame);
    };
    requestAnimationFrame((now) => {
      last = now;
      requestAnimationFrame(frame);
    });
    const tasks = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longestTaskMs = Math.max(longestTaskMs, entry.duration);
    });
    tasks.observe({ entryTypes: ["longtask"] });
    return {
      async stop() {
        streaming = false;
        await new Promise((resolve) => setTimeout(resolve, 100));
        tasks.disconnect();
        return { longestFrameMs, longestTaskMs };
      },
    };
  };
  window.__emit = (token, line, count) => fetch("/dev/emit", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-EC-Token": token },
    body: JSON.stringify({ name: "rebuild-line", payload: line, count }),
  });
}

// Runs in the bare page: counts the events of one emit.
async function bareArrival({ count, line }) {
  const token = new URLSearchParams(window.__ecQuery).get("token");
  const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  await new Promise((resolve) => source.addEventListener("open", resolve, { once: true }));
  let seen = 0;
  const watch = window.__watchFrames();
  const done = new Promise((resolve) => {
    source.addEventListener("rebuild-line", () => {
      seen += 1;
      if (seen === count) resolve(performance.now());
    });
  });
  const t0 = performance.now();
  window.__emit(token, line, count);
  const end = await done;
  const frames = await watch.stop();
  source.close();
  return { arrivalMs: end - t0, ...frames };
}

// Runs in the bare page: the same events through the page's own reader (event_stream.js), only
// counted: the time they take to arrive by the page's transport.
async function bareReader({ count, line }) {
  const { openEventStream } = await import("/js/event_stream.js");
  const token = new URLSearchParams(window.__ecQuery).get("token");
  const watch = window.__watchFrames();
  let seen = 0;
  let finish;
  const done = new Promise((resolve) => {
    finish = resolve;
  });
  const stream = openEventStream(window, "/events", token, (name, data) => {
    if (name !== "rebuild-line") return;
    JSON.parse(data);
    seen += 1;
    if (seen === count) finish(performance.now());
  });
  await new Promise((resolve) => setTimeout(resolve, 200)); // the stream is open
  const t0 = performance.now();
  window.__emit(token, line, count);
  const end = await done;
  const frames = await watch.stop();
  stream.stop();
  return { arrivalMs: end - t0, ...frames };
}

// Runs in the launcher page: the tracker's pane counts every line it has taken (data-lines).
async function pageTakes({ count, line }) {
  const token = new URLSearchParams(location.search).get("token");
  const pane = document.querySelector("#inst-run-log");
  const target = Number(pane.getAttribute("data-lines") || 0) + count;
  const watch = window.__watchFrames();
  const taken = new Promise((resolve) => {
    new MutationObserver((_, observer) => {
      if (Number(pane.getAttribute("data-lines")) >= target) {
        observer.disconnect();
        resolve(performance.now());
      }
    }).observe(pane, { attributes: true, attributeFilter: ["data-lines"] });
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const t0 = performance.now();
  window.__emit(token, line, count);
  const end = await taken;
  const frames = await watch.stop();
  return {
    takenMs: end - t0,
    ...frames,
    shown: pane.textContent.split("\n").filter(Boolean).length,
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;

const world = await makeWorld();
const server = await startWorldServer(world);
const browser = await launchBrowser();
try {
  await installByCommands(server, world);
  await world.setChildEnv({ EC_STANDIN_SLEEP: "3600" });

  // The peer: a bare page of the same origin that only counts the events.
  const bare = await browser.newPage();
  await bare.addInitScript(installProbes);
  await bare.goto(new URL("/style.css", server.url).href);
  await bare.evaluate((query) => {
    window.__ecQuery = query;
  }, new URL(server.url).search);
  const bareRuns = [];
  for (let run = 0; run < RUNS; run += 1) bareRuns.push(await bare.evaluate(bareArrival, { count: COUNT, line: LINE }));
  const readerRuns = [];
  for (let run = 0; run < RUNS; run += 1) readerRuns.push(await bare.evaluate(bareReader, { count: COUNT, line: LINE }));
  const arrivals = readerRuns.map((r) => r.arrivalMs);
  await bare.close();

  // The launcher page, on the install tab, with a rebuild of one step running.
  const page = await browser.newPage({ viewport: { width: 1100, height: 740 } });
  await page.addInitScript(installProbes);
  page.on("pageerror", (error) => process.stderr.write(`page: ${error.message}\n`));
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready='true']");
  await page.click(".nav [data-go='advanced']");
  await page.click(".tabs [data-go-tab='install']");
  for (const id of ["setup", "stage", "decrypt", "analyse", "spu", "build"]) await page.uncheck(`#inst-run-steps input[value='${id}']`);
  await page.click("#inst-run-start");
  await page.waitForFunction(() => document.querySelector("#inst-run-live li[data-step='lift']")?.classList.contains("step-running"));
  await page.$eval("#inst-run-log", (el) => el.scrollIntoView());
  const results = [];
  for (let run = 0; run < RUNS; run += 1) results.push(await page.evaluate(pageTakes, { count: COUNT, line: LINE }));
  await page.click("#inst-run-cancel");

  const arrival = median(arrivals);
  const eventSource = median(bareRuns.map((r) => r.arrivalMs));
  const taken = median(results.map((r) => r.takenMs));
  const longest = (runs, key) => `${Math.max(...runs.map((r) => r[key])).toFixed(1)} ms`;
  const row = (label, ms, runs, note = "") =>
    console.log(`  ${label.padEnd(44)}${fmt(ms).padStart(8)}   frame ${longest(runs, "longestFrameMs").padStart(9)}   task ${longest(runs, "longestTaskMs").padStart(9)}${note}`);
  console.log(`page bench: ${COUNT} "rebuild-line" events, ${RUNS} runs (median time, longest frame and task of all runs)`);
  console.log(`  Chromium ${browser.version()}, ${devserverPath}`);
  row("bare page, the page's reader (the arrival)", arrival, readerRuns, `   ${Math.round(COUNT / (arrival / 1000))} events/s`);
  row("launcher page: its tracker has taken them", taken, results, `   ${(taken / arrival).toFixed(2)} x the arrival (aim <= 1.5 x; frames <= 50 ms)`);
  row("bare page, EventSource (for comparison)", eventSource, bareRuns, `   ${Math.round(COUNT / (eventSource / 1000))} events/s`);
  console.log(`  lines in the output pane: ${results[0].shown} (the last 2,000)`);
  for (const [i, r] of results.entries()) {
    console.log(`    run ${i + 1}: arrival ${fmt(arrivals[i])}, taken ${fmt(r.takenMs)}, frame ${r.longestFrameMs.toFixed(1)} ms, task ${r.longestTaskMs.toFixed(1)} ms`);
  }
} finally {
  await browser.close();
  await server.stop();
  await world.remove();
}
