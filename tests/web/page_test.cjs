// Plays the page in a real browser (browser.cjs), typing on the keyboard as
// a player would and reading the terminal's screen.
//
//   node page_test.cjs --site build-web/site --modules build-web/npm/node_modules
//                      [--screenshot web.png]
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test, before, after } = require("node:test");
const zlib = require("node:zlib");
const { serveSite, launchChromium, option } = require("./browser.cjs");

const site = option("site");
const screenshot = option("screenshot");

const TAUNT = "Щас как дам по морде!";
const TRUCE = "Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.";
const SITE_BUDGET = 250 * 1024;

let server;
let chromium;
let browser;

before(async () => {
  server = await serveSite(site);
  chromium = await launchChromium(option("modules"));
  browser = chromium.browser;
});

after(async () => {
  await chromium?.close();
  server?.stop();
});

// A fresh page with the site loaded, its script errors collected.
async function open() {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 620 });
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") page.problems.push(message.text());
  });
  page.on("requestfailed", (request) => page.problems.push("failed: " + request.url()));
  await page.goto(server.address, { waitUntil: "load" });
  return page;
}

// The terminal's screen, row by row, as the player sees it.
async function screen(page) {
  return page.$eval(".xterm-rows", (rows) => Array.from(rows.children, (row) => row.textContent
    .replace(/\u00a0/g, " ").trimEnd()).join("\n"));
}

// The screen once `count` of its lines start with `text` (trailing spaces
// are dropped, so a bare prompt shows as ">").
async function waitFor(page, text, count = 1) {
  const shown = (all) => all.split("\n").filter((line) => line.startsWith(text)).length >= count;
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (shown(await screen(page))) return screen(page);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`${JSON.stringify(text)} not shown ${count} times on:\n${await screen(page)}`);
}

async function status(page) {
  return page.$eval("#status", (element) => element.textContent);
}

test("the site stays within its budget and ships no source maps", () => {
  let compressed = 0;
  for (const name of fs.readdirSync(site)) {
    assert.ok(!name.endsWith(".map"), name);
    const bytes = fs.readFileSync(path.join(site, name));
    assert.ok(!bytes.includes("sourceMappingURL"), name);
    compressed += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  assert.ok(compressed <= SITE_BUDGET, `${compressed} bytes compressed`);
});

test("a game played by keyboard: Cyrillic both ways, the truce, the exit", async () => {
  const page = await open();
  const banner = await waitFor(page, "Купи слона!");
  assert.match(banner, /^"Tarvomex" \(by Gulvaran\)\nVersion 1\.0 - 2008, April 1\n/);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains(
    "xterm-helper-textarea")), true, "the terminal has the keyboard focus");

  await page.keyboard.type("привет");
  await page.keyboard.press("Enter");
  const echoed = await waitFor(page, ">", 2);
  assert.match(echoed, /Все говорят "привет", а ты (возьми и )?купи слона!/);

  await page.keyboard.type("не хочу слоны");
  for (const _ of "слоны") await page.keyboard.press("Backspace");
  await page.keyboard.type("слона");
  await page.keyboard.press("Enter");
  assert.match(await waitFor(page, ">", 3), /Все говорят "не хочу слона", а ты/);
  if (screenshot) await page.screenshot({ path: screenshot });

  await page.keyboard.type(TAUNT);
  await page.keyboard.press("Enter");
  await waitFor(page, TRUCE);
  assert.equal(await status(page), "", "waits for Enter after the truce");
  await page.keyboard.press("Enter");
  await waitFor(page, "[exit status 0] Press Enter to play again.");
  assert.equal(await status(page), "exit status 0");
  assert.equal(await page.$eval("#errors", (element) => element.hidden), true);

  await page.keyboard.press("Enter");
  await waitFor(page, "Купи слона!");
  assert.equal(await status(page), "", "a new game");
  assert.deepEqual(page.problems, []);
  await page.close();
});

// As on a terminal, the end of input lasts a moment: the turn is blank, and
// the line typed after it is consumed without being quoted.
test("Ctrl+D ends the input for a moment", async () => {
  const page = await open();
  await waitFor(page, ">");
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyD");
  await page.keyboard.up("Control");
  await waitFor(page, "Купи слона!", 2);
  await waitFor(page, ">", 2);
  await page.keyboard.type("привет");
  await page.keyboard.press("Enter");
  const shown = await waitFor(page, "Купи слона!", 3);
  assert.doesNotMatch(shown, /Все говорят/);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("a huge pasted line ends in the out-of-memory report on the page", async () => {
  const page = await open();
  await waitFor(page, ">");
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "m".repeat(24 << 20) + "\r");
    document.querySelector(".xterm-helper-textarea")
      .dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
  });
  await page.waitForFunction(() => document.getElementById("status").textContent !== "",
                             { timeout: 60000 });
  assert.equal(await status(page), "exit status 1");
  const report = await page.$eval("#error-text", (element) => element.textContent);
  assert.match(report, /^Exception EOutOfMemory in module tarvomex\.wasm at [0-9A-F]{8,}\.\r\nOut of memory\.\r\n\r\n$/);
  assert.equal(await page.$eval("#errors", (element) => element.hidden), false);
  assert.deepEqual(page.problems, []);
  await page.close();
});
