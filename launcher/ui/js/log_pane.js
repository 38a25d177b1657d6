// A pane of output lines. However many lines arrive, it is redrawn at most once per display
// frame, and only while it can be seen; it shows the newest lines and follows the end when the
// reader was within STICK_PX of the bottom (or always, for a pane that only ever follows).

export const PANE_LINES = 2000;
export const STICK_PX = 30;

const visible = (el) => el.isConnected && el.getClientRects().length > 0;

/**
 * el: the <pre> to fill; lines: a line ring (lines.js).
 * options: { follow: "near" | "always", frame: requestAnimationFrame stand-in }
 */
export function createLogPane(el, lines, { follow = "near", frame } = {}) {
  const nextFrame = frame || ((fn) => requestAnimationFrame(fn));
  let dirty = true;
  let scheduled = false;

  function draw() {
    scheduled = false;
    if (!dirty || !visible(el)) return;
    const nearEnd = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
    el.textContent = lines.tail(PANE_LINES).join("\n");
    if (follow === "always" || nearEnd) el.scrollTop = el.scrollHeight;
    el.setAttribute("data-lines", String(lines.total));
    dirty = false;
  }

  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    nextFrame(draw);
  };

  return {
    /** New lines came in (or the ring was cleared). */
    changed() {
      dirty = true;
      schedule();
    },
    /** The pane may have come into view: draw what it missed. */
    wake() {
      if (dirty) schedule();
    },
  };
}
