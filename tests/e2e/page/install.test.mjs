// The install and rebuild tab in Chromium against the development server, in the stand-in world:
// the prerequisites card and its fixes, the port folder card, and a rebuild of chosen steps.
// Screenshots of the tab, in both languages, go to build/<preset>/artifacts/page/.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openPage, devserverPath, eventually } from "./harness.mjs";
import { makeWorld, startWorldServer, installByCommands, worldSkipReason } from "./world.mjs";
import { lookup } from "../../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../../launcher/ui/js/texts.js";

const pt = (key, vars) => lookup(TEXTS, "pt-BR", key, vars);
const artifacts = path.join(path.dirname(devserverPath), "artifacts", "page");
const cleanups = [];
let browser;

after(async () => {
  for (const fn of cleanups.reverse()) await fn();
  await browser?.close();
});

async function setUp({ installed = false } = {}) {
  browser ??= await launchBrowser();
  const world = await makeWorld();
  cleanups.push(() => world.remove());
  const server = await startWorldServer(world);
  cleanups.push(() => server.stop());
  if (installed) await installByCommands(server, world);
  const { page, problems } = await openPage(browser, server);
  await page.setViewportSize({ width: 1100, height: 740 });
  const dialogs = [];
  const plan = [];
  page.on("dialog", async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === "prompt") return dialog.accept(world.disc);
    return (plan.length ? plan.shift() : true) ? dialog.accept() : dialog.dismiss();
  });
  await page.click(".nav [data-go='advanced']");
  await page.click(".tabs [data-go-tab='install']");
  await page.waitForSelector("#inst-checks li");
  return { world, server, page, problems, dialogs, plan };
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());
const shown = (page, selector) => page.$eval(selector, (el) => !el.hidden && el.getClientRects().length > 0);
const checkNames = (page) => page.$$eval("#inst-checks li", (items) => items.map((li) => li.dataset.check));
const stepStates = (page) => page.$$eval("#inst-run-live ul.steps li", (items) =>
  Object.fromEntries(items.map((li) => [li.dataset.step, li.querySelector(".step-state").textContent])));
async function waitText(page, selector, expected, timeout = 60000) {
  await page.waitForFunction(([sel, want]) => {
    const el = document.querySelector(sel);
    return Boolean(el) && !el.hidden && el.textContent.trim() === want;
  }, [selector, expected], { timeout });
}

/** The whole tab, in Portuguese and in English (the window grown to the page's length). */
async function shoot(page, name) {
  await mkdir(artifacts, { recursive: true });
  const size = page.viewportSize();
  const take = async (lang) => {
    const height = await page.$eval("#main", (el) => el.scrollHeight);
    await page.setViewportSize({ width: size.width, height });
    await page.screenshot({ path: path.join(artifacts, `install-${name}-${lang}.png`) });
    await page.setViewportSize(size);
  };
  await take("pt-BR");
  await page.selectOption("#ui-lang", "en");
  await take("en");
  await page.selectOption("#ui-lang", "pt-BR");
}

test("what this computer needs: failures first, the build tools install with its output, the disc",
  { skip: worldSkipReason, timeout: 120000 }, async () => {
    const { page, problems, dialogs } = await setUp();
    assert.deepEqual(await checkNames(page), ["disc", "deps", "rebuild", "xcode-clt", "disk"]);
    assert.equal(await text(page, "#inst-prereq-pill"), "1 faltando");
    assert.equal(await text(page, "[data-check='deps'] .check-detail"),
      pt("prereq.msg.depsMissing", { missing: "python@3.12" }));
    assert.equal(await text(page, "[data-check='disc'] button"), "Montar a imagem do disco…");
    assert.equal(await text(page, "#inst-fix"), "Instalar as ferramentas de compilação");
    assert.match(await text(page, "[data-check='rebuild'] .check-path"), /ember-crown-recomp\/src$/);
    assert.equal(await page.$eval("#inst-prereqs", (el) => el.classList.contains("done")), false);
    await shoot(page, "fresh");

    await page.click("#inst-fix");
    await waitText(page, "#inst-message", pt("prereq.depsDone"), 60000);
    assert.equal(dialogs.at(-1).message, pt("prereq.askDeps", { list: "python@3.12" }));
    const output = await page.$eval("#inst-deps-output", (el) => el.textContent);
    assert.ok(output.startsWith("$ brew install python@3.12"), output);
    await page.waitForFunction(() => document.querySelector("[data-check='deps']")?.classList.contains("level-ok"));
    assert.equal(await text(page, "[data-check='deps'] .check-detail"), pt("prereq.msg.depsBrew"));
    assert.equal(await shown(page, "#inst-fix"), false, "nothing left for the fix button");

    await page.click("[data-check='disc'] button");
    await page.waitForFunction(() => document.querySelector("[data-check='disc']")?.classList.contains("level-ok"));
    assert.equal(await text(page, "#inst-prereq-pill"), "pronto, 1 aviso");
    assert.equal(await page.$eval("#inst-prereqs", (el) => el.classList.contains("done")), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

test("a check in progress says so on the card's header line and moves nothing below it",
  { skip: worldSkipReason, timeout: 60000 }, async () => {
    const { page, problems } = await setUp();
    // The check is held until the test lets it go, so "Checking…" is on screen for certain.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/ipc/check_prereqs", async (route) => {
      await held;
      await route.continue();
    });
    const tops = () => page.$$eval("#inst-checks, #inst-port, #inst-run-steps",
      (els) => els.map((el) => Math.round(el.getBoundingClientRect().top)));
    await page.waitForSelector("#inst-checking", { state: "hidden" });
    const before = await tops();
    await page.click("#inst-recheck");
    await page.waitForSelector("#inst-checking", { state: "visible" });
    assert.equal(await text(page, "#inst-checking"), pt("prereq.checking"));
    assert.deepEqual(await tops(), before, "the list, the port card and the steps stay where they were");
    const headTop = (sel) => page.$eval(sel, (el) => Math.round(el.getBoundingClientRect().top));
    assert.ok(Math.abs(await headTop("#inst-checking") - await headTop("#inst-prereqs h3")) < 12,
      "on the header's line");
    release();
    await page.waitForSelector("#inst-checking", { state: "hidden" });
    assert.deepEqual(await tops(), before);
    assert.deepEqual(problems, []);
    await page.close();
  });

test("the port folder card and a rebuild of chosen steps, with their states and durations",
  { skip: worldSkipReason, timeout: 180000 }, async () => {
    const { world, page, problems, dialogs, plan } = await setUp({ installed: true });
    const src = path.join(world.dataRoot, "src");
    assert.equal(await page.inputValue("#inst-port-dir"), "");
    assert.equal(await page.getAttribute("#inst-port-dir", "placeholder"), "Encontrada sozinha");
    assert.equal(await text(page, "#inst-port-folder"), `Encontrada: ${src}`);
    assert.equal(await text(page, "#inst-port-pill"), "pronta");
    assert.equal(await text(page, "#inst-port-rebuild"), pt("port.canRebuild"));
    await page.click("#inst-port-find");
    await waitText(page, "#inst-port-search", "nenhuma encontrada");

    // A folder typed in is stored and checked at once; emptied, the launcher finds its own again.
    await page.fill("#inst-port-dir", path.join(world.dir, "nowhere"));
    await page.press("#inst-port-dir", "Enter");
    await waitText(page, "#inst-port-pill", "não compilada");
    assert.equal((await world.readSettings()).portDir, path.join(world.dir, "nowhere"));
    assert.equal(await shown(page, "#inst-run-needrepo"), true);
    assert.equal(await page.$eval("#inst-run-start", (b) => b.disabled), true);
    await page.fill("#inst-port-dir", "");
    await page.press("#inst-port-dir", "Enter");
    await waitText(page, "#inst-port-pill", "pronta");
    assert.equal(await shown(page, "#inst-run-needrepo"), false);

    // Only lift and SPU, 250 jobs (clamped to 64).
    for (const id of ["setup", "stage", "decrypt", "analyse", "build"]) await page.uncheck(`#inst-run-steps input[value='${id}']`);
    await page.fill("#inst-run-jobs", "250");
    await page.press("#inst-run-jobs", "Tab");
    assert.equal(await page.inputValue("#inst-run-jobs"), "64");
    const record = path.join(world.dir, "record.txt");
    await world.setChildEnv({ EC_STANDIN_SLEEP: "1.5", EC_STANDIN_RECORD: record });
    const asked = dialogs.length;
    await page.click("#inst-run-start");
    await waitText(page, "#inst-run-message", pt("install.done"), 60000);
    assert.equal(dialogs.length, asked, "a chosen selection with everything in place asks nothing");
    const settings = await world.readSettings();
    assert.deepEqual([settings.rebuildSteps, settings.jobs], [["lift", "spu"], 64]);
    await page.waitForFunction(() => document.querySelector("#inst-run-live li[data-step='spu']")
      ?.classList.contains("step-done"));
    const states = await stepStates(page);
    assert.deepEqual(Object.keys(states), ["setup", "lift", "spu"]);
    assert.equal(states.setup, "pulada");
    assert.match(states.lift, /^concluída · 0:0[12]$/);
    assert.match(states.spu, /^concluída · 0:0[12]$/);
    assert.equal(await text(page, "#inst-run-live .progress-text"), "100%");
    const recorded = await readFile(record, "utf8");
    assert.match(recorded, /^rebuild\.sh lift spu$/m);
    assert.match(recorded, /^JOBS=64$/m);
    assert.match(await text(page, "#inst-run-log"), /^\$ cd .* && tools\/rebuild\.sh lift spu/);
    await shoot(page, "rebuilt");

    // Cancel stops it.
    await world.setChildEnv({ EC_STANDIN_SLEEP: "60" });
    await page.click("#inst-run-start");
    await page.waitForFunction(() => document.querySelector("#inst-run-live li[data-step='lift']")
      ?.classList.contains("step-running"), null, { timeout: 30000 });
    await page.click("#inst-run-cancel");
    await waitText(page, "#inst-run-message", "Cancelado.", 30000);
    // Stopped by the player: the step says so, neutrally (no error, no red).
    await page.waitForFunction(() => document.querySelector("#inst-run-live li[data-step='lift']")
      ?.classList.contains("step-cancelled"));
    assert.equal((await stepStates(page)).lift.split(" · ")[0], "cancelada");
    assert.notEqual(await page.$eval("#inst-run-live li[data-step='lift'] .step-state", (el) => getComputedStyle(el).color),
      await page.$eval("#inst-run-live", (live) => {
        const probe = document.createElement("span");
        probe.style.color = "var(--bad)";
        live.append(probe);
        const color = getComputedStyle(probe).color;
        probe.remove();
        return color;
      }), "not in the error colour");

    // Every step ticked is stored as the empty list, and starting asks first.
    for (const id of ["setup", "stage", "decrypt", "analyse", "build"]) await page.check(`#inst-run-steps input[value='${id}']`);
    plan.push(false);
    const before = dialogs.length;
    await page.click("#inst-run-start");
    assert.ok(await eventually(() => dialogs.length > before), "the run-every-step question");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(dialogs.at(-1).message, pt("run.askAll"));
    assert.equal(await text(page, "#inst-run-message"), "Cancelado.", "refused: nothing started");
    assert.deepEqual((await world.readSettings()).rebuildSteps, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
