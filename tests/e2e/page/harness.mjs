// Starts the development server on a temporary HOME and a headless Chromium for the page
// tests. The server's path comes from EC_DEVSERVER (else the dev build in the tree).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repo = fileURLToPath(new URL("../../../", import.meta.url));

export const devserverPath =
  process.env.EC_DEVSERVER || path.join(repo, "build/dev/ember-crown-devserver");
export const haveDevserver = existsSync(devserverPath);
export const skipReason = haveDevserver ? false : `no development server at ${devserverPath} (set EC_DEVSERVER)`;

const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

/** Runs the server with a fresh HOME; resolves once it has printed its address. */
export async function startDevserver(extraArgs = []) {
  const home = await mkdtemp(path.join(tmpdir(), "ec-page-"));
  const child = spawn(devserverPath, ["--port", "0", ...extraArgs], {
    env: { ...process.env, HOME: home, EC_NO_UPDATE_CHECK: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address within 15 s; stderr: ${stderr}`)), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/^listening (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}; stderr: ${stderr}`));
    });
  });
  const settingsPath = path.join(home, "Library/Application Support/ember-crown-recomp/launcher.json");
  return {
    url,
    home,
    settingsPath,
    async readSettings() {
      try {
        return JSON.parse(await readFile(settingsPath, "utf8"));
      } catch {
        return null;
      }
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      await rm(home, { recursive: true, force: true });
    },
  };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
}

/**
 * Collects console errors and uncaught page errors. A failed call to a command the back
 * end does not offer yet shows up as a failed /ipc/ request: that one is expected.
 */
export function watchConsole(page) {
  const problems = [];
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const where = message.location().url || "";
    const failedCall = /\/ipc\/[a-z_]+$/.test(where) && /status of 4\d\d/.test(message.text());
    if (!failedCall) problems.push(`${message.text()} (${where})`);
  });
  page.on("pageerror", (error) => problems.push(`uncaught: ${error.message}`));
  return problems;
}

// The policy the launcher window serves the page with: no inline script, no eval, no
// other origin. The documents get it here too, so a violation shows as a console error.
export const CSP = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";

export async function enforcePolicy(page) {
  await page.route("**/*", async (route) => {
    if (route.request().resourceType() !== "document") return route.continue();
    const response = await route.fetch();
    await route.fulfill({ response, headers: { ...response.headers(), "content-security-policy": CSP } });
  });
}

/** Opens the page under the content security policy and waits for its start-up sequence. */
export async function openPage(browser, server) {
  const page = await browser.newPage();
  const problems = watchConsole(page);
  await enforcePolicy(page);
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready='true']", { timeout: 15000 });
  return { page, problems };
}

/** Polls `probe` until it returns a truthy value or the time is up. */
export async function eventually(probe, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value || Date.now() > end) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
