// An element's text, written only when it changes. Writing it anew replaces the text node under
// the pointer, and a click whose press and release land on different nodes (one of them gone
// from the page) is never fired: a redraw during a press would swallow the player's click.
export function setText(el, text) {
  const value = text === null || text === undefined ? "" : String(text);
  if (el.textContent !== value) el.textContent = value;
}
