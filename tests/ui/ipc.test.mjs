import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { createIpc, errorText } from "../../launcher/ui/js/ipc.js";
import { eventsIn, RETRY_MS } from "../../launcher/ui/js/event_stream.js";

function jsonResponse(status, body) {
  const text = body === undefined ? "" : JSON.stringify(body);
  return { ok: status >= 200 && status < 300, status, text: async () => text, json: async () => JSON.parse(text) };
}

function browserWindow(reply) {
  const requests = [];
  const streams = [];
  return {
    requests,
    streams,
    location: { search: "?token=s3cr%26t" },
    fetch: async (url, init) => {
      requests.push({ url, init });
      if (url !== "/events") return reply(url, init);
      let feed;
      const body = new ReadableStream({
        start(controller) {
          feed = controller;
        },
      });
      streams.push({
        init,
        send: (text) => feed.enqueue(new TextEncoder().encode(text)),
        sendBytes: (bytes) => feed.enqueue(bytes),
        end: () => feed.close(),
      });
      return new Response(body, { status: 200 });
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

test("the HTTP bridge posts the arguments with the page's token", async () => {
  const win = browserWindow(() => jsonResponse(200, { version: "0.1.1" }));
  const ipc = createIpc(win);
  assert.equal(ipc.transport, "http");
  assert.deepEqual(await ipc.invoke("get_status"), { version: "0.1.1" });
  await ipc.invoke("read_game_log", { maxBytes: 524288 });
  assert.equal(win.requests[0].url, "/ipc/get_status");
  assert.equal(win.requests[0].init.method, "POST");
  assert.equal(win.requests[0].init.headers["X-EC-Token"], "s3cr&t");
  assert.equal(win.requests[0].init.body, "{}");
  assert.deepEqual(JSON.parse(win.requests[1].init.body), { maxBytes: 524288 });
});

test("the HTTP bridge rejects with the command's error text", async () => {
  const answers = {
    "/ipc/play": jsonResponse(422, { error: "no-disc" }),
    "/ipc/nope": jsonResponse(400, { error: "unknown command: nope" }),
    "/ipc/gone": { ok: false, status: 403, json: async () => { throw new Error("no body"); } },
    "/ipc/stop_game": jsonResponse(200),
  };
  const ipc = createIpc(browserWindow((url) => answers[url]));
  await assert.rejects(ipc.invoke("play", { diagnostic: false }), (e) => e === "no-disc");
  await assert.rejects(ipc.invoke("nope"), (e) => e === "unknown command: nope");
  await assert.rejects(ipc.invoke("gone"), (e) => e === "HTTP 403");
  assert.equal(await ipc.invoke("stop_game"), null);
});

test("server-sent events reach every listener of their name, with parsed payloads", async () => {
  const win = browserWindow(() => jsonResponse(200, null));
  const ipc = createIpc(win);
  const lines = [];
  const exits = [];
  ipc.listen("rebuild-line", (p) => lines.push(p));
  ipc.listen("rebuild-line", (p) => lines.push(`again ${p}`));
  ipc.listen("game-exit", (p) => exits.push(p));
  await settle();
  assert.equal(win.streams.length, 1, "one stream for every name");
  assert.equal(win.requests.at(-1).url, "/events");
  assert.equal(win.streams[0].init.headers["X-EC-Token"], "s3cr&t");
  const stream = win.streams[0];
  // Cut anywhere, even inside a character: events come out whole, in order.
  const bytes = new TextEncoder().encode('event: rebuild-line\ndata: "==> ação"\n\n: a comment\n\nevent: game-exit\r\ndata: -1\r\n\n');
  const insideChar = bytes.indexOf(0xc3) + 1;
  const cuts = [0, 7, 19, 20, insideChar, insideChar + 3, 60, bytes.length];
  for (let i = 0; i + 1 < cuts.length; i += 1) stream.sendBytes(bytes.subarray(cuts[i], cuts[i + 1]));
  await settle();
  assert.deepEqual(lines, ["==> ação", "again ==> ação"]);
  assert.deepEqual(exits, [-1]);
});

test("a dropped event stream is opened again", async () => {
  const win = browserWindow(() => jsonResponse(200, null));
  const ipc = createIpc(win);
  const seen = [];
  ipc.listen("game-exit", (p) => seen.push(p));
  await settle();
  win.streams[0].send("event: game-exit\ndata: 1\n\n");
  win.streams[0].end();
  await new Promise((resolve) => setTimeout(resolve, RETRY_MS + 100));
  assert.equal(win.streams.length, 2);
  win.streams[1].send("event: game-exit\ndata: 2\n\n");
  await settle();
  assert.deepEqual(seen, [1, 2]);
});

test("the event text: names, data lines, comments and line ends", () => {
  const cases = [
    ["event: a\ndata: 1\n\n", [["a", "1"]], ""],
    ["data: x\ndata: y\n\n", [["message", "x\ny"]], ""],
    ["event:b\r\ndata:z\r\n\n", [["b", "z"]], ""],
    [": keep-alive\n\nevent: c\n\n", [], ""],
    ["event: a\ndata: 1\n\nevent: b\ndata: 2", [["a", "1"]], "event: b\ndata: 2"],
  ];
  for (const [text, events, rest] of cases) {
    const found = [...eventsIn(text)];
    assert.deepEqual(found.filter((e) => e.data !== null).map((e) => [e.name, e.data]), events, text);
    assert.equal(text.slice(found.at(-1)?.end ?? 0), rest, text);
  }
});

test("in the window, commands go to the message handler and events come in batches", async () => {
  const posted = [];
  const win = {
    location: { search: "" },
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage: async (message) => {
            posted.push(message);
            if (message.cmd === "play") return { error: "the game is already running" };
            if (message.cmd === "take_start_view") return { ok: null };
            return { ok: { uiLang: "en" } };
          },
        },
      },
    },
  };
  const ipc = createIpc(win);
  assert.equal(ipc.transport, "window");
  assert.deepEqual(await ipc.invoke("get_settings"), { uiLang: "en" });
  assert.equal(await ipc.invoke("take_start_view"), null);
  await assert.rejects(ipc.invoke("play", { diagnostic: true }), (e) => e === "the game is already running");
  assert.deepEqual(posted[2], { cmd: "play", args: { diagnostic: true } });

  const seen = [];
  ipc.listen("setup-line", (p) => seen.push(["line", p]));
  ipc.listen("setup-exit", (p) => seen.push(["exit", p]));
  win.__ecEvents([
    { name: "setup-line", payload: "$ brew install cmake" },
    { name: "update-progress", payload: { phase: "download" } },
    { name: "setup-exit", payload: 0 },
  ]);
  assert.deepEqual(seen, [["line", "$ brew install cmake"], ["exit", 0]]);
});

const EARLY_SCRIPT = readFileSync(new URL("../../launcher/ui/js/early.js", import.meta.url), "utf8");
/** Runs early.js as the page does: a classic script with `win` as its window. */
const runEarly = (win) => vm.runInNewContext(EARLY_SCRIPT, { window: win, URLSearchParams });

test("early.js sends the first two commands, and the bridge takes them over once", async () => {
  const transports = {
    window: () => {
      const posted = [];
      const win = {
        location: { search: "" },
        webkit: { messageHandlers: { ipc: { postMessage: async (message) => {
          posted.push(message.cmd);
          if (message.cmd === "get_status") return { error: "status unreadable" };
          return { ok: { asked: message.cmd, args: message.args } };
        } } } },
      };
      return { win, sent: () => posted };
    },
    http: () => {
      const win = browserWindow((url, init) => (url === "/ipc/get_status"
        ? jsonResponse(500, { error: "status unreadable" })
        : jsonResponse(200, { asked: url, args: JSON.parse(init.body) })));
      return { win, sent: () => win.requests.map((r) => r.url.replace("/ipc/", "")) };
    },
  };
  for (const [name, make] of Object.entries(transports)) {
    const { win, sent } = make();
    runEarly(win);
    assert.deepEqual(sent(), ["get_settings", "get_status"], `${name}: sent before any module`);
    if (name === "http") {
      assert.equal(win.requests[0].init.headers["X-EC-Token"], "s3cr&t", "with the page's token");
      assert.equal(win.requests[0].init.body, "{}");
    }
    const ipc = createIpc(win);
    const settings = await ipc.invokeEarly("get_settings");
    assert.equal(JSON.stringify(settings.args), "{}", `${name}: without arguments`);
    // A failed early command rejects with its own text, as a call made now would.
    await assert.rejects(ipc.invokeEarly("get_status"), (e) => e === "status unreadable", name);
    assert.equal(sent().length, 2, `${name}: the early answers are used, not asked again`);
    await ipc.invokeEarly("get_settings");
    assert.deepEqual(sent(), ["get_settings", "get_status", "get_settings"], `${name}: taken once, then asked anew`);
  }
});

test("without early.js the bridge asks itself, and an early send that failed is read as a failed call", async () => {
  const win = browserWindow(() => jsonResponse(200, { version: "0.1.1" }));
  assert.deepEqual(await createIpc(win).invokeEarly("get_status"), { version: "0.1.1" });
  assert.equal(win.requests.length, 1);

  const offline = browserWindow(() => {
    throw new TypeError("Failed to fetch");
  });
  runEarly(offline);
  await new Promise((resolve) => setTimeout(resolve, 10)); // long past an unhandled rejection's report
  await assert.rejects(createIpc(offline).invokeEarly("get_settings"), (e) => e === "get_settings: Failed to fetch");
});

test("error texts read the same from strings and Errors", () => {
  assert.equal(errorText("no-disc"), "no-disc");
  assert.equal(errorText(new Error("boom")), "boom");
});
