// The page's first two commands, asked as soon as the bridge has loaded. index.html loads this
// module on its own (async) ahead of main.js, so that get_settings and get_status are answered
// while the rest of the page is still loading; main.js imports the same module instance and
// uses the answers in its own order.
import { invoke } from "./ipc.js";

/** A started command whose failure is handled where the answer is used, not here. */
function started(cmd) {
  const answer = invoke(cmd, {});
  answer.catch(() => {});
  return answer;
}

export const early = Object.freeze({
  settings: started("get_settings"),
  status: started("get_status"),
});
