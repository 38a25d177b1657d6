// The development server's events (Server-Sent Events from /events), read with fetch and parsed
// here rather than by EventSource: EventSource hands a flood of events to the page in long
// tasks that hold frames for hundreds of milliseconds, while this reader gives the event loop a
// turn every SLICE_MS. A dropped stream is opened again after RETRY_MS, as EventSource would.

export const SLICE_MS = 8;
export const RETRY_MS = 1000;

/**
 * The complete events in Server-Sent Events text: { name, data, end } for each, `end` being
 * where the next one starts; an event without data lines has data null.
 */
export function* eventsIn(buffer) {
  let start = 0;
  for (;;) {
    const end = buffer.indexOf("\n\n", start);
    if (end < 0) return;
    yield { ...parseBlock(buffer.slice(start, end)), end: end + 2 };
    start = end + 2;
  }
}

function parseBlock(block) {
  let name = "message";
  const data = [];
  for (const raw of block.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line === "" || line.startsWith(":")) continue;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") name = value;
    else if (field === "data") data.push(value);
  }
  return { name, data: data.length > 0 ? data.join("\n") : null };
}

/** A turn of the event loop that timers in a hidden tab do not slow down. */
function makeYield(win) {
  if (!win.MessageChannel) return () => new Promise((resolve) => setTimeout(resolve, 0));
  const channel = new win.MessageChannel();
  let waiting = [];
  channel.port1.onmessage = () => {
    const woken = waiting;
    waiting = [];
    for (const resolve of woken) resolve();
  };
  return () => new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(0);
  });
}

/**
 * Reads the events at `url` (sending `token` as the X-EC-Token header) until stop() is called,
 * calling onEvent(name, data) for each. Returns { stop }.
 */
export function openEventStream(win, url, token, onEvent) {
  const now = () => (win.performance || globalThis.performance).now();
  const turn = makeYield(win);
  let stopped = false;
  let abort = null;

  async function readOnce() {
    abort = new AbortController();
    const response = await win.fetch(url, { headers: { "X-EC-Token": token }, cache: "no-store", signal: abort.signal });
    if (!response.ok || !response.body) return;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    let slice = now();
    for (;;) {
      const { value, done } = await reader.read();
      if (done || stopped) return;
      buffer += decoder.decode(value, { stream: true });
      let used = 0;
      for (const event of eventsIn(buffer)) {
        if (event.data !== null) onEvent(event.name, event.data);
        used = event.end;
        if (now() - slice > SLICE_MS) {
          await turn();
          if (stopped) return;
          slice = now();
        }
      }
      buffer = buffer.slice(used);
    }
  }

  (async () => {
    while (!stopped) {
      try {
        await readOnce();
      } catch {
        // the stream dropped or could not open: try again
      }
      if (!stopped) await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
    }
  })();

  return {
    stop() {
      stopped = true;
      if (abort) abort.abort();
    },
  };
}
