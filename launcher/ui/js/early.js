// The page's first two commands, sent by a classic script at the top of index.html: it runs as
// soon as it arrives, while the module graph takes most of a tenth of a second to load and run.
// Only the sends are here; ipc.js reads the answers (invokeEarly) exactly as its own.
"use strict";
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.ipc;
  const token = () => {
    try {
      return new URLSearchParams(window.location.search).get("token") || "";
    } catch {
      return "";
    }
  };
  const send = (cmd) => {
    const sent = native
      ? native.postMessage({ cmd, args: {} })
      : window.fetch(`/ipc/${cmd}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-EC-Token": token() },
        body: "{}",
      });
    sent.catch(() => {}); // read, failure included, when ipc.js takes it over
    return sent;
  };
  window.__ecEarly = { get_settings: send("get_settings"), get_status: send("get_status") };
})();
