// The last prerequisites report, shared by Home and the install tab. Checks are numbered and only
// the newest answer is kept, as with the status; an answer fetched elsewhere in the page (the
// start-up and tab refreshes) is taken when no check of ours is under way.
import { newestOnly } from "./timing.js";

/** The page's prerequisites, made on first use; "prereqs" on the bus announces each answer. */
export function prereqsOf(page) {
  if (!page.prereqs) page.prereqs = createPrereqs({ invoke: page.invoke, bus: page.bus });
  return page.prereqs;
}

export function createPrereqs({ invoke, bus }) {
  let last = null;
  let pending = 0;

  const apply = (value) => {
    last = value;
    bus.emit("prereqs", value);
  };
  const guarded = newestOnly(() => invoke("check_prereqs", {}), apply);

  bus.on("data:check_prereqs", (value) => {
    if (pending === 0 && value) apply(value);
  });

  return {
    get last() {
      return last;
    },
    get checking() {
      return pending > 0;
    },
    /** Runs a check; resolves with its answer (the newest known one when it was overtaken). */
    async check() {
      pending += 1;
      bus.emit("prereqs-checking", true);
      try {
        const { value } = await guarded();
        return value || last;
      } finally {
        pending -= 1;
        bus.emit("prereqs-checking", pending > 0);
      }
    },
  };
}
