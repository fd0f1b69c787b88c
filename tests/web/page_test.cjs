// Plays the one-file page in a real browser (browser.cjs) as its players do:
// by keyboard, by a phone's touch and on-screen keyboard, with a screen
// reader's view of it, opened from disk and offline.
//
//   node page_test.cjs --site build-web/site --modules build-web/npm/node_modules
//                      [--screenshot web.png]
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { test, before, after } = require("node:test");
const url = require("node:url");
const zlib = require("node:zlib");
const { serveSite, launchChromium, option } = require("./browser.cjs");

const site = option("site");
const screenshot = option("screenshot");
const pageFile = path.join(site, "index.html");

const TAUNT = "Щас как дам по морде!";
const TRUCE = "Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.";
const BUDGET = 24 * 1024; // gzip-compressed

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

// A fresh page, its script errors and failed requests collected, once the
// program waits for the first line and the field has the focus.
async function open(address = server.address, viewport = { width: 900, height: 620 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") page.problems.push(message.text());
  });
  page.on("requestfailed", (request) => page.problems.push("failed: " + request.url()));
  await page.goto(address, { waitUntil: "load" });
  await waitForPrompts(page, 1);
  await waitUntil(page, "the field's focus", () => document.activeElement?.id === "line");
  return page;
}

async function finish(page) {
  assert.deepEqual(page.problems, []);
  await page.close();
}

// The transcript's lines as shown.
function transcript(page) {
  return page.$eval("#transcript", (log) => Array.from(log.children, (line) => line.textContent));
}

async function waitUntil(page, what, condition, ...args) {
  try {
    await page.waitForFunction(condition, { timeout: 20000, polling: 20 }, ...args);
  } catch {
    assert.fail(`${what} did not happen; the transcript:\n${(await transcript(page)).join("\n")}`);
  }
}

// Until the program has asked for `count` lines in all (the prompt is shown
// before the field, and asked-for lines appear in the transcript after it).
function waitForPrompts(page, count) {
  return waitUntil(page, `prompt ${count}`, (wanted) => {
    const asked = Array.from(document.querySelectorAll("#transcript div"))
      .filter((line) => line.textContent.startsWith("> ")).length;
    return asked + (document.getElementById("prompt").textContent === "> " ? 1 : 0) >= wanted;
  }, count);
}

function waitForLine(page, text) {
  return waitUntil(page, JSON.stringify(text), (wanted) =>
    Array.from(document.querySelectorAll("#transcript div")).some((line) => line.textContent === wanted), text);
}

// What the program quoted back in its last echo.
async function lastQuote(page) {
  const lines = await transcript(page);
  const echoes = lines.map((line) => /^Все говорят "(.*)", а ты (?:возьми и )?купи слона!$/.exec(line))
    .filter(Boolean);
  return echoes.length ? echoes[echoes.length - 1][1] : undefined;
}

// Enters the field's line and returns what the program quoted back, which
// must also be what the transcript shows after the prompt.
async function enterAndQuote(page) {
  const asked = await page.$$eval("#transcript div", (lines) =>
    lines.filter((line) => line.textContent.startsWith("> ")).length);
  await page.keyboard.press("Enter");
  await waitForPrompts(page, asked + 2);
  const lines = await transcript(page);
  const echo = lines.filter((line) => line.startsWith("> ")).pop();
  const quote = await lastQuote(page);
  assert.equal(echo, "> " + quote, "the transcript shows what the program received");
  return quote;
}

async function field(page) {
  return page.$eval("#line", (input) => ({ value: input.value, focused: document.activeElement === input }));
}

function press(page, key, modifier) {
  return (async () => {
    if (modifier) await page.keyboard.down(modifier);
    await page.keyboard.press(key);
    if (modifier) await page.keyboard.up(modifier);
  })();
}

function pasteEvent(page, text) {
  return page.$eval("#line", (input, pasted) => {
    const data = new DataTransfer();
    data.setData("text/plain", pasted);
    input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

test("the site is one file within its budget, listed in SHA256SUMS, fetching nothing", () => {
  assert.deepEqual(fs.readdirSync(site).sort(), ["SHA256SUMS", "index.html"]);
  const bytes = fs.readFileSync(pageFile);
  const compressed = zlib.gzipSync(bytes, { level: 9 }).length;
  assert.ok(compressed <= BUDGET, `${compressed} bytes gzip-compressed, budget ${BUDGET}`);
  const html = bytes.toString();
  assert.ok(!html.includes("sourceMappingURL"));
  assert.doesNotMatch(html, /<(script|link|img)[^>]*\s(src|href)="(?!data:)/);
  const sum = crypto.createHash("sha256").update(bytes).digest("hex");
  assert.equal(fs.readFileSync(path.join(site, "SHA256SUMS"), "utf8"), `${sum}  index.html\n`);
});

test("a game played by keyboard: Cyrillic both ways, the truce, the exit, a new game below", async () => {
  const page = await open();
  const banner = await transcript(page);
  assert.deepEqual(banner.slice(0, 7), ['"Tarvomex" (by Gulvaran)', "Version 1.0 - 2008, April 1",
                                        "", "", "", "Купи слона!", " "]);

  await page.keyboard.type("привет");
  assert.equal(await enterAndQuote(page), "привет");
  await page.keyboard.type("не хочу слоны");
  for (const _ of "слоны") await page.keyboard.press("Backspace");
  await page.keyboard.type("слона");
  assert.equal(await enterAndQuote(page), "не хочу слона");
  if (screenshot) await page.screenshot({ path: screenshot });

  await page.keyboard.type(TAUNT);
  await page.keyboard.press("Enter");
  await waitForLine(page, TRUCE);
  assert.equal(await page.$eval("#status", (status) => status.textContent), "",
               "waits for Enter after the truce");
  await page.keyboard.press("Enter");
  await waitUntil(page, "the exit status", () => document.getElementById("status").textContent.includes("код выхода 0"));
  assert.equal(await page.$eval("#errors", (errors) => errors.hidden), true);

  await page.keyboard.press("Enter");
  await waitUntil(page, "a second banner", () => Array.from(document.querySelectorAll("#transcript div"))
    .filter((line) => line.textContent === "Купи слона!").length === 2);
  assert.equal((await transcript(page)).indexOf(TRUCE) < (await transcript(page)).lastIndexOf("Купи слона!"), true);
  await waitForPrompts(page, 4);
  assert.equal(await page.$eval("#status", (status) => status.textContent), "", "a new game");
  await page.keyboard.press("Tab");
  assert.equal((await field(page)).focused, false, "Tab leaves the field");
  await finish(page);
});

// Each case edits the line with the browser's own keys; what the program
// receives is exactly what the field showed.
test("editing keys change the line as a text field does and add nothing to it", async () => {
  const page = await open();
  await browser.defaultBrowserContext().overridePermissions(
    server.address, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
  const type = (text) => page.keyboard.type(text);
  const cases = [
    ["arrows", async () => { await type("abc"); await press(page, "ArrowLeft"); await type("X"); }, "abXc"],
    ["Home and End", async () => { await type("bc"); await press(page, "Home"); await type("a");
      await press(page, "End"); await type("d"); }, "abcd"],
    ["Delete", async () => { await type("xabc"); await press(page, "Home"); await press(page, "Delete"); }, "abc"],
    ["a selection replaced by typing", async () => { await type("hello");
      await press(page, "ArrowLeft", "Shift"); await press(page, "ArrowLeft", "Shift"); await type("p!"); }, "help!"],
    ["keys that edit nothing", async () => { await type("ab"); for (const key of ["ArrowUp", "ArrowDown",
      "PageUp", "Insert", "F2", "Escape"]) await press(page, key); await type("c"); }, "abc"],
    ["Ctrl+V", async () => { await page.evaluate(() => navigator.clipboard.writeText("слон"));
      await type("мой "); await press(page, "KeyV", "Control"); await type("!"); }, "мой слон!"],
    ["Ctrl+Z undoes the last key", async () => { await type("да"); await press(page, "KeyZ", "Control");
      await type("ом"); }, "дом"],
  ];
  for (const [name, edit, line] of cases) {
    await edit();
    assert.equal((await field(page)).value, line, name);
    assert.equal(await enterAndQuote(page), line, name);
  }
  await type("и\u0306 Е\u0308 €");
  assert.equal(await enterAndQuote(page), "й Ё ?", "decomposed letters are one, the rest '?'");
  await finish(page);
});

test("a paste of several lines gives the program one line each; the unfinished piece stays", async () => {
  const page = await open();
  await page.keyboard.type("раз ");
  await pasteEvent(page, "два\nтри\r\nчеты");
  assert.equal((await field(page)).value, "четы");
  await waitForPrompts(page, 3);
  await page.keyboard.type("ре");
  assert.equal(await enterAndQuote(page), "четыре");
  const echoes = (await transcript(page)).filter((line) => line.startsWith("> "));
  assert.deepEqual(echoes, ["> раз два", "> три", "> четыре"], "each after the prompt that took it");
  await finish(page);
});

test("a control character in a paste is shown as text and changes nothing else", async () => {
  const page = await open();
  const before = await page.evaluate(() => ({ title: document.title, elements: document.querySelectorAll("*").length }));
  await pasteEvent(page, "a\u009bb\u0001c\u001b[2Jd\n");
  await waitForPrompts(page, 2);
  assert.equal(await lastQuote(page), "a?b\u2401c\u241b[2Jd");
  const lines = await transcript(page);
  assert.equal(lines[0], '"Tarvomex" (by Gulvaran)', "the banner is still there");
  const afterwards = await page.evaluate(() => ({ title: document.title, elements: document.querySelectorAll("*").length }));
  assert.equal(afterwards.title, before.title);
  assert.equal(afterwards.elements, before.elements + 5,
               "the echo with its words, the reply and two space lines, nothing else");
  await finish(page);
});

test("lines left over from a paste longer than the game are dropped at its end", async () => {
  const page = await open();
  await pasteEvent(page, Array.from({ length: 30 }, (_, index) => `строка ${index + 1}`).join("\n") + "\n");
  await waitUntil(page, "the exit status", () => document.getElementById("status").textContent.includes("код выхода 0"));
  const lines = await transcript(page);
  assert.equal(lines.filter((line) => line.startsWith("> ")).length, 21);
  assert.ok(lines.includes("строка 22"), "the 22nd line is the Enter that ends the game");
  assert.equal(lines.filter((line) => line === "Купи слона!").length, 1, "no new game from the rest");
  await finish(page);
});

// As on a terminal, the end of input lasts a moment: the turn is blank, and
// the line typed after it is consumed without being quoted.
test("Ctrl+D in an empty field ends the input for a moment", async () => {
  const page = await open();
  await press(page, "KeyD", "Control");
  await waitForPrompts(page, 2);
  await page.keyboard.type("привет");
  await page.keyboard.press("Enter");
  await waitForPrompts(page, 3);
  const lines = await transcript(page);
  assert.equal(lines.filter((line) => line === "Купи слона!").length, 3);
  assert.equal(await lastQuote(page), undefined);
  await finish(page);
});

test("a phone: a tap focuses the field, an on-screen keyboard's text arrives exactly", async () => {
  const page = await open(server.address, { width: 375, height: 667, isMobile: true, hasTouch: true,
                                            deviceScaleFactor: 2 });
  await page.evaluate(() => document.activeElement.blur());
  await page.tap("#line");
  assert.equal((await field(page)).focused, true);
  const keyboard = await page.createCDPSession();
  const compose = async (word) => {
    for (let length = 1; length <= word.length; ++length)
      await keyboard.send("Input.imeSetComposition", { text: word.slice(0, length),
                                                       selectionStart: length, selectionEnd: length });
    await keyboard.send("Input.insertText", { text: word });
  };
  await compose("привет");
  await page.keyboard.press("Backspace");
  await keyboard.send("Input.imeSetComposition", { text: "ик", selectionStart: 2, selectionEnd: 2 });
  await keyboard.send("Input.insertText", { text: "ик" });
  await keyboard.send("Input.insertText", { text: " слон" });
  assert.equal(await enterAndQuote(page), "привеик слон");

  const sentence = "Я не хочу покупать никакого слона, потому что мне его негде держать";
  await keyboard.send("Input.insertText", { text: sentence });
  for (const _ of "держать") await page.keyboard.press("ArrowLeft");
  await compose("кормить и ");
  const shown = (await field(page)).value;
  assert.equal(shown, sentence.replace("держать", "кормить и держать"));
  assert.equal(await enterAndQuote(page), shown);

  const layout = await page.evaluate(() => {
    const box = document.getElementById("line").getBoundingClientRect();
    const viewport = window.visualViewport;
    return { scrollWidth: document.documentElement.scrollWidth, width: window.innerWidth,
             fieldVisible: box.top >= 0 && box.bottom <= viewport.height + 1 };
  });
  assert.ok(layout.scrollWidth <= layout.width, "nothing scrolls sideways");
  assert.ok(layout.fieldVisible, "the field is in view");
  await finish(page);
});

test("nothing scrolls sideways at 320 px, and resizing keeps a half-typed line whole", async () => {
  const page = await open(server.address, { width: 320, height: 560 });
  const long = "слон ".repeat(40) + "и ещё один";
  await page.keyboard.type(long.slice(0, 120));
  for (const width of [900, 320, 480]) {
    await page.setViewport({ width, height: 560 });
    assert.equal((await field(page)).value, long.slice(0, 120), `at ${width} px`);
  }
  await page.keyboard.type(long.slice(120));
  assert.equal(await enterAndQuote(page), long);
  await page.setViewport({ width: 320, height: 560 });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(wide <= 320, `${wide} px wide`);
  await finish(page);
});

test("a screen reader finds the dialogue in a log, the field by its name, the exit status", async () => {
  const page = await open();
  await page.keyboard.type("мой ответ");
  await enterAndQuote(page);
  await page.keyboard.type(TAUNT);
  await page.keyboard.press("Enter");
  await waitForLine(page, TRUCE);
  await page.keyboard.press("Enter");
  await waitUntil(page, "the exit status", () => document.getElementById("status").textContent !== "");
  const tree = await page.accessibility.snapshot();
  const nodes = [];
  const walk = (node) => { nodes.push(node); (node.children ?? []).forEach(walk); };
  walk(tree);
  const log = nodes.find((node) => node.role === "log");
  assert.equal(log?.name, "Диалог");
  const logText = [];
  const collect = (node) => { if (node.role === "StaticText") logText.push(node.name); (node.children ?? []).forEach(collect); };
  collect(log);
  const text = logText.join("\n");
  for (const line of ['"Tarvomex" (by Gulvaran)', "Купи слона!", 'Все говорят "мой ответ"', TRUCE])
    assert.ok(text.includes(line), `the log holds ${line}`);
  assert.ok(!logText.includes("мой ответ"), "the player's own line is not read back");
  assert.ok(nodes.some((node) => node.role === "textbox" && node.name === "Ваш ответ"));
  const exitStatus = nodes.find((node) => node.role === "status");
  assert.match(JSON.stringify(exitStatus), /Игра окончена, код выхода 0/);
  assert.ok(nodes.some((node) => node.role === "heading" && /Tarvomex/.test(node.name)));
  await finish(page);
});

test("opened from disk it plays a whole game, and a new game needs no network", async () => {
  const page = await open(url.pathToFileURL(pageFile).href);
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await page.setOfflineMode(true);
  await page.keyboard.type("с диска");
  assert.equal(await enterAndQuote(page), "с диска");
  await page.keyboard.type(TAUNT);
  await page.keyboard.press("Enter");
  await waitForLine(page, TRUCE);
  await page.keyboard.press("Enter");
  await waitUntil(page, "the exit status", () => document.getElementById("status").textContent.includes("код выхода 0"));
  await page.keyboard.press("Enter");
  await waitForPrompts(page, 3);
  assert.deepEqual(requests, [], "nothing fetched");
  await finish(page);
});

test("a module the browser rejects, or scripts turned off, are said in plain words", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-page-"));
  try {
    const broken = path.join(folder, "index.html");
    fs.writeFileSync(broken, fs.readFileSync(pageFile, "utf8")
      .replace('id="module">0061736d', 'id="module">0061736e'));
    const page = await browser.newPage();
    await page.goto(url.pathToFileURL(broken).href, { waitUntil: "load" });
    await page.waitForFunction(() => !document.getElementById("failure").hidden, { timeout: 20000 });
    const failure = await page.$eval("#failure", (element) => ({
      text: element.textContent, shown: element.getBoundingClientRect().height > 0 }));
    assert.match(failure.text, /^Игра не запустилась: браузер не смог запустить её программу \(.+\)/);
    assert.ok(failure.shown);
    assert.equal(await page.$eval("#entry", (entry) => entry.hidden), true);
    await page.close();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(server.address, { waitUntil: "load" });
  assert.match(await page.evaluate(() => document.body.innerText), /Для игры нужен JavaScript/);
  await page.close();
});

test("a huge pasted line ends in the out-of-memory report, in view under the transcript", async () => {
  const page = await open();
  await pasteEvent(page, "m".repeat(24 << 20) + "\r");
  await waitUntil(page, "the exit status", () => document.getElementById("status").textContent !== "");
  assert.match(await page.$eval("#status", (status) => status.textContent), /код выхода 1/);
  const report = await page.$eval("#error-text", (element) => element.textContent);
  assert.match(report, /^Exception EOutOfMemory in module tarvomex\.wasm at [0-9A-F]{8,}\.\r\nOut of memory\.\r\n\r\n$/);
  assert.doesNotMatch(report, / at 00000000\./, "the report has a code location");
  const place = await page.evaluate(() => {
    const box = document.getElementById("errors").getBoundingClientRect();
    const log = document.getElementById("transcript").getBoundingClientRect();
    return { inView: box.top < window.innerHeight && box.bottom > 0, below: box.top >= log.bottom };
  });
  assert.deepEqual(place, { inView: true, below: true });
  await finish(page);
});
