// A pane of output lines. However many lines arrive, it is redrawn at most once per display
// frame, and only while it can be seen; it shows the newest lines and follows the end when the
// reader was within STICK_PX of the bottom (or always, for a pane that only ever follows).

export const PANE_LINES = 2000;
export const STICK_PX = 30;

const visible = (el) => el.isConnected && el.getClientRects().length > 0;

/**
 * el: the <pre> to fill; lines: a line ring (lines.js).
 * options: { follow: "near" | "always" }
 */
export function createLogPane(el, lines, { follow = "near" } = {}) {
  let drawn = "";
  let scheduled = false;

  /** Draws now when there is something new and the pane can be seen. */
  function update() {
    scheduled = false;
    const stamp = lines.stamp;
    if (stamp === drawn || !visible(el)) return;
    const nearEnd = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
    el.textContent = lines.tail(PANE_LINES).join("\n");
    if (follow === "always" || nearEnd) el.scrollTop = el.scrollHeight;
    el.setAttribute("data-lines", String(lines.total));
    drawn = stamp;
  }

  return {
    update,
    /** Lines came in: draws on the next display frame. */
    changed() {
      if (scheduled) return;
      scheduled = true;
      requestAnimationFrame(update);
    },
  };
}
