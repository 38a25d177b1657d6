// A ring of text lines that keeps the newest `cap` of them. Pushing is O(1) however long the
// stream, so a build that prints hundreds of thousands of lines costs the page nothing extra.

export function createLineRing(cap) {
  const slots = new Array(cap);
  let start = 0;
  let length = 0;
  let total = 0;
  let epoch = 0;

  return {
    push(line) {
      total += 1;
      if (length < cap) {
        slots[(start + length) % cap] = line;
        length += 1;
      } else {
        slots[start] = line;
        start = (start + 1) % cap;
      }
    },
    clear() {
      epoch += 1;
      start = 0;
      length = 0;
      total = 0;
      slots.fill(undefined);
    },
    /** The newest `n` lines (all of them without `n`), oldest first. */
    tail(n = length) {
      const count = Math.max(0, Math.min(n, length));
      const out = new Array(count);
      for (let i = 0; i < count; i += 1) out[i] = slots[(start + length - count + i) % cap];
      return out;
    },
    get length() {
      return length;
    },
    /** Lines pushed since the last clear, the dropped ones included. */
    get total() {
      return total;
    },
    /** Changes with every push and clear: equal stamps mean equal contents. */
    get stamp() {
      return `${epoch}:${total}`;
    },
    get cap() {
      return cap;
    },
  };
}
