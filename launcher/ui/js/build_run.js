// The page's one build run: the tracker fed by every "rebuild-line", the end of a run on
// "rebuild-exit", and the views (Home's install card, the rebuild card) redrawn once per frame
// while lines stream, and every second while a run goes on (the estimate moves with time).
import { createTracker, exitMessage } from "./tracker.js";

const TICK_MS = 1000;

/** The run of this page, made on first use. */
export function buildRunOf(page) {
  if (!page.buildRun) page.buildRun = createBuildRun(page);
  return page.buildRun;
}

function createBuildRun(page) {
  const { bus, run } = page;
  const tracker = createTracker();
  const views = new Set();
  let framePending = false;
  let exits = 0;
  let ticker = null;

  const draw = () => {
    framePending = false;
    for (const fn of views) fn();
  };
  const changed = () => {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(draw);
  };
  const tick = () => {
    if (run.rebuilding && !ticker) ticker = setInterval(changed, TICK_MS);
    if (!run.rebuilding && ticker) {
      clearInterval(ticker);
      ticker = null;
    }
  };

  bus.on("event:rebuild-line", (line) => {
    tracker.feed(line);
    changed();
  });
  bus.on("event:rebuild-exit", (code) => {
    exits += 1;
    run.rebuilding = false;
    tick();
    const kind = tracker.kind;
    if (!kind || tracker.ended) return changed();
    const message = exitMessage(kind, tracker.cancelled, code);
    if (kind === "install") {
      if (tracker.cancelled) run.installState = "cancelled";
      else run.installState = code === 0 ? "done" : "failed";
    }
    tracker.finish(code === 0, { cancelled: tracker.cancelled });
    bus.emit("build-exit", { kind, code, message });
    page.fetch("check_updates", { online: false });
    changed();
  });
  bus.on("status", () => {
    tick();
    changed();
  });

  return {
    tracker,
    /** fn() redraws a view; it runs at most once per frame. */
    onDraw(fn) {
      views.add(fn);
      return () => views.delete(fn);
    },
    changed,
    /** Starts tracking a run of `kind` with `selection` and clears its output. */
    begin(kind, selection = []) {
      tracker.reset(selection, kind);
      run.trackerKind = tracker.kind;
      if (kind === "install") run.installState = "";
      bus.emit("build-begin", kind);
      changed();
    },
    /**
     * Calls `start` (the command that spawns the run) and marks a run as going on, unless its
     * "rebuild-exit" came in before the answer did.
     */
    async start(startCommand) {
      const before = exits;
      let value;
      try {
        value = await startCommand();
      } catch (error) {
        // Nothing started: the run is over before its first line.
        tracker.finish(false);
        changed();
        throw error;
      }
      if (exits === before) run.rebuilding = true;
      tick();
      changed();
      return value;
    },
    /** The player asked to stop the run. */
    cancel() {
      tracker.cancelled = true;
      return page.invoke("cancel_rebuild", {});
    },
  };
}
