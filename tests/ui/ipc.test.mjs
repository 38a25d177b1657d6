import { test } from "node:test";
import assert from "node:assert/strict";
import { createIpc, errorText } from "../../launcher/ui/js/ipc.js";

function jsonResponse(status, body) {
  const text = body === undefined ? "" : JSON.stringify(body);
  return { ok: status >= 200 && status < 300, status, text: async () => text, json: async () => JSON.parse(text) };
}

function browserWindow(reply) {
  const requests = [];
  const sources = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.handlers = {};
      sources.push(this);
    }
    addEventListener(name, fn) {
      (this.handlers[name] ||= []).push(fn);
    }
    deliver(name, data) {
      for (const fn of this.handlers[name] || []) fn({ data });
    }
  }
  return {
    requests,
    sources,
    location: { search: "?token=s3cr%26t" },
    fetch: async (url, init) => {
      requests.push({ url, init });
      return reply(url, init);
    },
    EventSource: FakeEventSource,
  };
}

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

test("server-sent events reach every listener of their name, with parsed payloads", () => {
  const win = browserWindow(() => jsonResponse(200, null));
  const ipc = createIpc(win);
  const lines = [];
  const exits = [];
  ipc.listen("rebuild-line", (p) => lines.push(p));
  ipc.listen("rebuild-line", (p) => lines.push(`again ${p}`));
  ipc.listen("game-exit", (p) => exits.push(p));
  assert.equal(win.sources.length, 1);
  assert.equal(win.sources[0].url, "/events?token=s3cr%26t");
  win.sources[0].deliver("rebuild-line", JSON.stringify("==> lift"));
  win.sources[0].deliver("game-exit", "-1");
  assert.deepEqual(lines, ["==> lift", "again ==> lift"]);
  assert.deepEqual(exits, [-1]);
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

test("error texts read the same from strings and Errors", () => {
  assert.equal(errorText("no-disc"), "no-disc");
  assert.equal(errorText(new Error("boom")), "boom");
});
