// What a blind player hears: the page played in Chromium or Firefox with
// Orca, the screen reader of Linux desktops, reading it (browser.cjs); each
// case asserts what Orca says, from its log of speech.
//
//   node screen_reader_test.cjs --engine chromium|firefox|webkit --site build-web/site
//                               --modules build-web/npm/node_modules
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { WAIT_MS, sleep, test, before, after, cleanUp, serveSite, launch, startScreenReader, option } =
  require("./browser.cjs");

const engine = option("engine") ?? "chromium";
const site = path.resolve(option("site"));
// Orca speaks a queued live-region message every 100 ms; this long without
// a word, it has said all it will.
const QUIET_MS = 700;
const TAUNT = "Щас как дам по морде!";
const TRUCE = "Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.";
const WAITS_FOR_ENTER = "Реплик больше не будет: нажмите Enter, чтобы закончить игру.";
const BANNER = '"Tarvomex" (by Gulvaran) Version 1.0 - 2008, April 1 Купи слона!';

const skip = engine === "webkit" &&
  "webkit: Orca speaks none of a live region in WebKitGTK's MiniBrowser";

let server;
let reader;
let browser;

before(async () => {
  if (skip) return;
  server = await serveSite(site);
  reader = await startScreenReader();
  browser = await launch(engine, path.resolve(option("modules")), server.address, reader);
});

after(() => cleanUp(browser?.close, reader?.stop, server?.stop));

// An utterance as words: Orca speaks a block of lines as one, line by line;
// a zero-width space is not heard.
const words = (utterance) => utterance.replace(/\u200b/g, "").replace(/\s+/g, " ").trim();

// What Orca says from now on: `heard(done)` waits until `done` holds of the
// utterances since then and Orca has fallen quiet, and returns them as words.
function listen() {
  const mark = reader.spoken().length;
  return async (what, done) => {
    const until = Date.now() + WAIT_MS;
    for (let said = reader.spoken().slice(mark); ; said = reader.spoken().slice(mark)) {
      if (done(said.map(words))) {
        await sleep(QUIET_MS);
        if (reader.spoken().length === mark + said.length) return said.map(words);
      } else if (Date.now() > until) {
        assert.fail(`Orca did not say ${what}; it said ${JSON.stringify(said)}`);
      } else {
        await sleep(50);
      }
    }
  };
}

const lastLine = (page) => page.evaluate(() => {
  const lines = Array.from(document.querySelectorAll("#transcript div"), (line) => line.textContent);
  return lines.filter((line) => line.trim() !== "" && !line.startsWith(">")).at(-1);
});

// The banner's lines in order, each once, with nothing before them (a
// region's name) and nothing between.
function assertBanner(said) {
  const banner = said.filter((utterance) => /"Tarvomex" \(by|Version 1\.0|Купи слона!/.test(utterance));
  assert.equal(banner.join(" "), BANNER, JSON.stringify(said));
}

const bannerSaid = (said) => said.some((utterance) => utterance.includes("Купи слона!"));

// A page whose program waits for the first line. (Orca does not repeat a
// live region's message that is the same as the last one, so a banner right
// after another banner is not spoken.)
// The pages share the storage of the browser's first window, so each case
// plays at an origin of its own (a host name or a server of its own), which
// has kept no game.
async function openGame(address) {
  const page = await browser.newPage({ width: 900, height: 620 });
  await page.goto(address);
  await page.waitUntil("the prompt", () => document.getElementById("prompt").textContent === "> " &&
                                            document.activeElement?.id === "line");
  return page;
}

test("Orca speaks the banner in order, each reply once as its own words, the exit status, and the next game's banner",
     { skip }, async () => {
  const opened = listen();
  const page = await openGame(server.address.replace("127.0.0.1", "localhost"));
  assertBanner(await opened("the banner", bannerSaid));
  for (const line of ["привет", TAUNT]) {
    const heard = listen();
    await page.type(line);
    await page.press("Enter");
    const reply = await lastLine(page);
    const expected = line === TAUNT ? [TRUCE, WAITS_FOR_ENTER] : [reply];
    const said = await heard("the reply", (utterances) => utterances.length >= expected.length);
    if (line === TAUNT) assert.equal(await lastLine(page), TRUCE);
    // The status's cue and the reply are two live regions: the cue after
    // the reply it follows.
    assert.deepEqual(said, expected, `after "${line}"`);
  }
  let heard = listen();
  await page.press("Enter");
  assert.deepEqual(await heard("the exit status", (said) => said.length > 0),
                   ["Игра окончена, код выхода 0. Нажмите Enter, чтобы сыграть ещё раз."]);
  heard = listen();
  await page.press("Enter");
  assertBanner(await heard("the next banner", bannerSaid));
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("Orca speaks the out-of-memory report as one alert, and the exit status too", { skip }, async () => {
  const opened = listen();
  // (Where Chromium lets the page use the clipboard.)
  const page = await openGame(server.address);
  await opened("the page", (said) => said.length > 0);
  const heard = listen();
  await page.paste("m".repeat(24 << 20) + "\n");
  const said = await heard("the report and the status", (utterances) =>
    utterances.some((utterance) => utterance.includes("код выхода 1")));
  // Orca speaks a waiting polite message (the status) before an assertive
  // one (the alert); what matters is that neither is lost. Firefox's alert
  // is its name and then its text, Chromium's one message of both.
  const status = "Игра окончена, код выхода 1. Нажмите Enter, чтобы сыграть ещё раз.";
  assert.equal(said.filter((utterance) => utterance === status).length, 1, JSON.stringify(said));
  assert.match(said.filter((utterance) => utterance !== status).join(" "),
               /^Сообщение об ошибке\.? Exception EOutOfMemory in module tarvomex\.wasm at [0-9A-F]{8,}\. Out of memory\.$/);
  await page.close();
});

test("Orca speaks a reply the same as the one before it again", { skip }, async () => {
  const own = await serveSite(site);
  const opened = listen();
  const page = await openGame(own.address);
  await opened("the banner", bannerSaid);
  // Two empty answers: the same reply twice.
  for (const turn of [1, 2]) {
    const heard = listen();
    await page.press("Enter");
    assert.deepEqual(await heard(`reply ${turn}`, (said) => said.length > 0), ["Купи слона!"], `turn ${turn}`);
  }
  await page.close();
  own.stop();
});

test("after a reload mid-game Orca reads nothing again, then the next reply alone", { skip }, async () => {
  const own = await serveSite(site);
  const opened = listen();
  const page = await openGame(own.address);
  await opened("the banner", bannerSaid);
  let heard = listen();
  await page.type("привет");
  await page.press("Enter");
  await heard("the reply", (said) => said.length > 0);
  heard = listen();
  await page.reload();
  await page.waitUntil("the game again", () => document.getElementById("turn").textContent.startsWith("Ход 2"));
  await sleep(1500);
  const again = await heard("the page again", () => true);
  assert.deepEqual(again.filter((utterance) => /"Tarvomex" \(by|Купи слона|Все говорят/.test(utterance)), [], JSON.stringify(again));
  heard = listen();
  await page.type("снова");
  await page.press("Enter");
  const reply = await lastLine(page);
  assert.deepEqual(await heard("the next reply", (said) => said.length > 0), [reply]);
  await page.close();
  own.stop();
});
