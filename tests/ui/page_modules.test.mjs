// index.html fetches every module of the page at once (modulepreload) instead of one import
// level after another, and sends the first commands from a classic script ahead of them: the
// list must follow the imports, or a module is fetched late again (or one that is gone is asked
// for).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../../launcher/ui/", import.meta.url));
const html = readFileSync(path.join(ui, "index.html"), "utf8");

/** The modules `entry` reaches through static imports and re-exports, as paths under ui/. */
function moduleGraph(entry) {
  const seen = new Set();
  const todo = [entry];
  while (todo.length) {
    const file = todo.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    const source = readFileSync(path.join(ui, file), "utf8");
    for (const m of source.matchAll(/^\s*(?:import|export)\s(?:[^;"']*?\sfrom\s)?["'](\.{1,2}\/[^"']+)["']/gm)) {
      todo.push(path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])));
    }
  }
  return seen;
}

const attributeList = (pattern) => [...html.matchAll(pattern)].map((m) => m[1]);

test("index.html preloads exactly the modules main.js imports, each once", () => {
  const preloaded = attributeList(/<link rel="modulepreload" href="([^"]+)">/g);
  const graph = [...moduleGraph("js/main.js")].filter((file) => file !== "js/main.js");
  assert.ok(graph.includes("js/boot.js") && graph.includes("js/texts/home.js"), "the walk follows nested imports");
  assert.deepEqual([...preloaded].sort(), [...new Set(preloaded)].sort(), "no module twice");
  assert.deepEqual([...preloaded].sort(), graph.sort());
});

test("early.js is the page's first script, a classic one, and main.js uses the answers it asked for", () => {
  const scripts = [...html.matchAll(/<script([^>]*)><\/script>/g)].map((m) => m[1].trim());
  assert.deepEqual(scripts, ['src="js/early.js"', 'type="module" src="js/main.js"']);
  assert.ok(html.indexOf("js/early.js") < html.indexOf("<link rel=\"stylesheet\""), "ahead of the styles");
  const early = readFileSync(path.join(ui, "js/early.js"), "utf8");
  assert.doesNotMatch(early, /^\s*(import|export)\s/m, "a classic script has no imports");
  const boot = readFileSync(path.join(ui, "js/boot.js"), "utf8");
  assert.match(boot, /started\("get_settings"\)/);
  assert.match(boot, /started\("get_status"\)/);
  const main = readFileSync(path.join(ui, "js/main.js"), "utf8");
  assert.match(main, /settings\.load\(early\.settings\)/);
  assert.match(main, /refreshStatus\(early\.status\)/);
});
