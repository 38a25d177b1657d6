// The bridge to the back end. Two transports:
//  - the launcher window: WebKit's script message handler "ipc" answers each
//    postMessage({cmd, args}) with {ok: value} or {error: text}; the native side delivers
//    events by calling window.__ecEvents([{name, payload}, ...]);
//  - the development server: POST /ipc/<command> with the token header, and Server-Sent
//    Events from /events (event_stream.js).
// A failed command rejects with its error text (a string), which pages show unchanged.

import { openEventStream } from "./event_stream.js";

const EVENTS_HOOK = "__ecEvents";
const EARLY_SENDS = "__ecEarly";

function nativeHandler(win) {
  const handlers = win && win.webkit && win.webkit.messageHandlers;
  return handlers && handlers.ipc ? handlers.ipc : null;
}

function tokenOf(win) {
  try {
    return new URLSearchParams(win.location.search).get("token") || "";
  } catch {
    return "";
  }
}

async function httpError(response) {
  try {
    const body = await response.json();
    if (body && typeof body.error === "string") return body.error;
  } catch {
    // fall through to the status line
  }
  return `HTTP ${response.status}`;
}

/**
 * Builds the bridge over a window-like object (the real window in the page; a stand-in in
 * tests). Returns { transport, invoke(cmd, args), listen(name, fn) }.
 */
export function createIpc(win) {
  const native = nativeHandler(win);
  const listeners = new Map();
  let stream = null;

  const dispatch = (name, payload) => {
    for (const fn of listeners.get(name) || []) {
      try {
        fn(payload);
      } catch (error) {
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  };

  // Each transport in two halves: the send (early.js makes the same one) and the reading of
  // what it brings back.
  const sendNative = (cmd, args) => native.postMessage({ cmd, args });
  const readNative = async (cmd, sent) => {
    const reply = await sent;
    if (reply && Object.prototype.hasOwnProperty.call(reply, "error")) throw String(reply.error);
    if (reply && Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
    throw `no answer from ${cmd}`;
  };

  const sendHttp = (cmd, args) => win.fetch(`/ipc/${encodeURIComponent(cmd)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-EC-Token": tokenOf(win) },
    body: JSON.stringify(args),
  });
  const readHttp = async (cmd, sent) => {
    let response;
    try {
      response = await sent;
    } catch (error) {
      throw `${cmd}: ${error && error.message ? error.message : error}`;
    }
    if (!response.ok) throw await httpError(response);
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  };

  const sendNow = native ? sendNative : sendHttp;
  const send = (cmd, args) => {
    try {
      return sendNow(cmd, args);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const read = native ? readNative : readHttp;

  const parsed = (data) => {
    try {
      return JSON.parse(data);
    } catch {
      return data;
    }
  };

  const subscribeHttp = () => {
    if (!stream) stream = openEventStream(win, "/events", tokenOf(win), (name, data) => dispatch(name, parsed(data)));
  };

  if (native) {
    win[EVENTS_HOOK] = (batch) => {
      for (const event of Array.isArray(batch) ? batch : []) {
        if (event && typeof event.name === "string") dispatch(event.name, event.payload);
      }
    };
  }

  return {
    transport: native ? "window" : "http",
    invoke(cmd, args = {}) {
      const body = args && typeof args === "object" ? args : {};
      return read(cmd, send(cmd, body));
    },
    /** The answer to a command early.js sent without arguments (taken once), or a new call. */
    invokeEarly(cmd) {
      const early = win && win[EARLY_SENDS];
      const sent = early && Object.prototype.hasOwnProperty.call(early, cmd) ? early[cmd] : null;
      if (!sent) return this.invoke(cmd, {});
      delete early[cmd];
      return read(cmd, sent);
    },
    /** Calls fn(payload) for every event of that name; returns an unsubscribe function. */
    listen(name, fn) {
      if (!listeners.has(name)) {
        listeners.set(name, new Set());
        if (!native) subscribeHttp();
      }
      listeners.get(name).add(fn);
      return () => listeners.get(name).delete(fn);
    },
  };
}

/** The text of a rejection: command errors are strings, anything else an Error. */
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

let shared = null;
function bridge() {
  if (!shared) shared = createIpc(globalThis.window);
  return shared;
}

export const invoke = (cmd, args) => bridge().invoke(cmd, args);
export const invokeEarly = (cmd) => bridge().invokeEarly(cmd);
export const listen = (name, fn) => bridge().listen(name, fn);
export const transport = () => bridge().transport;
