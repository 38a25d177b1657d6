// A pane of output lines. However many lines arrive, it is redrawn at most once per display
// frame, and only while it can be seen; it shows the newest lines and follows the end when the
// reader was within STICK_PX of the bottom (or always, for a pane that only ever follows).

export const PANE_LINES = 2000;
export const STICK_PX = 30;
// While lines come faster than the pane can show them (a whole pane of new lines between two
// draws), it is drawn at most this often: each such draw lays out 2,000 new lines.
export const FLOOD_MS = 100;

const visible = (el) => el.isConnected && el.getClientRects().length > 0;

/**
 * el: the <pre> to fill; lines: a line ring (lines.js).
 * options: { follow: "near" | "always" }
 *
 * The pane holds its lines in blocks, one per draw: a draw adds a block with the new lines and
 * drops whole blocks (or the front of the first one) beyond PANE_LINES, so the browser lays out
 * only what changed, not all 2,000 lines on every frame.
 */
export function createLogPane(el, lines, { follow = "near" } = {}) {
  let drawn = "";
  let drawnEpoch = "";
  let drawnTotal = 0;
  let blocks = [];
  let shown = 0;
  let scheduled = false;
  let drawnAt = -Infinity;
  let floodTimer = null;

  const setText = (block) => {
    block.node.textContent = `${block.lines.join("\n")}\n`;
  };
  const append = (fresh) => {
    if (fresh.length === 0) return;
    const block = { node: el.ownerDocument.createElement("div"), lines: fresh };
    setText(block);
    el.append(block.node);
    blocks.push(block);
    shown += fresh.length;
  };
  const trim = () => {
    while (shown - blocks[0].lines.length >= PANE_LINES) {
      const first = blocks.shift();
      first.node.remove();
      shown -= first.lines.length;
    }
    const extra = shown - PANE_LINES;
    if (extra <= 0) return;
    blocks[0].lines = blocks[0].lines.slice(extra);
    setText(blocks[0]);
    shown -= extra;
  };
  const redraw = () => {
    el.replaceChildren();
    blocks = [];
    shown = 0;
    append(lines.tail(PANE_LINES));
  };

  /** Draws now when there is something new and the pane can be seen. */
  function update() {
    scheduled = false;
    const stamp = lines.stamp;
    if (stamp === drawn || !visible(el)) return;
    const epoch = stamp.slice(0, stamp.indexOf(":"));
    const fresh = lines.total - drawnTotal;
    const whole = epoch !== drawnEpoch || fresh >= PANE_LINES || blocks.length === 0;
    const since = performance.now() - drawnAt;
    if (whole && epoch === drawnEpoch && since < FLOOD_MS) {
      floodTimer ??= setTimeout(() => {
        floodTimer = null;
        update();
      }, FLOOD_MS - since);
      return;
    }
    const nearEnd = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
    if (whole) redraw();
    else {
      append(lines.tail(fresh));
      trim();
    }
    if (follow === "always" || nearEnd) el.scrollTop = el.scrollHeight;
    el.setAttribute("data-lines", String(lines.total));
    drawn = stamp;
    drawnEpoch = epoch;
    drawnTotal = lines.total;
    drawnAt = performance.now();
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
