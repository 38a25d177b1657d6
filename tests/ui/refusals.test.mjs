// The back end's fixed messages and the page's Portuguese for them (texts/refusals.js). The C++
// sources under launcher/src are read for every message a command can answer with: the text given
// to fail(...) (or failed(kind, ...)) and the text put into an error field (x.error = ...), as a whole
// literal, a named constant, an fmt::format pattern or a concatenation. Each must either be in the
// page's table or be listed below as knowingly left in English, so a refusal added later fails this
// test until someone decides.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { REFUSALS } from "../../launcher/ui/js/texts.js";
import { createBackendTexts } from "../../launcher/ui/js/i18n.js";

const SRC = fileURLToPath(new URL("../../launcher/src/", import.meta.url));

// Files whose messages never reach the page: the console setup, the transports (HTTP and the
// window's bridge, whose own argument errors the page never provokes) and the dialogs' argument checks.
const NOT_THE_PAGE = [/^setup\/headless\.cpp$/, /^shell\//];

// Messages left in English, each group with its reason. "{}" stands for any inserted part.
const KEPT = {
  "codes the page turns into its own texts": [
    "no-disc", "clt", "homebrew", "steam-running", "blocked:game", "blocked:rebuild", "blocked:{}",
  ],
  "they carry a path or a system error": [
    "{}: not cleared: PS3PORT_MSL_CACHE names a relative folder; give it as a full path",
    "Couldn't read {}: {}", "hdiutil attach: {}", "hdiutil detach: {}", "hdiutil: {}", "zsh: {}", "brew: {}", "git: {}",
    "{}: {}", "curl: {}", "the new version cannot be put in place: {}", "the update cannot be prepared: {}",
    "the update cannot be saved: {}", "the update cannot be unpacked: {}", "the update package is damaged: {}",
    "the update package is not a gzip-compressed tar: {}", "the download failed: {}",
    "{}: macOS did not change the icon (is the app in a folder you can write to?)", "{}: not a file or folder",
    "{}: not a link this app opens", "{}: the settings would not load back; nothing was written",
    "{}: mounted, but it holds no PS3_GAME folder (not a PS3 disc image?)", "{}: no PS3_GAME folder in it",
    "{}: no such file", "{}: not a mounted disc image", "{}: in the way of the disc link (not a link; move it)",
    "{} is missing in {} (Advanced > Install / rebuild)", "missing in {}: {}", "{}: not a {} disc",
    "{}: no tools/rebuild.sh (pick the ember-crown-recomp checkout)", "{}: the answer is larger than {} bytes",
    "{}: the release feed answered HTTP {}", "{}: not an update manifest",
    "{} has no PS3_GAME folder: pick the folder that holds PS3_GAME, or the disc image (.iso).",
    "{} isn't a PS3 game disc (it has no PS3_GAME folder).",
    "{} isn't a disc image (.iso): pick your Ember Crown disc image or its folder.",
    "{} isn't there: pick your Ember Crown disc image (.iso) or its folder again.",
    "{}: its PS3_GAME/PARAM.SFO can't be read (is it a decrypted disc image?).",
    "{}: nothing to pack", "{}: not there", "{}: something else already has that name", "{}: name too long",
    "shortcuts.vdf: \"shortcuts\" is not a list", "binary VDF: {} at byte {}",
    "libsodium cannot start", "the updater cannot start libcurl", "the update cannot be unpacked: libarchive cannot start",
  ],
  "checks of the page's own calls and of files, which the page never provokes": [
    "a rebuild request needs \"steps\"", "a rebuild request's steps are texts", "a rebuild request's jobs is a number of jobs",
    "{}: not a step ({})", "unknown side {}, expected \"port\" or \"rpcs3\"", "{}: not a control name", "{}: not an input name",
    "unknown command \"{}\"", "{}: missing argument \"{}\"", "{}: not available in this build yet",
    "{}: the arguments are not an object", "{}: unexpected argument \"{}\"", "{}.steps: missing", "{}: missing",
    "{}: unknown argument type", "{}: not a number in range", "{}: unexpected key", "not JSON", "not UTF-8",
    "copies given with --game are not checked by this build yet", "nothing to run", "no version", "not a JSON object",
    "no member {}",
  ],
  "inside the icon, zip and archive code, wrapped by their callers": [
    "PNG layout left unconverted", "image too large", "out of memory", "palette image left unexpanded",
    "{}x{}: not an icon size", "{}x{}: pixel buffer holds {} bytes", "deflate failed", "archive already written",
    "archive too large", "stopped", "too many files", "{}: out of memory", "{}: unexpected end of compressed data",
    "{}: damaged (size or CRC mismatch)", "{}: encrypted archives are not supported", "{}: ZIP64 archives are not supported",
    "{}: too large for a save file", "{}: too large for a save archive", "{}: compression method {} is not supported",
    "{}: too many files ({})", "{} rows given for a height of {}",
  ],
};

function* sourceFiles(dir) {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) yield* sourceFiles(full);
    else if (/\.(cpp|h)$/.test(name)) yield full;
  }
}

const LITERAL = /"(?:[^"\\\n]|\\.)*"/g;
const cText = (literal) => literal.slice(1, -1).replace(/\\(.)/g, (_, c) => ({ n: "\n", t: "\t" })[c] ?? c);

/** The statement from `from` to its end (the first ";" outside parentheses and literals). */
function statementAt(source, from) {
  let depth = 0;
  for (let i = from; i < source.length; i += 1) {
    const c = source[i];
    if (c === "\"") {
      for (i += 1; i < source.length && source[i] !== "\""; i += 1) if (source[i] === "\\") i += 1;
    } else if (c === "(") depth += 1;
    else if (c === ")") {
      if (depth === 0) return source.slice(from, i);
      depth -= 1;
    } else if ((c === ";" || c === ",") && depth === 0) return source.slice(from, i);
  }
  return source.slice(from);
}

/** Splits an expression at its top-level `sep` characters (outside parentheses and literals). */
function splitTop(expr, sep) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < expr.length; i += 1) {
    const c = expr[i];
    if (c === "\"") {
      for (i += 1; i < expr.length && expr[i] !== "\""; i += 1) if (expr[i] === "\\") i += 1;
    } else if (c === "(" || c === "{") depth += 1;
    else if (c === ")" || c === "}") depth -= 1;
    else if (c === sep && depth === 0) {
      parts.push(expr.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(expr.slice(start));
  return parts.map((part) => part.trim());
}

const literalsOf = (expr) => [...expr.matchAll(LITERAL)].map((m) => cText(m[0]));
const placeholderOf = (text) => text.replace(/\{\{/g, "\u0001").replace(/\}\}/g, "\u0002").replace(/\{[^}]*\}/g, "{}")
  .replace(/\u0001/g, "{").replace(/\u0002/g, "}");

/** The message templates of one expression ("{}" for every part that is not a literal). */
function templatesOf(expr, constants) {
  const text = expr.trim();
  const format = /^fmt::format\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)/.exec(text);
  if (format) return [placeholderOf(literalsOf(format[1]).join(""))];
  if (/^std::string\((k[A-Z]\w*)\)$/.test(text) || /^k[A-Z]\w*$/.test(text)) {
    const name = text.replace(/^std::string\((.*)\)$/, "$1");
    return constants.has(name) ? [constants.get(name)] : [];
  }
  if (splitTop(text, "?").length > 1) {
    // cond ? "a" : other: each literal is a message of its own.
    return splitTop(text, "?").slice(1).flatMap((branch) => splitTop(branch, ":")).flatMap((b) => templatesOf(b, constants));
  }
  const operands = splitTop(text, "+");
  if (operands.length === 1) {
    return /^(?:"(?:[^"\\]|\\.)*"\s*)+$/.test(text) ? [literalsOf(text).join("")] : [];
  }
  if (!operands.some((o) => o.startsWith("\""))) return [];
  return [operands.map((o) => (/^(?:"(?:[^"\\]|\\.)*"\s*)+$/.test(o) ? literalsOf(o).join("") : "{}")).join("")];
}

/** Every message template of launcher/src with the files it is in. */
function backendMessages() {
  const files = [...sourceFiles(SRC)].map((file) => ({ rel: path.relative(SRC, file), text: readFileSync(file, "utf8") }));
  const constants = new Map();
  for (const { text } of files) {
    for (const m of text.matchAll(/\b(k[A-Z]\w*)(?:\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g)) {
      constants.set(m[1], literalsOf(m[2]).join(""));
    }
  }
  const found = new Map();
  const site = /\b(?:fail|failed|progress_fail)\(\s*(?:[A-Z]\w*::\w+\s*,\s*)?|\b[\w.>-]*error\s*=\s*(?!=)/g;
  for (const { rel, text } of files) {
    if (NOT_THE_PAGE.some((re) => re.test(rel))) continue;
    for (const m of text.matchAll(site)) {
      for (const template of templatesOf(statementAt(text, m.index + m[0].length), constants)) {
        if (!found.has(template)) found.set(template, new Set());
        found.get(template).add(rel);
      }
    }
  }
  return found;
}

const asTemplate = (english) => english.replace(/\{[A-Za-z0-9_]+\}/g, "{}");
const translated = new Set([...Object.keys(REFUSALS.exact), ...REFUSALS.patterns.map(([en]) => asTemplate(en))]);
const kept = new Set(Object.values(KEPT).flat());

test("the scan finds the refusals it is meant to find", () => {
  const found = backendMessages();
  for (const message of [
    "the game is running: close it before changing saves", // a named constant in a header
    "an install or a rebuild is running: wait for it to finish",
    "the update is signed with another key ({}, not the launcher's {})", // an fmt::format pattern
    "git fetch failed", // one branch of a ?: put into an error field
    "unexpected answer from GitHub", // a constant put into an error field
    "no report {}", // a concatenation
  ]) assert.ok(found.has(message), message);
  assert.ok(found.size > 80, `${found.size} messages`);
});

test("every fixed message of the back end is translated for the page or knowingly left in English", () => {
  const open = [];
  for (const [template, files] of backendMessages()) {
    if (!translated.has(template) && !kept.has(template)) open.push(`${template}  (${[...files].join(", ")})`);
  }
  assert.deepEqual(open, [], "add each to launcher/ui/js/texts/refusals.js, or to KEPT here with its reason");
});

test("nothing is both translated and left in English; the table's patterns keep their parts", () => {
  assert.deepEqual([...translated].filter((template) => kept.has(template)), []);
  const names = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort().join();
  for (const [en, pt] of REFUSALS.patterns) assert.equal(names(pt), names(en), en);
  for (const [en, pt] of Object.entries(REFUSALS.exact)) assert.ok(pt && pt !== en, en);
});

test("the refusals being added now are in the table already", () => {
  const backend = createBackendTexts(REFUSALS);
  const cases = [
    ["an update is being installed: wait for it to finish", "uma atualização está sendo instalada: espere ela terminar"],
    ["the report is being packed: try again when it is done", "o relatório está sendo empacotado: tente de novo quando terminar"],
    ["the sources' remote did not answer within 30 s", "o remoto dos fontes não respondeu em 30 s"],
    ["the update is signed with another key (ABCD, not the launcher's 1234)",
      "a atualização foi assinada com outra chave (ABCD, e não com a 1234 do launcher)"],
    ["the game is running: close it before changing saves", "o jogo está rodando: feche-o antes de mexer nos saves"],
    ["/Users/ana/x: Permission denied", "/Users/ana/x: Permission denied"],
  ];
  for (const [en, pt] of cases) assert.equal(backend(en, "pt-BR"), pt);
});
