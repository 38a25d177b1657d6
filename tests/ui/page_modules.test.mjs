// index.html fetches every module of the page at once (modulepreload) instead of one import
// level after another, and starts boot.js (the first commands) on its own: the list must follow
// the imports, or a module is fetched late again (or one that is gone is asked for).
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

test("boot.js starts on its own before main.js, and main.js uses its answers", () => {
  const scripts = attributeList(/<script type="module"[^>]*src="([^"]+)"/g);
  assert.deepEqual(scripts, ["js/boot.js", "js/main.js"]);
  assert.match(html, /<script type="module" async src="js\/boot\.js"><\/script>/);
  const main = readFileSync(path.join(ui, "js/main.js"), "utf8");
  assert.match(main, /settings\.load\(early\.settings\)/);
  assert.match(main, /refreshStatus\(early\.status\)/);
});
