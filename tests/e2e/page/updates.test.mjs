// The updates tab and Home's notice bar in Chromium against the development server, in a stand-in
// world with the game installed and its sources cloned from a local remote. The launcher's feed
// is a loopback one served here: the manifest over HTTP, the package over HTTPS with a
// certificate made by openssl, signed by the real minisign tool with a key the test-hook build
// is told to trust. Covered: every line of the sources box, "Get the new sources" through the
// install tab, the launcher box's rules (checking off, a feed that does not answer, a newer
// release, a development build, a running game, a bad signature), the install with its
// progress, "Restart to finish" from Home's notice bar, and the note after the restart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { copyFile, link, mkdir, readFile, rm, writeFile, chmod } from "node:fs/promises";
import path from "node:path";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { launchBrowser, openPage, eventually, startDevserver, skipReason, devserverPath } from "./harness.mjs";
import {
  worldSkip, makePreparedWorld, startServer, writeSettings, artifacts, standinCalls, until, answerDialogs,
} from "./prepared_world.mjs";

const BUNDLE = "Ember Crown Launcher.app";
const PROGRAM = "Contents/MacOS/ember-crown-devserver";
const CURRENT = "1.4.0";
const LATEST = "1.5.0";

let world;
let browser;
let feed;
let checkout; // the port's checkout the install cloned
const servers = [];

// ---- The loopback feed

const sh = (program, args, options = {}) => execFileSync(program, args, { encoding: "utf8", ...options });

/**
 * A feed on two loopback ports (plain HTTP and HTTPS). `route(path, answer)` sets what a path
 * answers: { status, body } or { file, chunk, everyMs } (a file sent in chunks, one every
 * `everyMs`, so a download takes a while), either after `delayMs`; other paths answer 404.
 */
async function startFeed(dir) {
  await mkdir(dir, { recursive: true });
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  sh("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const routes = new Map();
  const requests = [];
  const handler = async (request, response) => {
    requests.push(request.url);
    const answer = routes.get(request.url);
    if (!answer) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    if (answer.delayMs) await new Promise((resolve) => setTimeout(resolve, answer.delayMs));
    if (!answer.file) {
      response.writeHead(answer.status || 200, { "Content-Type": "application/json" }).end(answer.body);
      return;
    }
    const bytes = await readFile(answer.file);
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    for (let at = 0; at < bytes.length; at += answer.chunk) {
      if (!response.write(bytes.subarray(at, at + answer.chunk))) await new Promise((resolve) => response.once("drain", resolve));
      await new Promise((resolve) => setTimeout(resolve, answer.everyMs));
    }
    response.end();
  };
  const http = createHttpServer(handler);
  const https = createHttpsServer({ key: await readFile(key), cert: await readFile(cert) }, handler);
  await Promise.all([http, https].map((server) => new Promise((resolve) => server.listen(0, "127.0.0.1", resolve))));
  return {
    ca: cert,
    httpBase: `http://127.0.0.1:${http.address().port}/`,
    httpsBase: `https://127.0.0.1:${https.address().port}/`,
    requests,
    route(at, answer) {
      routes.set(at, answer);
    },
    clear() {
      routes.clear();
    },
    close() {
      for (const server of [http, https]) {
        server.closeAllConnections();
        server.close();
      }
    },
  };
}

/** A minisign key pair without a password; `base64` is the public-key file as the launcher takes it. */
function makeKey(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  sh("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { sec, base64: execFileSync("base64", ["-w0", pub], { encoding: "utf8" }) };
}

/** The base64 of the whole .minisig file of `file`, as a manifest carries it. */
function sign(key, file) {
  sh("minisign", ["-S", "-s", key.sec, "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
  return execFileSync("base64", ["-w0", `${file}.minisig`], { encoding: "utf8" });
}

const manifest = ({ version = LATEST, url = null, signature = "", notes = "" } = {}) => JSON.stringify({
  version: `v${version}`, notes, pub_date: "2026-12-01T10:00:00Z",
  platforms: url ? { "darwin-aarch64": { url, signature } } : {},
});

/** The release package: a bundle whose program runs the same server as version LATEST, and some bulk. */
async function makePackage(dir) {
  const fresh = path.join(dir, "release", BUNDLE);
  await mkdir(path.join(fresh, "Contents/MacOS"), { recursive: true });
  await mkdir(path.join(fresh, "Contents/Resources"), { recursive: true });
  await writeFile(path.join(fresh, PROGRAM), `#!/bin/sh\nEC_UPDATE_VERSION=${LATEST} exec '${devserverPath}' "$@"\n`);
  await chmod(path.join(fresh, PROGRAM), 0o755);
  await writeFile(path.join(fresh, "Contents/Resources/data.bin"), randomBytes(3 << 20));
  const file = path.join(dir, "release.tar.gz");
  sh("tar", ["-czf", file, "-C", path.dirname(fresh), BUNDLE]);
  return file;
}

/** The running release: the development server itself, linked into a bundle in Applications. */
async function installOldBundle() {
  const bundle = path.join(world.dir, "Applications", BUNDLE);
  await rm(bundle, { recursive: true, force: true });
  await mkdir(path.join(bundle, "Contents/MacOS"), { recursive: true });
  await link(devserverPath, path.join(bundle, PROGRAM)).catch(() => copyFile(devserverPath, path.join(bundle, PROGRAM)));
  return path.join(bundle, PROGRAM);
}

// ---- The world and its servers

before(async () => {
  if (worldSkip) return;
  world = await makePreparedWorld();
  checkout = path.join(world.dataRoot, "src");
  feed = await startFeed(path.join(world.dir, "feed"));
  browser = await launchBrowser();
  await mkdir(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  for (const server of servers) await server.stop();
  feed?.close();
  await world?.remove();
});

/** A server in the world with the feed and this version; `env` adds or overrides. */
async function serve(env = {}, program = undefined) {
  const server = await startServer({
    program,
    env: {
      ...world.env, EC_NO_UPDATE_CHECK: "0", EC_UPDATE_BASE: feed.httpBase, EC_UPDATE_CA: feed.ca,
      EC_UPDATE_VERSION: CURRENT, NO_PROXY: "127.0.0.1", no_proxy: "127.0.0.1", ...env,
    },
  });
  servers.push(server);
  return server;
}

async function openUpdates(server, lang = "en") {
  await writeSettings(world, { uiLang: lang, autoUpdateCheck: true });
  const opened = await openPage(browser, server);
  await opened.page.setViewportSize({ width: 1100, height: 800 });
  await opened.page.click(".nav [data-go='advanced']");
  await opened.page.click(".tabs [data-go-tab='updates']");
  await opened.page.waitForSelector("#update-check:not(:disabled)");
  return opened;
}

const sourceLines = (page) => page.$$eval("#update-sources-lines p", (lines) => lines.map((p) => p.textContent));
const appText = (page) => page.textContent("#update-app-text");
const shown = (page, id) => page.isVisible(`#${id}`);
const checkAgain = async (page) => {
  await page.click("#update-check");
  await page.waitForSelector("#update-check:not(:disabled)", { timeout: 20000 });
};

const git = (args, env = {}) => sh("git", ["-C", checkout, ...args], { env: { ...process.env, ...env } }).trim();

/** A commit on the remote that touches the port's sources, dated `when` (seconds). */
function pushRemoteCommit(when) {
  const clone = path.join(world.dir, `push-${when}`);
  sh("git", ["clone", "-q", world.env.EC_SOURCES_URL, clone]);
  execFileSync("sh", ["-c", "mkdir -p port && echo fix >> port/fix.txt"], { cwd: clone });
  const env = { ...process.env, GIT_AUTHOR_DATE: `@${when} +0000`, GIT_COMMITTER_DATE: `@${when} +0000`,
    GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@t", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@t" };
  sh("git", ["-C", clone, "add", "-A"], { env });
  sh("git", ["-C", clone, "commit", "-q", "-m", "Fix the fire shader"], { env });
  sh("git", ["-C", clone, "push", "-q", "origin", "HEAD"], { env });
}

// ---- Tests

test("without a port folder the sources are not downloaded yet and the install is offered; checking off says so", { skip: skipReason }, async () => {
  const server = await startDevserver();
  try {
    const { page, problems } = await (async () => {
      const opened = await openPage(browser, server);
      await opened.page.click(".nav [data-go='advanced']");
      await opened.page.click(".tabs [data-go-tab='updates']");
      await opened.page.waitForSelector("#update-check:not(:disabled)");
      return opened;
    })();
    // No port folder yet: the sources are simply not downloaded, and the install is offered.
    assert.deepEqual(await sourceLines(page), ["Os fontes do jogo ainda não foram baixados: Instalar o jogo baixa os fontes."]);
    assert.match(await appText(page), /^Launcher \d+\.\d+\.\d+.*; a verificação está desligada \(EC_NO_UPDATE_CHECK\)\.$/);
    for (const id of ["update-install", "update-restart", "update-open", "update-pull", "update-rebuild"]) {
      assert.equal(await shown(page, id), false, id);
    }
    assert.equal(await page.textContent("#update-install-game"), "Instalar o jogo");
    await page.selectOption("#ui-lang", "en");
    assert.deepEqual(await sourceLines(page), ["The game's sources are not downloaded yet: Install the game downloads them."]);
    // It runs Home's install, which first asks for the disc image (dismissed here: nothing starts).
    const asked = answerDialogs(page, null);
    await page.click("#update-install-game");
    assert.ok(await eventually(() => asked.length === 1), "the disc image is asked for");
    assert.equal(await shown(page, "home-install"), true, "on Home, at the install card");
    assert.ok(await eventually(async () => (await page.textContent("#message")) ===
      "First choose your Ember Crown disc image (.iso, the US version BLUS47001)."));
    assert.equal(await shown(page, "home-update-notice"), false, "nothing to say on Home");
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await server.stop();
  }
});

test("the sources box: up to date, behind, dirty, pulled, rebuild needed, ahead, no upstream, unreachable", { skip: worldSkip }, async () => {
  feed.clear();
  feed.route("/releases/download/updater/latest.json", { body: manifest() });
  const server = await serve();
  const { page, problems } = await openUpdates(server);
  const head = git(["log", "-1", "--format=%h %s"]).split(" ");
  const lines = await sourceLines(page);
  assert.match(lines[0], new RegExp(`^main at ${head[0]}: Stand-in port \\(.+ 20\\d\\d, .+\\)$`));
  assert.deepEqual(lines.slice(1), ["Up to date with origin/main."]);
  const newer = "Launcher 1.5.0 is out (you have 1.4.0). This is a development build: update it with git.";
  assert.equal(await appText(page), newer);

  // A new commit on the remote: behind, with the button here and the note on Home.
  const { builtAt } = await server.call("check_updates", { online: false });
  assert.ok(builtAt > 0);
  pushRemoteCommit(builtAt + 1);
  await checkAgain(page);
  assert.deepEqual((await sourceLines(page)).slice(1), ["1 new commit(s) on origin/main."]);
  assert.equal(await shown(page, "update-pull"), true);
  assert.equal(await shown(page, "update-rebuild"), false);
  await page.click(".nav [data-go='home']");
  assert.equal(await page.textContent("#home-update-text"), `1 new commit(s) on origin/main. ${newer}`);
  await page.click("#home-update-tab");
  assert.ok(await eventually(() => shown(page, "update-sources")), "the notice's button opens the tab");

  // A changed tracked file: new sources only by hand.
  const readme = path.join(checkout, "README.md");
  const original = await readFile(readme, "utf8");
  await writeFile(readme, `${original}local note\n`);
  await checkAgain(page);
  assert.deepEqual((await sourceLines(page)).slice(1),
    ["1 new commit(s) on origin/main.", "1 changed file(s) in the checkout: get the new sources by hand."]);
  assert.equal(await shown(page, "update-pull"), false);
  await writeFile(readme, original);
  await checkAgain(page);

  // "Get the new sources" runs the pull in the install tab; then the sources are newer than the build.
  // Everything the rebuild card's progress line shows meanwhile is recorded.
  await page.evaluate(() => {
    window.pullShown = [];
    const live = document.querySelector("#inst-run-live");
    new MutationObserver(() => {
      const bar = live.querySelector(".bar");
      window.pullShown.push([live.querySelector(".progress-text").textContent, bar.hidden, bar.classList.contains("indeterminate")]);
    }).observe(live, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.click("#update-pull");
  assert.ok(await eventually(() => page.isVisible("[data-slot='install']")), "the install tab shows the pull");
  assert.ok(await eventually(async () => git(["rev-list", "--count", "HEAD..@{u}"]) === "0", 20000), "pulled");
  await page.waitForSelector("#inst-run-message:not([hidden])");
  assert.equal(await page.textContent("#inst-run-message"), "Sources updated. Rebuild to play them.");
  // The card that runs came into view, and a pull, which has no steps, showed no percentage: a
  // sweeping bar while it ran, nothing once it ended.
  const box = await page.$eval("#inst-run", (card) => {
    const { top, bottom } = card.getBoundingClientRect();
    return { top, bottom, height: innerHeight };
  });
  assert.ok(box.top >= 0 && box.top < box.height / 2, `the rebuild card is in view: ${JSON.stringify(box)}`);
  assert.ok(await page.$eval("#inst-run-message", (m) => m.getBoundingClientRect().bottom <= innerHeight), "its message shows");
  const seen = await page.evaluate(() => window.pullShown);
  assert.ok(seen.some(([line, hidden, sweeping]) => line === "Getting the new sources…" && !hidden && sweeping), JSON.stringify(seen));
  assert.ok(!seen.some(([line]) => line.includes("%")), JSON.stringify(seen));
  assert.deepEqual(seen.at(-1), ["", true, false]);
  assert.equal(await page.$$eval("#inst-run-live ul.steps li", (items) => items.length), 0);
  await page.click(".tabs [data-go-tab='updates']");
  assert.ok(await eventually(async () => (await sourceLines(page)).some((l) => l.startsWith("The sources changed")), 20000),
    (await sourceLines(page)).join(" | "));
  const after = await sourceLines(page);
  assert.match(after[0], /^main at [0-9a-f]+: Fix the fire shader \(/);
  assert.equal(after[1], "Up to date with origin/main.", "the offline check after the pull keeps the fetched state");
  assert.match(after[2], /^The sources changed after the builds were made \(built .+, sources .+\): rebuild\.$/);
  assert.equal(await appText(page), newer, "the offline check after the pull keeps the release the online one found");
  assert.equal(await shown(page, "update-pull"), false);
  assert.equal(await shown(page, "update-rebuild"), true);
  assert.equal(await page.isDisabled("#update-rebuild"), false);
  await page.click(".nav [data-go='home']");
  assert.equal(await page.textContent("#home-update-text"), `The sources are newer than the builds: rebuild. ${newer}`);
  assert.equal(await shown(page, "home-update-rebuild"), true);

  // "Rebuild the game" runs the install tab's rebuild (which asks first: no step is ticked).
  await until(() => Date.now() / 1000 > builtAt + 2.2, "a build time after the new commit's");
  await page.click(".nav [data-go='advanced']");
  await page.click(".tabs [data-go-tab='updates']");
  const asked = answerDialogs(page, "");
  await page.click("#update-rebuild");
  assert.ok(await eventually(() => asked.length === 1));
  assert.equal(asked[0][0], "confirm");
  await until(async () => {
    const status = await server.call("get_status");
    return !status.rebuildRunning && (await server.call("check_updates", { online: false })).builtAt > builtAt + 1;
  }, "the rebuild", 30000);
  await page.click(".tabs [data-go-tab='updates']");
  assert.ok(await eventually(async () => !(await sourceLines(page)).some((l) => l.startsWith("The sources changed")), 10000),
    (await sourceLines(page)).join(" | "));
  assert.equal(await shown(page, "update-rebuild"), false);

  // A local commit (outside the port's sources): ahead.
  await writeFile(path.join(checkout, "NOTES.md"), "mine\n");
  git(["add", "NOTES.md"]);
  git(["-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "Local note"]);
  await checkAgain(page);
  assert.ok((await sourceLines(page)).includes("1 local commit(s) not on the remote."), (await sourceLines(page)).join(" | "));

  // No upstream, then an upstream on a remote that does not answer.
  git(["branch", "--unset-upstream"]);
  await checkAgain(page);
  assert.deepEqual((await sourceLines(page)).slice(1, 2), ["This branch follows no remote branch."]);
  git(["branch", "--set-upstream-to=origin/main"]);
  const url = git(["remote", "get-url", "origin"]);
  git(["remote", "set-url", "origin", path.join(world.dir, "gone.git")]);
  await checkAgain(page);
  const unreachable = await sourceLines(page);
  assert.match(unreachable[1], /^Could not reach the remote: fatal: .*gone\.git.* does not appear to be a git repository$/,
    unreachable.join(" | "));
  assert.ok(!unreachable.includes("Up to date with origin/main."), "a failed fetch is no news");
  git(["remote", "set-url", "origin", url]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the launcher box: a feed that does not answer, no release yet, and a newer release on a development build", { skip: worldSkip }, async () => {
  // Nothing listens on the feed's address.
  const closed = createHttpServer();
  await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
  const gone = `http://127.0.0.1:${closed.address().port}/`;
  await new Promise((resolve) => closed.close(resolve));
  let server = await serve({ EC_UPDATE_BASE: gone });
  let { page, problems } = await openUpdates(server);
  assert.match(await appText(page),
    /^Launcher 1\.4\.0 \(could not check for a new version: curl: \(7\) Failed to connect to 127\.0\.0\.1 port \d+.*\)\.$/);
  assert.equal(await shown(page, "update-install"), false);
  await page.click(".nav [data-go='home']");
  assert.equal(await shown(page, "home-update-notice"), false, "a failed check is no warning");
  await page.close();
  await server.stop();

  feed.clear();
  server = await serve();
  ({ page, problems } = await openUpdates(server));
  assert.equal(await appText(page),
    "Launcher 1.4.0 (could not check for a new version: no release with an update manifest (latest.json) yet).");

  const notes = `${"Fire and ash. ".repeat(142)}END`.slice(0, 2000);
  feed.route("/releases/latest/download/latest.json",
    { body: manifest({ notes, url: `${feed.httpsBase}pkg.tar.gz`, signature: "x" }), delayMs: 1500 });
  await page.click("#update-check");
  assert.equal(await page.textContent("#update-check"), "Checking…");
  assert.equal(await page.isDisabled("#update-check"), true);
  await page.waitForSelector("#update-check:not(:disabled)", { timeout: 20000 });
  assert.equal(await page.textContent("#update-check"), "Check again");
  assert.equal(await appText(page), "Launcher 1.5.0 is out (you have 1.4.0). This is a development build: update it with git.");
  const shownNotes = await page.textContent("#update-notes");
  assert.equal(Array.from(shownNotes).length, 1501);
  assert.equal(shownNotes, `${notes.slice(0, 1500)}…`);
  assert.equal(await shown(page, "update-install"), false, "a development build does not install");
  assert.equal(await shown(page, "update-open"), true);
  // The release page of a feed elsewhere than the project's is no link the app opens: the tab says so.
  await page.click("#update-open");
  assert.ok(await eventually(() => shown(page, "update-message")));
  assert.equal(await page.textContent("#update-message"), `${feed.httpBase}releases/tag/v1.5.0: not a link this app opens`);
  assert.deepEqual(await standinCalls(world, "xdg-open"), []);

  await page.click(".nav [data-go='home']");
  assert.match(await page.textContent("#home-update-text"), /^Launcher 1\.5\.0 is out \(you have 1\.4\.0\)\. This is a development build/);
  assert.equal(await shown(page, "home-update-open"), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test("from an app bundle: blocked while the game runs, a bad signature, then the install with progress and the restart", { skip: worldSkip }, async () => {
  const keys = path.join(world.dir, "keys");
  await mkdir(keys, { recursive: true });
  const trusted = makeKey(keys, "trusted");
  const other = makeKey(keys, "other");
  const pkg = await makePackage(path.join(world.dir, "pkg"));
  const program = await installOldBundle();
  feed.clear();
  feed.route("/pkg/release.tar.gz", { file: pkg, chunk: 96 * 1024, everyMs: 60 });
  const publish = (key) => feed.route("/releases/download/updater/latest.json",
    { body: manifest({ url: `${feed.httpsBase}pkg/release.tar.gz`, signature: sign(key, pkg), notes: "Faster saves." }) });
  publish(other);

  const server = await serve({ EC_UPDATE_PUBKEY: trusted.base64, EC_STANDIN_GAME_SLEEP: "30" }, program);
  const { page, problems } = await openUpdates(server);
  assert.equal(await appText(page), "Launcher 1.5.0 is out (you have 1.4.0).");
  assert.equal(await page.textContent("#update-notes"), "Faster saves.");
  assert.equal(await shown(page, "update-install"), true);
  assert.equal(await shown(page, "update-open"), true);

  // While the game runs the button waits, and the box says why.
  await server.call("play", { diagnostic: false });
  await page.click(".nav [data-go='home']");
  assert.ok(await eventually(async () => (await page.textContent("#home-update-text")).endsWith("Close the game before updating the app.")));
  assert.equal(await page.isDisabled("#home-update-install"), true);
  await server.call("stop_game");
  assert.ok(await eventually(async () => !(await page.isDisabled("#home-update-install")), 15000));
  assert.equal(await page.textContent("#home-update-text"), "Launcher 1.5.0 is out (you have 1.4.0).");

  // Signed with another key: nothing is replaced and the box says what went wrong.
  await page.click(".nav [data-go='advanced']");
  await page.click(".tabs [data-go-tab='updates']");
  await page.click("#update-install");
  assert.ok(await eventually(async () => (await appText(page)).includes("The update did not install"), 20000), await appText(page));
  assert.match(await appText(page),
    /^Launcher 1\.5\.0 is out \(you have 1\.4\.0\)\. The update did not install: the update is signed with another key \([0-9A-F]+, not the launcher's [0-9A-F]+\)$/);
  const fresh = path.join(path.dirname(program), "../Resources/data.bin");
  assert.equal(existsSync(fresh), false, "the old bundle stays");

  // The right key: progress while it downloads, then "Restart to finish" here and on Home.
  publish(trusted);
  await page.evaluate(() => {
    window.__progress = [];
    const note = () => {
      const bar = document.getElementById("update-bar");
      const text = document.getElementById("update-progress-text").textContent;
      const last = window.__progress.at(-1);
      const seen = { text, now: bar.getAttribute("aria-valuenow"), indeterminate: bar.classList.contains("indeterminate"),
        home: document.getElementById("home-update-progress-text").textContent };
      if (!last || last.text !== seen.text) window.__progress.push(seen);
    };
    new MutationObserver(note).observe(document.getElementById("update-app"), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.click("#update-install");
  assert.ok(await eventually(async () => (await page.textContent("#update-progress-text")).startsWith("Downloading"), 20000));
  await page.screenshot({ path: path.join(artifacts, "page-updates-progress-en.png") });
  assert.ok(await eventually(async () => shown(page, "update-restart"), 60000), "installed");
  const seen = await page.evaluate(() => window.__progress);
  const texts = seen.map((s) => s.text).filter(Boolean);
  assert.equal(texts[0], "Getting launcher 1.5.0…");
  const downloads = seen.filter((s) => /^Downloading launcher 1\.5\.0: [\d.]+ (B|KB|MB) of [\d.]+ MB$/.test(s.text));
  assert.ok(downloads.length >= 3, texts.join(" | "));
  assert.ok(downloads.every((s) => !s.indeterminate && s.home === s.text), "the bar fills, on Home too");
  const fractions = downloads.map((s) => Number(s.now));
  assert.deepEqual(fractions, [...fractions].sort((a, b) => a - b), "the bar only grows");
  assert.ok(texts.includes("Installing launcher 1.5.0…"), texts.join(" | "));
  assert.equal(await appText(page), "Launcher 1.5.0 is installed. Restart the app to finish; it then offers to rebuild the game.");
  for (const id of ["update-install", "update-open", "update-progress"]) assert.equal(await shown(page, id), false, id);
  assert.equal(existsSync(fresh), true, "the bundle holds the new release");

  await page.click(".nav [data-go='home']");
  assert.equal(await page.textContent("#home-update-text"),
    "Launcher 1.5.0 is installed. Restart the app to finish; it then offers to rebuild the game.");
  assert.equal(await shown(page, "home-update-install"), false);
  await page.click("#home-update-restart");
  const url = await until(() => server.listening()[1], "the restarted launcher", 30000);
  assert.deepEqual(problems.filter((p) => !/EventSource|ERR_CONNECTION|Failed to fetch|net::/.test(p)), []);
  await page.close();

  // The new launcher tells that the game was built before the update.
  const next = await openUpdates({ url });
  assert.equal(await next.page.textContent("#update-app-after"),
    "The launcher was updated (1.4.0 to 1.5.0) after the game was built: rebuild the game so it is built the way this version builds it. Your settings and saves stay.");
  assert.equal(await shown(next.page, "update-rebuild-after"), true);
  await next.page.click(".nav [data-go='home']");
  assert.match(await next.page.textContent("#home-update-text"), /^The launcher was updated \(1\.4\.0 to 1\.5\.0\)/);
  assert.equal(await shown(next.page, "home-update-rebuild"), true);
  assert.deepEqual(next.problems, []);
  await next.page.close();
  await server.stop();
});

test("screenshots of the updates tab and Home's notice in both languages", { skip: worldSkip }, async () => {
  feed.clear();
  feed.route("/releases/download/updater/latest.json", { body: manifest({
    url: `${feed.httpsBase}pkg/release.tar.gz`, signature: "x",
    notes: "Fixes\n- The fire shader flickered on the second level.\n- Saves made during a cutscene load again.\n\nA long line of notes that runs on and on so that it has to wrap inside the notes box without making the page any wider than it is." }) });
  pushRemoteCommit(Math.floor(Date.now() / 1000) + 7);
  const server = await serve();
  for (const lang of ["pt-BR", "en"]) {
    const { page, problems } = await openUpdates(server, lang);
    const bottom = await page.$eval("[data-slot='updates']", (slot) => slot.getBoundingClientRect().bottom);
    await page.setViewportSize({ width: 1100, height: Math.ceil(bottom) + 40 });
    await page.screenshot({ path: path.join(artifacts, `page-updates-${lang}.png`) });
    const overflow = await page.$eval("[data-slot='updates']", (slot) => slot.scrollWidth > slot.clientWidth);
    assert.equal(overflow, false, `${lang}: nothing sticks out sideways`);
    await page.setViewportSize({ width: 1100, height: 420 });
    await page.click(".nav [data-go='home']");
    await page.screenshot({ path: path.join(artifacts, `page-updates-home-${lang}.png`) });
    assert.deepEqual(problems, []);
    await page.close();
  }
});
