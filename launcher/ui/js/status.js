// The status snapshot: refreshed with get_status, where only the newest answer applies,
// and the questions the pages ask of it. No DOM here.
import { newestOnly } from "./timing.js";

/**
 * Returns refresh(answer?): calls get_status (or takes `answer`, a get_status call already
 * started) and hands the newest answer to `apply`.
 */
export function createStatusRefresher(invoke, apply) {
  let last = null;
  const refresh = newestOnly(
    (answer) => answer ?? invoke("get_status", {}),
    (status) => {
      last = status;
      apply(status);
    },
  );
  return {
    refresh,
    get last() {
      return last;
    },
  };
}

export function buildsReady(status) {
  return Boolean(status && status.builds && status.builds.ok);
}

/** A section gated by `feature` warns when builds exist and the feature is not among them. */
export function featureMissing(status, feature) {
  if (!status || !status.builds) return false;
  const features = Array.isArray(status.features) ? status.features : [];
  return !features.includes(feature);
}

export function isWindows(status) {
  return Boolean(status && status.os === "windows");
}

/**
 * Whether Home's one-button install applies: a known status on a supported macOS host, and
 * either the builds are not ready or an install run of this page is running or has ended.
 *   page: { trackerKind, rebuilding, installState }
 */
export function oneButtonInstallApplies(status, page = {}) {
  if (!status || !status.hostSupported || status.os !== "macos") return false;
  if (!buildsReady(status)) return true;
  return page.trackerKind === "install" && Boolean(page.rebuilding || page.installState);
}
