// The page's first two commands. early.js (a classic script at the top of index.html) sent them
// before any module loaded; this takes their answers over, or asks now when it did not run.
// main.js uses the answers in its own order.
import { invokeEarly } from "./ipc.js";

/** A started command whose failure is handled where the answer is used, not here. */
function started(cmd) {
  const answer = invokeEarly(cmd);
  answer.catch(() => {});
  return answer;
}

export const early = Object.freeze({
  settings: started("get_settings"),
  status: started("get_status"),
});
