// The stand-in world for the page's flows: a HOME, a stand-in Mac (EC_HOST_ROOT) with Homebrew
// missing one package, the stand-in port repository (EC_SOURCES_URL) and a disc image, made by
// build/dev/ec-demo-world; and the development server started in it.
//
// The build children are started through the stand-in Mac's /usr/bin/nice. makeWorld puts a
// wrapper there that reads WORLD/child.env first, so a test can tell the stand-in scripts to
// fail a step or go slowly (EC_STANDIN_FAIL_STEP, EC_STANDIN_SLEEP, ...) between two runs.
import { spawn, execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile, readFile, unlink } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { devserverPath } from "./harness.mjs";

export const demoWorldPath = process.env.EC_DEMO_WORLD || path.join(path.dirname(devserverPath), "ec-demo-world");
export const worldSkipReason = existsSync(devserverPath) && existsSync(demoWorldPath)
  ? false
  : `needs ${devserverPath} and ${demoWorldPath} (build ember-crown-devserver and ec-demo-world)`;

const EXPORTED = ["HOME", "EC_HOST_ROOT", "PATH", "EC_SOURCES_URL", "EC_DEMO_DISC"];

/** Reads the shell `export` lines the way a shell does, and returns the values. */
function readExports(text) {
  const out = execFileSync("bash", ["-c",
    `eval "$(cat)"; for v in ${EXPORTED.join(" ")}; do printf '%s\\0' "\${!v}"; done`], { input: text });
  const values = out.toString("utf8").split("\0");
  return Object.fromEntries(EXPORTED.map((name, i) => [name, values[i]]));
}

export async function makeWorld() {
  const dir = await mkdtemp(path.join(tmpdir(), "ec-world-"));
  const env = readExports(execFileSync(demoWorldPath, [dir], { encoding: "utf8" }));
  const childEnv = path.join(dir, "child.env");
  const nice = path.join(env.EC_HOST_ROOT, "usr/bin/nice");
  await unlink(nice);
  await writeFile(nice, `#!/bin/sh\nif [ -f '${childEnv}' ]; then set -a; . '${childEnv}'; set +a; fi\nexec /usr/bin/nice "$@"\n`,
    { mode: 0o755 });
  const dataRoot = path.join(env.HOME, "Library/Application Support/ember-crown-recomp");
  return {
    dir,
    env,
    disc: env.EC_DEMO_DISC,
    dataRoot,
    settingsPath: path.join(dataRoot, "launcher.json"),
    /** Variables the next build children get (none: remove them). */
    async setChildEnv(vars = {}) {
      const lines = Object.entries(vars).map(([k, v]) => `${k}='${String(v).replaceAll("'", "'\\''")}'`);
      await writeFile(childEnv, `${lines.join("\n")}\n`);
    },
    async readSettings() {
      try {
        return JSON.parse(await readFile(path.join(dataRoot, "launcher.json"), "utf8"));
      } catch {
        return null;
      }
    },
    async remove() {
      try {
        execFileSync("chmod", ["-R", "u+w", dir]);
      } catch {
        // a folder that went already
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** Polls `probe` until it gives a truthy value; throws after `timeoutMs`. */
export async function until(probe, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Installs the game through the commands alone (the disc, the build tools, the install job). */
export async function installByCommands(server, world) {
  await server.call("mount_image", { path: world.disc });
  await server.call("install_deps");
  await until(async () => (await server.call("check_prereqs")).deps, "the build tools");
  await server.call("start_install");
  await until(async () => {
    const status = await server.call("get_status");
    return !status.rebuildRunning && status.builds && status.builds.ok;
  }, "the install");
}

/**
 * Starts a development server. `program` is the executable (default the dev build's; a copy in a
 * stand-in app bundle, say), `env` is added to the environment (EC_NO_UPDATE_CHECK is "1" unless
 * given).
 */
export async function startServer({ env = {}, program = devserverPath } = {}) {
  const child = spawn(program, ["--port", "0"], {
    env: { ...process.env, EC_NO_UPDATE_CHECK: "1", ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => {
    stdout += chunk;
  });
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const listening = () => [...stdout.matchAll(/^listening (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/gm)].map((m) => m[1]);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const url = await Promise.race([
    until(() => listening()[0], "the server's address", 15000),
    exited.then((code) => {
      throw new Error(`server exited with ${code}; stderr: ${stderr}`);
    }),
  ]);
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get("token");
  const post = (route, body) => fetch(`${origin}${route}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-EC-Token": token },
    body: JSON.stringify(body),
  });
  return {
    url,
    /** The addresses printed so far: a restart in place prints a second one. */
    listening,
    /** Calls a command as the page would (for setting up and checking from outside). */
    async call(cmd, args = {}) {
      const response = await post(`/ipc/${cmd}`, args);
      const body = await response.json();
      if (!response.ok) throw new Error(`${cmd}: ${body.error}`);
      return body;
    },
    /** Emits an event through /dev/emit. */
    async emit(name, payload, count = 1) {
      const response = await post("/dev/emit", { name, payload, count });
      if (!response.ok) throw new Error(`/dev/emit: ${response.status}`);
    },
    get stderr() {
      return stderr;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

/** The development server in the world; `env` adds variables (for the stand-in game, say). */
export function startWorldServer(world, env = {}) {
  return startServer({ env: { ...world.env, ...env } });
}
