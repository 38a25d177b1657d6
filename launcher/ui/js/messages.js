// A message line whose text follows the page language while it is still shown: messages are
// given as text keys (with placeholder values), or as the back end's own text, which shows in
// Portuguese when the page knows it (te) and as it is otherwise.

/**
 * show(text): puts a text on the line ("" hides it); shownText(): what the line shows now;
 * te(text): a back-end message in the page language (the text itself when absent).
 * Returns { say(key, vars), sayText(text), sayAll([[key, vars] | { text }, ...]) }; say("") clears.
 */
export function createMessages({ show, shownText, t, te = (text) => text, bus }) {
  let last = null;
  const render = (parts) => parts.map((part) => (Array.isArray(part) ? t(part[0], part[1]) : te(part.text))).join(" ");
  const put = (parts) => {
    const text = parts ? render(parts) : "";
    last = { parts, text };
    show(text);
  };
  bus.on("lang", () => {
    if (!last || !last.parts || shownText() !== last.text) return;
    put(last.parts);
  });
  return {
    say(key, vars) {
      put(key ? [[key, vars]] : null);
    },
    /** A text of the back end (an error, say), shown in the page language when known. */
    sayText(text) {
      put(text ? [{ text: String(text) }] : null);
    },
    sayAll(parts) {
      put(parts);
    },
  };
}
