// Opens the development server's page in Debian's Chromium (started the way the browser tests
// start it) and runs probe.js in it: one line of JSON parameters on stdin, one line of JSON
// results on stdout. The first line out names the browser and gives, for each of `loads` loads
// of the page, the times from the load's start to the first command answered and to Home drawn
// with the status and its art (the page's "home-drawn" mark), in ms.
//
// Usage: node chromium_page.mjs <page address with token> <probe.js> [loads]
import { readFileSync } from "node:fs";
import readline from "node:readline";
import { launchBrowser } from "../../tests/e2e/page/harness.mjs";

const [url, probePath, loadCount = "1"] = process.argv.slice(2);
const probe = readFileSync(probePath, "utf8");
const say = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  page.on("pageerror", (error) => process.stderr.write(`page: ${error.message}\n`));
  const loads = [];
  for (let n = 0; n < Number(loadCount); n++) {
    await page.goto(url);
    const drawn = await page.waitForFunction(
      () => performance.getEntriesByName("home-drawn")[0]?.startTime, null, { timeout: 30000 });
    // The first command's answer: the end of the first /ipc/ request.
    const first = await page.evaluate(() =>
      Math.min(...performance.getEntriesByType("resource").filter((e) => e.name.includes("/ipc/")).map((e) => e.responseEnd)));
    loads.push({ drawn: await drawn.jsonValue(), first });
    await page.waitForSelector("body[data-ready='true']", { timeout: 15000 });
  }
  say({ browser: `Chromium ${browser.version()}`, loads });
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const params = JSON.parse(line);
    try {
      say(await page.evaluate(`(${probe})(${JSON.stringify(params)})`));
    } catch (error) {
      say({ failed: String(error && error.message ? error.message : error) });
    }
  }
} finally {
  await browser.close();
}
