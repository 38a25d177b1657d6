// A message line whose text follows the page language while it is still shown: messages are
// given as text keys (with placeholder values), or as plain text where the back end wrote it.

/**
 * show(text): puts a text on the line ("" hides it); shownText(): what the line shows now.
 * Returns { say(key, vars), sayText(text), sayAll([[key, vars], ...]) }; say("") clears.
 */
export function createMessages({ show, shownText, t, bus }) {
  let last = null;
  const render = (parts) => parts.map(([key, vars]) => t(key, vars)).join(" ");
  const put = (parts, text) => {
    last = { parts, text };
    show(text);
  };
  bus.on("lang", () => {
    if (!last || !last.parts || shownText() !== last.text) return;
    put(last.parts, render(last.parts));
  });
  return {
    say(key, vars) {
      if (!key) put(null, "");
      else put([[key, vars]], t(key, vars));
    },
    sayText(text) {
      put(null, text || "");
    },
    sayAll(parts) {
      put(parts, render(parts));
    },
  };
}
