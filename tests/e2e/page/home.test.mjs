// Home's one-button install in Chromium against the development server, in the stand-in world:
// from a fresh Mac to "Installed! Press Play.", then Play; a failing build and its retry; cancel.
// Screenshots of Home before, during and after the install, in both languages, go to
// build/<preset>/artifacts/page/.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openPage, devserverPath, eventually } from "./harness.mjs";
import { makeWorld, startWorldServer, worldSkipReason } from "./world.mjs";
import { lookup } from "../../../launcher/ui/js/i18n.js";
import { TEXTS } from "../../../launcher/ui/js/texts.js";

const pt = (key, vars) => lookup(TEXTS, "pt-BR", key, vars);
const artifacts = path.join(path.dirname(devserverPath), "artifacts", "page");
const VIEWPORT = { width: 1100, height: 740 };
const cleanups = [];
let browser;

after(async () => {
  for (const fn of cleanups.reverse()) await fn();
  await browser?.close();
});

/** A world, its server and a page on Home (viewport of the launcher window). */
async function setUp(serverEnv = {}) {
  browser ??= await launchBrowser();
  const world = await makeWorld();
  cleanups.push(() => world.remove());
  const server = await startWorldServer(world, serverEnv);
  cleanups.push(() => server.stop());
  const { page, problems } = await openPage(browser, server);
  await page.setViewportSize(VIEWPORT);
  return { world, server, page, problems, dialogs: answerDialogs(page, world) };
}

/** Answers the page's dialogs: a path prompt with the world's disc image, questions from `plan`. */
function answerDialogs(page, world) {
  const seen = [];
  const plan = [];
  page.on("dialog", async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === "prompt") return dialog.accept(world.disc);
    const yes = plan.length ? plan.shift() : true;
    return yes ? dialog.accept() : dialog.dismiss();
  });
  return { seen, plan };
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());
const shown = (page, selector) => page.$eval(selector, (el) => !el.hidden && el.getClientRects().length > 0);
async function waitText(page, selector, expected, timeout = 60000) {
  await page.waitForFunction(([sel, want]) => {
    const el = document.querySelector(sel);
    return Boolean(el) && !el.hidden && el.textContent.trim() === want;
  }, [selector, expected], { timeout });
}
const stepStates = (page, list) => page.$$eval(`${list} li`, (items) =>
  Object.fromEntries(items.map((li) => [li.dataset.step, li.querySelector(".step-state").textContent])));

/**
 * Home as a player sees it in the window, in Portuguese and in English, and the whole of it
 * (the window grown to the page's length) in Portuguese.
 */
async function shoot(page, name) {
  await mkdir(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `home-${name}-pt-BR.png`) });
  const height = await page.$eval("#main", (el) => el.scrollHeight);
  await page.setViewportSize({ width: VIEWPORT.width, height });
  await page.screenshot({ path: path.join(artifacts, `home-${name}-full-pt-BR.png`) });
  await page.setViewportSize(VIEWPORT);
  await page.selectOption("#ui-lang", "en");
  await page.screenshot({ path: path.join(artifacts, `home-${name}-en.png`) });
  await page.selectOption("#ui-lang", "pt-BR");
}

test("a fresh Mac: from the install card to \"Installed! Press Play.\", then Play and the game's end",
  { skip: worldSkipReason, timeout: 180000 }, async () => {
    const { world, server, page, problems, dialogs } = await setUp({ EC_STANDIN_GAME_SLEEP: "2" });
    await world.setChildEnv({ EC_STANDIN_SLEEP: "1.5", EC_STANDIN_LINES: "4" });

    assert.equal(await shown(page, "#home-install"), true, "the install card shows on a Mac without builds");
    assert.equal(await shown(page, "#home-blocker"), false, "and the blocker bar does not");
    assert.equal(await text(page, "#home-inst-start"), "Instalar o jogo");
    assert.equal(await text(page, "#home-inst-disc"), pt("inst.noDisc"));
    assert.equal(await page.$eval("#home-play", (b) => b.disabled), true);
    await shoot(page, "before");

    await page.click("#home-inst-start");
    await waitText(page, "#home-inst-stage", pt("inst.stage.analyse"));
    assert.deepEqual(dialogs.seen.map((d) => d.type), ["prompt", "confirm", "confirm"]);
    assert.equal(dialogs.seen[1].message, pt("inst.ask", { min: "30–60", gb: 6 }));
    assert.equal(dialogs.seen[2].message, pt("prereq.askDeps", { list: "python@3.12" }));
    assert.equal(await text(page, "#home-inst-pill"), "instalando");
    assert.equal(await text(page, "#home-inst-lead"), pt("inst.leadRunning"));
    assert.match(await text(page, "#home-inst-live .progress-text"), /^etapa 5 de 8 · \d+%$/);
    assert.equal(await shown(page, "#home-inst-cancel"), true);
    assert.equal(await shown(page, "#home-inst-start"), false);
    await shoot(page, "during");

    await waitText(page, "#message", "Instalado! Aperte Jogar.", 90000);
    assert.equal(await text(page, "#home-inst-pill"), "instalado");
    assert.equal(await text(page, "#home-inst-disc"), pt("inst.disc", { img: world.disc }));
    await page.waitForFunction(() => !document.querySelector("#home-play").disabled);
    assert.equal(await shown(page, "#home-blocker"), false);
    assert.equal(await shown(page, "#home-inst-live"), false, "done: the card says so, without the progress");
    assert.equal(await text(page, "#home-inst-lead"), pt("inst.leadDone"), "no \"It takes about 30–60 minutes\" after the run");
    assert.equal(await shown(page, "#home-inst-copy"), true);
    const settings = await world.readSettings();
    assert.equal(settings.discImage, world.disc, "the chosen image is remembered");
    await shoot(page, "after");

    // The same run in the install tab: its steps, its output, and the build tools' output.
    await page.click(".nav [data-go='advanced']");
    await page.waitForFunction(() => document.querySelector("#inst-run-log").textContent.includes("==> done"));
    assert.deepEqual(Object.values(await stepStates(page, "#inst-run-live")).map((s) => s.split(" · ")[0]),
      Array(8).fill("concluída"));
    assert.match(await text(page, "#inst-run-log"), /^\$ tools\/install\.sh {3}# in /);
    await page.waitForFunction(() => document.querySelector("#inst-deps-output").textContent.length > 0);
    const output = await page.$eval("#inst-deps-output", (el) => el.textContent);
    assert.ok(output.startsWith("$ brew install python@3.12"), output);
    assert.equal(await text(page, "#inst-run-message"), pt("install.done"));
    await page.click(".nav [data-go='home']");

    await page.click("#home-play");
    await page.waitForFunction(() => document.querySelector("#message").textContent.startsWith("Iniciando…"));
    const started = await text(page, "#message");
    assert.ok(started.startsWith(pt("home.started", { log: path.join(world.dataRoot, "last.log") })), started);
    assert.equal(await text(page, "#home-play"), "Parar");
    assert.equal(await shown(page, "#home-running"), true);
    await waitText(page, "#message", pt("home.exited", { code: 0 }), 20000);
    await waitText(page, "#home-play", "Jogar");
    assert.equal(await shown(page, "#home-running"), false);
    const gameLog = await readFile(path.join(world.dataRoot, "last.log"), "utf8");
    assert.match(gameLog, /stand-in game started/);
    assert.deepEqual(problems, []);
    await page.close();
    await server.stop();
  });

test("a failing build shows the step's error, and Try again continues where it stopped",
  { skip: worldSkipReason, timeout: 180000 }, async () => {
    const { world, page, problems, dialogs } = await setUp();
    await world.setChildEnv({ EC_STANDIN_FAIL_STEP: "lift", EC_STANDIN_FAIL_MESSAGE: "the lifter ran out of memory" });

    await page.click("#home-inst-start");
    await page.waitForSelector("#home-inst-error:not([hidden])", { timeout: 90000 });
    assert.equal(await text(page, "#home-inst-error strong"), "A instalação parou");
    assert.equal(await text(page, "#home-inst-error-text"), pt("inst.err.lift"));
    assert.equal(await text(page, "#home-inst-error-detail"), "the lifter ran out of memory");
    // The line over the bar says how the run ended, in the error colour; the lead no longer
    // promises the time an install takes.
    assert.equal(await text(page, "#home-inst-stage"), pt("inst.endFailed", { i: 6, n: 8, step: pt("step.lift") }));
    assert.equal(await page.$eval("#home-inst-stage", (el) => el.classList.contains("bad")), true);
    assert.equal(await text(page, "#home-inst-lead"), pt("inst.leadStopped"));
    assert.equal(await text(page, "#home-inst-pill"), pt("inst.pillFailed"));
    assert.equal(await text(page, "#home-inst-start"), "Tentar de novo");
    assert.equal(await shown(page, "#home-inst-report"), true);
    assert.equal(await shown(page, "#home-inst-copy"), true);
    const failedSteps = await stepStates(page, "#home-inst-steps");
    assert.equal(failedSteps.lift.split(" · ")[0], "erro");
    assert.equal(failedSteps.spu, "aguardando");
    await mkdir(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "home-failed-pt-BR.png") });

    await world.setChildEnv({});
    const asked = dialogs.seen.length;
    await page.click("#home-inst-start");
    await waitText(page, "#message", "Instalado! Aperte Jogar.", 90000);
    assert.equal(dialogs.seen.length, asked, "a second attempt asks nothing");
    assert.equal(await shown(page, "#home-inst-error"), false);
    await page.waitForFunction(() => document.querySelector("#inst-run-live li[data-step='build']")
      ?.classList.contains("step-done"));
    const states = await stepStates(page, "#inst-run-live");
    for (const id of ["sources", "setup", "stage", "decrypt"]) assert.equal(states[id], "pulada", id);
    for (const id of ["analyse", "lift", "spu", "build"]) assert.equal(states[id].split(" · ")[0], "concluída", id);
    const installLog = await readFile(path.join(world.dataRoot, "install.log"), "utf8");
    assert.doesNotMatch(installLog, /==> (sources|setup|stage|decrypt)\b/, "the retry did not redo the early steps");
    assert.deepEqual(problems, []);
    await page.close();
  });

test("cancel asks first, then stops the install and offers Try again",
  { skip: worldSkipReason, timeout: 180000 }, async () => {
    const { world, server, page, problems, dialogs } = await setUp();
    await world.setChildEnv({ EC_STANDIN_SLEEP: "60" });
    await page.click("#home-inst-start");
    await page.waitForFunction(() => !document.querySelector("#home-inst-cancel").hidden &&
      document.querySelector("#home-inst-pill").textContent === "instalando" &&
      document.querySelector("#home-inst-steps li.step-running"), null, { timeout: 60000 });

    dialogs.plan.push(false);
    const asked = dialogs.seen.length;
    await page.click("#home-inst-cancel");
    assert.ok(await eventually(() => dialogs.seen.length === asked + 1));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(dialogs.seen.at(-1).message, pt("inst.askCancel"));
    assert.equal((await server.call("get_status")).rebuildRunning, true, "Keep installing keeps it running");

    dialogs.plan.push(true);
    await page.click("#home-inst-cancel");
    await waitText(page, "#message", pt("inst.cancelled"), 30000);
    assert.equal((await server.call("get_status")).rebuildRunning, false);
    assert.equal(await text(page, "#home-inst-start"), "Tentar de novo");
    assert.equal(await shown(page, "#home-inst-live"), true, "the stopped run stays in view");
    assert.equal(await shown(page, "#home-inst-error"), false, "a cancel is no failure");
    // The line over the bar names the step it stopped at, neutrally: no "running" text, no red.
    const stopped = await page.$eval("#home-inst-steps li.step-cancelled", (li) => li.dataset.step);
    const steps = ["sources", "setup", "stage", "decrypt", "analyse", "lift", "spu", "build"];
    assert.equal(await text(page, "#home-inst-stage"),
      pt("inst.endCancelled", { i: steps.indexOf(stopped) + 1, n: 8, step: pt(`step.${stopped}`) }));
    assert.equal(await page.$eval("#home-inst-stage", (el) => el.classList.contains("bad")), false);
    assert.equal(await page.$$eval("#home-inst-steps li.step-error", (list) => list.length), 0, "no step in error");
    assert.equal(await text(page, "#home-inst-lead"), pt("inst.leadStopped"));
    assert.equal(await shown(page, "#home-install"), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
