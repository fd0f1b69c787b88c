// Plays the one-file page in a real browser engine (browser.cjs) as its
// players do: by keyboard, mouse and clipboard, by a phone's touch and
// on-screen keyboard, with a screen reader's view of it, opened from disk
// and offline. A case that an engine cannot drive is skipped there, saying
// why.
//
//   node page_test.cjs --engine chromium|firefox|webkit --site build-web/site
//                      --modules build-web/npm/node_modules [--screenshot web.png]
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const { execFileSync } = require("node:child_process");
const path = require("node:path");
const url = require("node:url");
const zlib = require("node:zlib");
const { sleep, test, before, after, cleanUp, serveSite, launch, option } = require("./browser.cjs");

const engine = option("engine") ?? "chromium";
const site = path.resolve(option("site"));
const screenshot = option("screenshot");
const pageFile = path.join(site, "index.html");

const TAUNT = "Щас как дам по морде!";
const TRUCE = "Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.";
const BUDGET = 24 * 1024; // gzip-compressed
const DESKTOP = { width: 900, height: 620 };
// A script's or style's name in the page's policy.
const hash = (text) => `'sha256-${crypto.createHash("sha256").update(text).digest("base64")}'`;

// The test runs only in the engines named; elsewhere it is skipped with the reason.
const only = (engines, reason) => ({ skip: engines.includes(engine) ? false : `${engine}: ${reason}` });

let server;
let hosts;
let browser;

// A host page around the page's frame (`sandbox`: its flags, or none), below
// 2,500 px of an article, with a comment field, which has the focus from the
// start when `commenting`; it notes how far it was ever scrolled and whether
// its field lost the focus.
const article = (sandbox, commenting) => `<!DOCTYPE html><meta charset="utf-8"><textarea id=comment></textarea>
<script>
window.hostSeen = { scrolledTo: 0, blurs: 0 };
addEventListener("scroll", () => { hostSeen.scrolledTo = Math.max(hostSeen.scrolledTo, scrollY); });
document.getElementById("comment").addEventListener("blur", () => ++hostSeen.blurs);
if (${commenting}) document.getElementById("comment").focus();
</script>
<div style="height:2500px">Статья.</div>
<iframe ${sandbox === "none" ? "" : `sandbox="${sandbox}"`} src="/" style="width:95%;height:560px"></iframe>`;

// A host for the cases that need one: the page under a header of
// Content-Security-Policy (`?policy=`), or in a frame with a sandbox
// (`?frame=` its flags), or below an article (`?article=` the frame's
// sandbox, or `none`; `&comment`: the host's field has the focus); the page sent slowly, in 2 KiB pieces every 40 ms
// (`?slow`), and a page that watches it load in a frame, noting each frame
// where the text for a page without scripts shows (`?watch-slow`); and a
// field to paste the clipboard in (`?paste`).
function serveHosts() {
  const html = fs.readFileSync(pageFile);
  const watchSlow = `<!DOCTYPE html><iframe src="/?slow" style="width:860px;height:560px"></iframe><script>
window.loadSeen = { frames: 0, noScriptShown: 0 };
(function look() {
  const shown = Array.from(document.querySelector("iframe").contentDocument?.querySelectorAll("p") ?? [])
    .some((text) => text.textContent.includes("ей нужен JavaScript") && text.getClientRects().length > 0);
  ++loadSeen.frames;
  if (shown) ++loadSeen.noScriptShown;
  requestAnimationFrame(look);
})();
</script>`;
  const host = http.createServer(async (request, response) => {
    const asked = new URL(request.url, "http://host").searchParams;
    const frame = asked.get("frame");
    const headers = { "Content-Type": "text/html; charset=utf-8" };
    if (asked.get("policy")) headers["Content-Security-Policy"] = asked.get("policy");
    response.writeHead(200, headers);
    if (asked.has("slow")) {
      for (let at = 0; at < html.length; at += 2048) {
        response.write(html.subarray(at, at + 2048));
        await sleep(40);
      }
      return response.end();
    }
    const sandbox = asked.get("article");
    response.end(asked.has("paste") ? "<!DOCTYPE html><textarea id=pasted></textarea>"
      : asked.has("watch-slow") ? watchSlow
      : sandbox !== null ? article(sandbox, asked.has("comment"))
      : frame === null ? html
      : `<!DOCTYPE html><iframe sandbox="${frame}" src="/" style="width:860px;height:560px"></iframe>`);
  });
  return new Promise((resolve) => host.listen(0, "127.0.0.1", () =>
    resolve({ address: `http://127.0.0.1:${host.address().port}/`, stop: () => host.close() })));
}

before(async () => {
  server = await serveSite(site);
  hosts = await serveHosts();
  browser = await launch(engine, path.resolve(option("modules")), server.address);
});

after(() => cleanUp(browser?.close, server?.stop, hosts?.stop));

// A fresh page once the program waits for the first line and the field has
// the focus.
async function open(address = server.address, viewport = DESKTOP) {
  const page = await browser.newPage(viewport);
  await page.goto(address);
  await waitForPrompts(page, 1);
  await waitUntil(page, "the field's focus", () => document.activeElement?.id === "line");
  return page;
}

async function finish(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

// The transcript's lines as shown.
function transcript(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll("#transcript div"), (line) => line.textContent));
}

async function waitUntil(page, what, condition, ...args) {
  try {
    await page.waitUntil(what, condition, ...args);
  } catch (error) {
    assert.fail(`${error.message}; the transcript:\n${(await transcript(page)).join("\n")}`);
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

const waitForExit = (page) =>
  waitUntil(page, "the exit status", () => document.getElementById("status").textContent.includes("код выхода"));

// The threat, the truce, and the Enter after it that ends the game.
async function endByTruce(page) {
  await page.type(TAUNT);
  await page.press("Enter");
  await waitForLine(page, TRUCE);
  await page.press("Enter");
  await waitForExit(page);
}

const echoes = async (page) => (await transcript(page)).filter((line) => line.startsWith("> "));

// What the program quoted back in its last echo.
async function lastQuote(page) {
  const lines = await transcript(page);
  const quotes = lines.map((line) => /^Все говорят "(.*)", а ты (?:возьми и )?купи слона!$/.exec(line))
    .filter(Boolean);
  return quotes.length ? quotes[quotes.length - 1][1] : undefined;
}

// Enters the field's line and returns what the program quoted back, which
// must also be what the transcript shows after the prompt.
async function enterAndQuote(page) {
  const asked = (await echoes(page)).length;
  await page.press("Enter");
  await waitForPrompts(page, asked + 2);
  const echo = (await echoes(page)).pop();
  const quote = await lastQuote(page);
  assert.equal(echo, "> " + quote, "the transcript shows what the program received");
  // The page settles at the next frame (the field's focus, the newest line in view).
  await settle(page);
  return quote;
}

function field(page) {
  return page.evaluate(() => {
    const input = document.getElementById("line");
    return { value: input.value, focused: document.activeElement === input };
  });
}

// Until the page has done what it does at the next frame (the field's
// focus, the newest line or the end in view).
const settle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20))));

const statusText = (page) => page.evaluate(() => document.getElementById("status").textContent);

test("the site is one file within its budget, listed in SHA256SUMS, allowed to fetch nothing",
     only(["chromium"], "the file is the same in every engine; Chromium's run checks it"), () => {
  assert.deepEqual(fs.readdirSync(site).sort(), ["SHA256SUMS", "index.html"]);
  const bytes = fs.readFileSync(pageFile);
  const compressed = zlib.gzipSync(bytes, { level: 9 }).length;
  assert.ok(compressed <= BUDGET, `${compressed} bytes gzip-compressed, budget ${BUDGET}`);
  const html = bytes.toString();
  assert.ok(!html.includes("sourceMappingURL"));
  assert.doesNotMatch(html, /<(script|link|img)[^>]*\s(src|href)="(?!data:)/);
  const sum = crypto.createHash("sha256").update(bytes).digest("hex");
  assert.equal(fs.readFileSync(path.join(site, "SHA256SUMS"), "utf8"), `${sum}  index.html\n`);

  // The policy names each inline script and the style by its hash, and nothing else.
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(html)[1];
  const hashes = (tag) => Array.from(html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g")), (found) => hash(found[1]));
  assert.equal(hashes("script").length, 2);
  assert.deepEqual(policy.split("; "), ["default-src 'none'", `script-src ${hashes("script").join(" ")} 'wasm-unsafe-eval'`,
    `style-src ${hashes("style").join(" ")}`, "img-src data:", "base-uri 'none'", "form-action 'none'"]);
  assert.ok(html.indexOf("Content-Security-Policy") < html.indexOf("<style>"), "the policy comes first");
});

test("a game played by keyboard: Cyrillic both ways, the truce, the exit, a new game below", async () => {
  const page = await open();
  const banner = await transcript(page);
  assert.deepEqual(banner.slice(0, 8), ["— Игра 1 —", '"Tarvomex" (by Gulvaran)', "Version 1.0 - 2008, April 1",
                                        "", "", "", "Купи слона!", " "]);

  // A phone's keyboard must not change the player's words.
  assert.deepEqual(await page.evaluate(() => ["autocapitalize", "autocorrect", "spellcheck"]
    .map((name) => document.getElementById("line").getAttribute(name))), ["off", "off", "false"]);
  assert.equal(await page.evaluate(() => document.getElementById("line").spellcheck), false);
  await page.type("привет");
  assert.equal(await enterAndQuote(page), "привет");
  await page.type("не хочу слоны");
  for (const _ of "слоны") await page.press("Backspace");
  await page.type("слона");
  assert.equal(await enterAndQuote(page), "не хочу слона");
  if (screenshot && page.page) await page.page.screenshot({ path: screenshot });

  await page.type(TAUNT);
  await page.press("Enter");
  await waitForLine(page, TRUCE);
  await waitUntil(page, "the cue that the game waits for Enter after the truce", () =>
    document.getElementById("status").textContent === "Реплик больше не будет: нажмите Enter, чтобы закончить игру.");
  await page.press("Enter");
  await waitUntil(page, "the exit status", () => document.getElementById("status").textContent.includes("код выхода 0"));
  assert.deepEqual(await page.evaluate(() => [document.getElementById("errors-title").hidden,
                                              document.getElementById("error-text").textContent]), [true, ""]);

  await page.press("Enter");
  await waitUntil(page, "a second banner", () => Array.from(document.querySelectorAll("#transcript div"))
    .filter((line) => line.textContent === "Купи слона!").length === 2);
  const lines = await transcript(page);
  assert.ok(lines.indexOf(TRUCE) < lines.lastIndexOf("Купи слона!"));
  await waitForPrompts(page, 4);
  assert.equal(await statusText(page), "", "a new game");
  await waitUntil(page, "the field's focus", () => document.activeElement?.id === "line");
  await settle(page);
  await page.press("Tab");
  assert.equal((await field(page)).focused, false, "Tab leaves the field");
  await finish(page);
});

// Each case edits the line with the browser's own keys; what the program
// receives is exactly what the field showed.
test("editing keys change the line as a text field does and add nothing to it", async () => {
  const page = await open();
  const type = (text) => page.type(text);
  const cases = [
    ["arrows", async () => { await type("abc"); await page.press("ArrowLeft"); await type("X"); }, "abXc"],
    ["Home and End", async () => { await type("bc"); await page.press("Home"); await type("a");
      await page.press("End"); await type("d"); }, "abcd"],
    ["Delete", async () => { await type("xabc"); await page.press("Home"); await page.press("Delete"); }, "abc"],
    ["a selection replaced by typing", async () => { await type("hello");
      await page.press("ArrowLeft", "Shift"); await page.press("ArrowLeft", "Shift"); await type("p!"); }, "help!"],
    ["keys that edit nothing", async () => { await type("ab"); for (const key of ["Insert", "F2", "Escape"])
      await page.press(key); await type("c"); }, "abc"],
    ["Ctrl+V", async () => { await type("мой "); await page.paste("слон"); await type("!"); }, "мой слон!"],
  ];
  for (const [name, edit, line] of cases) {
    await edit();
    assert.equal((await field(page)).value, line, name);
    assert.equal(await enterAndQuote(page), line, name);
  }
  // Ctrl+Z undoes the last key (Chromium) or the last word typed (Firefox);
  // WebKitGTK's MiniBrowser has no undo from WebDriver's keys.
  await type("да");
  await page.press("KeyZ", "Control");
  const undone = (await field(page)).value;
  assert.ok({ chromium: ["д"], firefox: [""], webkit: ["да"] }[engine].includes(undone), `Ctrl+Z left ${undone}`);
  await type("ом");
  assert.equal(await enterAndQuote(page), undone + "ом");
  await type("и\u0306 Е\u0308 €");
  assert.equal(await enterAndQuote(page), "й Ё ?", "decomposed letters are one, the rest '?'");
  await finish(page);
});

test("Up and Down walk through the lines sent, of every game; the line being written is never lost", async () => {
  const page = await open();
  for (const line of ["первый", "второй"]) {
    await page.type(line);
    await enterAndQuote(page);
  }
  // An empty answer is a turn, not a line to recall.
  await page.press("Enter");
  await waitForPrompts(page, 4);
  await page.type("черно");
  const walk = async (steps) => {
    for (const [key, value] of steps) {
      await page.press(key);
      assert.equal((await field(page)).value, value, `${key} to ${value}`);
    }
  };
  await walk([["ArrowUp", "второй"], ["ArrowUp", "первый"], ["ArrowUp", "первый"],
              ["ArrowDown", "второй"], ["ArrowDown", "черно"], ["ArrowDown", "черно"], ["ArrowUp", "второй"]]);
  // An edit to a recalled line stays while the player walks on, as in a shell.
  await page.type("!");
  await walk([["ArrowUp", "первый"], ["ArrowDown", "второй!"], ["ArrowDown", "черно"], ["ArrowUp", "второй!"]]);
  assert.equal(await enterAndQuote(page), "второй!", "a recalled line is edited and sent like a typed one");
  await page.click("#restart");
  await waitUntil(page, "a new game", () => document.getElementById("transcript").textContent.includes("— Игра 2 —") &&
    document.getElementById("prompt").textContent === "> " && document.activeElement.id === "line");
  await walk([["ArrowUp", "второй!"], ["ArrowUp", "второй"]]);
  // A paste sends the recalled line with its first piece; its unfinished
  // piece is the line being written now.
  await page.paste("ой\nнедо");
  await waitForPrompts(page, 5);
  await walk([["ArrowDown", "недо"], ["ArrowUp", "второйой"], ["ArrowDown", "недо"]]);
  await finish(page);
});

test("a paste of several lines gives the program one line each; the unfinished piece stays", async () => {
  const page = await open();
  await page.type("раз ");
  await page.paste("два\nтри\r\nчеты");
  await waitUntil(page, "the pasted lines", () => document.getElementById("line").value === "четы");
  await waitForPrompts(page, 3);
  await page.type("ре");
  assert.equal(await enterAndQuote(page), "четыре");
  assert.deepEqual(await echoes(page), ["> раз два", "> три", "> четыре"], "each after the prompt that took it");
  if (engine === "chromium") {
    // A drop, which only CDP can make with outside data.
    const { x, y } = await page.middleOf("#line");
    const data = { items: [{ mimeType: "text/plain", data: "пять\nшесть\nсе" }], dragOperationsMask: 1 };
    const cdp = await page.page.createCDPSession();
    for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", { type, x, y, data });
    await waitForPrompts(page, 6);
    assert.deepEqual((await echoes(page)).slice(-2), ["> пять", "> шесть"]);
    assert.equal((await field(page)).value, "се");
    await page.evaluate(() => { document.getElementById("line").value = ""; });
  }
  // Over a selection, the paste replaces it: the line sent ends where it
  // starts, the piece left ends with what followed it.
  await page.type("abcdef");
  await page.press("Home");
  for (const key of ["ArrowRight", "ArrowRight"]) await page.press(key);
  for (const key of ["ArrowRight", "ArrowRight"]) await page.press(key, "Shift");
  const asked = (await echoes(page)).length;
  await page.paste("X\nY");
  await waitForPrompts(page, asked + 2);
  assert.equal((await echoes(page)).at(-1), "> abX");
  assert.equal((await field(page)).value, "Yef");
  await finish(page);
});

// The transcript shows what the program took: its own conversion, and its
// line ends at a 0x1A as the program's does.
test("the transcript shows the line as the program took it, control characters as their pictures", async () => {
  const page = await open();
  const shape = () => ({ title: document.title, outside: document.querySelectorAll("*:not(#transcript *)").length,
                         lines: document.querySelectorAll("#transcript div").length });
  const before = await page.evaluate(shape);
  const cases = [["a\u009bb\u0001c\u001b[2Jd", "a?b\u2401c\u241b[2Jd"], ["до\u001aпосле", "до"]];
  for (const [pasted, taken] of cases) {
    const asked = (await echoes(page)).length;
    await page.paste(pasted + "\n");
    await waitForPrompts(page, asked + 2);
    assert.equal((await echoes(page)).pop(), "> " + taken, JSON.stringify(pasted));
    if (taken !== "до") assert.equal(await lastQuote(page), taken);
  }
  const lines = await transcript(page);
  assert.equal(lines[1], '"Tarvomex" (by Gulvaran)', "the banner is still there");
  assert.ok(!lines.some((line) => line.includes("после")), "nothing the program did not take");
  const afterwards = await page.evaluate(shape);
  assert.deepEqual(afterwards, { ...before, lines: before.lines + 4 + 4 },
                   "for each line its echo, the reply and two space lines, nothing else");
  await finish(page);
});

test("lines left over from a paste longer than the game are dropped at its end", async () => {
  const page = await open();
  await page.paste(Array.from({ length: 30 }, (_, index) => `строка ${index + 1}`).join("\n") + "\n");
  await waitForExit(page);
  const lines = await transcript(page);
  assert.equal(lines.filter((line) => line.startsWith("> ")).length, 21);
  assert.ok(lines.includes("строка 22"), "the 22nd line is the Enter that ends the game");
  assert.equal(lines.filter((line) => line === "Купи слона!").length, 1, "no new game from the rest");
  await finish(page);
});

test("after the end, a typed line starts a new game as its first answer; a run of Enters is not carried in", async () => {
  const page = await open();
  await endByTruce(page);
  await page.type("снова я");
  assert.equal(await enterAndQuote(page), "снова я");
  await endByTruce(page);

  const before = (await echoes(page)).length;
  for (let press = 0; press < 6; ++press) await page.press("Enter");
  await waitUntil(page, "a third banner", () => Array.from(document.querySelectorAll("#transcript div"))
    .filter((line) => line.textContent === "Купи слона!").length === 3);
  await sleep(700);
  assert.equal((await echoes(page)).length, before, "no turn of the new game used");
  await page.type("первый ход");
  assert.equal(await enterAndQuote(page), "первый ход");
  assert.match((await transcript(page)).at(-2), /^Все говорят "первый ход", а ты (?:возьми и )?купи слона!$/, "its first turn's reply");
  await page.press("Enter");
  await waitForPrompts(page, before + 3);
  assert.equal((await transcript(page)).at(-2), "Купи слона!", "an Enter after a pause is an answer");

  // Lines pasted after the end are a new game's, as a typed one is.
  await endByTruce(page);
  await page.paste("раз\nдва\nтри");
  await waitUntil(page, "the reply to два", () => Array.from(document.querySelectorAll("#transcript div")).some((line) => line.textContent.startsWith("Все говорят \"два\"")));
  assert.deepEqual((await echoes(page)).slice(-2), ["> раз", "> два"]);
  assert.equal(await lastQuote(page), "два");
  assert.equal((await field(page)).value, "три");
  await finish(page);
});

// As on a terminal, the end of input lasts a moment: the turn is blank, and
// the line typed after it is consumed without being quoted.
test("Ctrl+D in an empty field ends the input for a moment", async () => {
  const page = await open();
  await page.press("KeyD", "Control");
  await waitForPrompts(page, 2);
  await page.type("привет");
  await page.press("Enter");
  await waitForPrompts(page, 3);
  const lines = await transcript(page);
  assert.equal(lines.filter((line) => line === "Купи слона!").length, 3);
  assert.equal(await lastQuote(page), undefined);
  // A turn that took an end of input, or no line at all after a 0x1A, is
  // shown as any other turn: its prompt hidden from a screen reader, then a
  // blank line, then the reply.
  const turn = ["> ", " ", "Купи слона!", " "];
  assert.deepEqual(lines.slice(8, 16), [...turn, "> привет", " ", "Купи слона!", " "]);
  await page.paste("\u001aпосле\n");
  await waitForPrompts(page, 5);
  assert.deepEqual((await transcript(page)).slice(16, 24), [...turn, ...turn], "the 0x1A line, then the turn it empties");
  const unread = await page.evaluate(() => Array.from(document.querySelectorAll("#transcript div"))
    .filter((line) => line.textContent.startsWith(">") && !line.hasAttribute("aria-hidden")).length);
  assert.equal(unread, 0, "every prompt hidden from a screen reader");
  await finish(page);
});

test("the letter decides Ctrl+D whatever the layout (Dvorak, Russian)",
     only(["chromium"], "only CDP sends a key with a layout's own letter and key position"), async () => {
  const page = await open();
  const keyboard = await page.page.createCDPSession();
  const control = async (key, code) => {
    for (const type of ["rawKeyDown", "keyUp"]) {
      await keyboard.send("Input.dispatchKeyEvent", { type, key, code, modifiers: 2,
                                                      windowsVirtualKeyCode: code.charCodeAt(3) });
    }
  };
  const cases = [["e", "KeyD", false, "Ctrl+E on Dvorak"], ["d", "KeyH", true, "Ctrl+D on Dvorak"],
                 ["в", "KeyD", true, "Ctrl+В on the Russian layout"]];
  for (const [key, code, ends, name] of cases) {
    const asked = (await echoes(page)).length;
    await control(key, code);
    if (ends) {
      await waitForPrompts(page, asked + 2);
    } else {
      await sleep(300);
      assert.equal((await echoes(page)).length, asked, `${name} ends nothing`);
    }
  }
  await finish(page);
});

test("a phone: a tap anywhere keeps the typing in the field, an on-screen keyboard's text arrives exactly",
     only(["chromium"], "touch and input-method emulation exist only over CDP"), async () => {
  const page = await open(server.address, { width: 375, height: 667, isMobile: true, hasTouch: true,
                                            deviceScaleFactor: 2 });
  await page.evaluate(() => document.activeElement.blur());
  const tap = async (selector) => {
    const { x, y } = await page.middleOf(selector);
    await page.page.touchscreen.tap(x, y);
  };
  await tap("#line");
  assert.equal((await field(page)).focused, true);
  await page.evaluate(() => {
    window.fieldBlurs = 0;
    document.getElementById("line").addEventListener("blur", () => ++window.fieldBlurs);
  });
  await tap("#transcript div");
  assert.deepEqual([(await field(page)).focused, await page.evaluate(() => window.fieldBlurs)], [true, 0],
                   "a tap on the transcript keeps the field's focus, so the keyboard stays open");

  const keyboard = await page.page.createCDPSession();
  const compose = async (word) => {
    for (let length = 1; length <= word.length; ++length)
      await keyboard.send("Input.imeSetComposition", { text: word.slice(0, length),
                                                       selectionStart: length, selectionEnd: length });
    await keyboard.send("Input.insertText", { text: word });
  };
  await compose("привет");
  await page.press("Backspace");
  await keyboard.send("Input.imeSetComposition", { text: "ик", selectionStart: 2, selectionEnd: 2 });
  await keyboard.send("Input.insertText", { text: "ик" });
  await keyboard.send("Input.insertText", { text: " слон" });
  assert.equal(await enterAndQuote(page), "привеик слон");

  const sentence = "Я не хочу покупать никакого слона, потому что мне его негде держать";
  await keyboard.send("Input.insertText", { text: sentence });
  for (const _ of "держать") await page.press("ArrowLeft");
  await compose("кормить и ");
  const shown = (await field(page)).value;
  assert.equal(shown, sentence.replace("держать", "кормить и держать"));
  assert.equal(await enterAndQuote(page), shown);

  // An Enter that ends a composition is the input method's; the send key
  // sends, as the keyboard gives it (Enter with a carriage return).
  const asked = (await echoes(page)).length;
  await keyboard.send("Input.imeSetComposition", { text: "сло", selectionStart: 3, selectionEnd: 3 });
  for (const [type, keyCode] of [["rawKeyDown", 229], ["keyUp", 13]])
    await keyboard.send("Input.dispatchKeyEvent", { type, key: "Enter", code: "Enter", windowsVirtualKeyCode: keyCode });
  await keyboard.send("Input.insertText", { text: "слон" });
  assert.equal((await field(page)).value, "слон");
  for (const type of ["keyDown", "keyUp"])
    await keyboard.send("Input.dispatchKeyEvent", { type, key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, text: type === "keyDown" ? "\r" : undefined });
  await waitForPrompts(page, asked + 2);
  assert.deepEqual((await echoes(page)).slice(asked), ["> слон"], "the composition's Enter sends nothing, the send key sends");
  // Some input methods give an Enter inside a composition its own key code,
  // 13: the event still says it composes, and the half-typed word stays.
  await keyboard.send("Input.imeSetComposition", { text: "при", selectionStart: 3, selectionEnd: 3 });
  for (const type of ["rawKeyDown", "keyUp"])
    await keyboard.send("Input.dispatchKeyEvent", { type, key: "Enter", code: "Enter", windowsVirtualKeyCode: 13 });
  await keyboard.send("Input.insertText", { text: "привет" });
  await sleep(300);
  assert.deepEqual([(await echoes(page)).length, (await field(page)).value], [asked + 1, "привет"],
                   "an Enter with key code 13 in a composition sends nothing");
  await page.evaluate(() => { document.getElementById("line").value = ""; });

  // The keyboard's clipboard inserts text as typing does; several lines are
  // still one line each, the last one left in the field.
  await keyboard.send("Input.insertText", { text: "первая\nвторая" });
  await waitForPrompts(page, 4);
  assert.equal((await field(page)).value, "вторая");
  assert.equal(await enterAndQuote(page), "вторая");
  assert.deepEqual((await echoes(page)).slice(-2), ["> первая", "> вторая"]);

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

test("a click on the transcript puts the typing in the field; a selection made there stays", async () => {
  const page = await open();
  await page.click("#transcript div");
  assert.equal((await field(page)).focused, true, "a click outside the field");
  await page.type("после щелчка");
  assert.equal(await enterAndQuote(page), "после щелчка");
  await page.click("h1", 2);
  const selected = await page.evaluate(() => ({ text: window.getSelection().toString(),
                                                focused: document.activeElement.id === "line" }));
  assert.equal(selected.focused, false, "the field does not take a selection away");
  assert.ok(selected.text.trim().length > 0, "a double click selects a word");
  await finish(page);
});

test("nothing scrolls sideways at 320 px, and resizing keeps a half-typed line whole",
     only(["chromium", "firefox"], "WebKitGTK's window is never narrower than 447 px"), async () => {
  const page = await open(server.address, { width: 320, height: 560 });
  const long = "слон ".repeat(40) + "и ещё один";
  await page.type(long.slice(0, 120));
  for (const width of [900, 320, 480]) {
    await page.setViewport({ width, height: 560 });
    assert.equal((await field(page)).value, long.slice(0, 120), `at ${width} px`);
  }
  await page.type(long.slice(120));
  assert.equal(await enterAndQuote(page), long);
  await page.setViewport({ width: 320, height: 560 });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(wide <= 320, `${wide} px wide`);
  await finish(page);
});

test("PageUp, PageDown, Ctrl+Home and Ctrl+End in the field scroll the transcript", async () => {
  const page = await open();
  await page.paste(Array.from({ length: 12 }, (_, index) => `ход ${index + 1}`).join("\n") + "\n");
  await waitForPrompts(page, 13);
  await page.type("недо");
  const scrolled = () => page.evaluate(() => Math.round(window.scrollY));
  await waitUntil(page, "the newest line in view", () => window.scrollY > 0);
  await settle(page);
  const bottom = await scrolled();
  await page.press("PageUp");
  const up = await scrolled();
  assert.ok(up < bottom, `PageUp: ${bottom} to ${up}`);
  await page.press("PageDown");
  assert.ok((await scrolled()) > up, "PageDown");
  await page.press("Home", "Control");
  assert.equal(await scrolled(), 0, "Ctrl+Home");
  await page.press("End", "Control");
  assert.ok((await scrolled()) >= bottom, "Ctrl+End");
  assert.deepEqual(await field(page), { value: "недо", focused: true }, "the line is kept");
  await finish(page);
});

// What a screen reader meets: each engine's own accessibility view where it
// exposes one (Chromium's tree, Firefox's accessibility locator, WebKit's
// AT-SPI tree and its computed role and label).
test("a screen reader finds the dialogue in a log without the player's lines, the field, the exit status", async () => {
  const page = await open();
  await page.type("мой ответ");
  await enterAndQuote(page);
  await endByTruce(page);

  // Only the program's words are read: not the echo, not blank lines.
  const readable = await page.evaluate(() => Array.from(document.querySelectorAll("#transcript div"))
    .filter((line) => !line.closest("[aria-hidden=true]")).map((line) => line.textContent));
  assert.ok(readable.every((line) => line.trim() !== "" && !line.startsWith(">")), JSON.stringify(readable));
  assert.ok(readable.some((line) => line.startsWith('Все говорят "мой ответ"')));

  if (engine === "chromium") {
    const nodes = [];
    const walk = (node) => { nodes.push(node); (node.children ?? []).forEach(walk); };
    walk(await page.page.accessibility.snapshot());
    // The log has no name: a screen reader would say it before every line.
    const log = nodes.find((node) => node.role === "log");
    assert.equal(log?.name, "");
    const logText = [];
    const collect = (node) => { if (node.role === "StaticText") logText.push(node.name); (node.children ?? []).forEach(collect); };
    collect(log);
    for (const line of ['"Tarvomex" (by Gulvaran)', "Купи слона!", 'Все говорят "мой ответ"', TRUCE])
      assert.ok(logText.some((text) => text.startsWith(line)), `the log holds ${line}`);
    assert.deepEqual(logText.filter((text) => text.trim() === "" || text.includes(">") || text === "мой ответ"), [],
                     "no echo, no blank line");
    assert.ok(nodes.some((node) => node.role === "textbox" && node.name === "Ваш ответ"));
    assert.match(JSON.stringify(nodes.find((node) => node.role === "status")), /Игра окончена, код выхода 0/);
    assert.ok(nodes.some((node) => node.role === "heading" && /Tarvomex/.test(node.name)));
  } else if (engine === "firefox") {
    const count = async (query) => (await page.page.$$(`::-p-aria(${query})`)).length;
    assert.equal(await count('[role="log"]'), 1);
    assert.equal(await count('[name="Диалог"]'), 0);
    assert.equal(await count('[name="Ваш ответ"][role="textbox"]'), 1);
    assert.equal(await count('[role="status"]'), 1);
    assert.equal(await count('[name="Tarvomex: купи слона"][role="heading"]'), 1);
    assert.equal(await count('[name="Сохранить диалог"][role="button"]'), 1);
  } else {
    // What a screen reader on Linux reads, line by line.
    const log = page.accessibleLog();
    assert.equal(log?.name, "");
    for (const line of ['"Tarvomex" (by Gulvaran)', "Купи слона!", 'Все говорят "мой ответ"', TRUCE])
      assert.ok(log.lines.some((text) => text.startsWith(line)), `the log holds ${line}`);
    assert.deepEqual(log.lines.filter((text) => text.trim() === "" || text.includes(">") || text.includes("мой ответ") &&
                                                !text.startsWith("Все говорят")), [], "no echo, no blank line");
    const roles = await page.accessibility(["#transcript", "#line", "#status", "h1", "#restart"]);
    assert.deepEqual(roles, [["log", ""], ["textbox", "Ваш ответ"], ["status", ""],
                             ["heading", "Tarvomex: купи слона"], ["button", "Новая игра"]]);
  }
  await finish(page);
});

// The text of a file the browser downloads, once it is written whole
// (Firefox keeps the data in a .part file beside it until then), or null
// when none comes within `seconds`.
async function downloaded(file, seconds) {
  for (const until = Date.now() + seconds * 1000; Date.now() < until;) {
    if (fs.existsSync(file) && !fs.existsSync(file + ".part") && fs.statSync(file).size > 0)
      return fs.readFileSync(file, "utf8");
    await sleep(50);
  }
  return null;
}

// The file's text as the page hands it to the browser's download.
async function savedText(page) {
  await page.evaluate(() => {
    window.savedFile = undefined;
    const make = URL.createObjectURL;
    URL.createObjectURL = (file) => {
      file.arrayBuffer().then((bytes) => { window.savedFile = Array.from(new Uint8Array(bytes)); });
      URL.createObjectURL = make;
      return make.call(URL, file);
    };
  });
  await page.click("#save");
  await waitUntil(page, "the file", () => window.savedFile !== undefined);
  return Buffer.from(await page.evaluate(() => window.savedFile)).toString("utf8");
}

test("the save button keeps the transcript as UTF-8 text with the player's lines", async (context) => {
  const page = await open();
  await page.type("слон мой");
  await enterAndQuote(page);
  await page.type("наполовину");
  const text = await savedText(page);
  const lines = text.split("\n");
  assert.deepEqual(lines.slice(0, 3), ["— Игра 1 —", '"Tarvomex" (by Gulvaran)', "Version 1.0 - 2008, April 1"]);
  assert.ok(lines.includes("> слон мой"), "the player's line after its prompt");
  assert.ok(lines.some((line) => line.startsWith('Все говорят "слон мой"')), text);
  assert.equal(lines.at(-2), "> наполовину", "and the line being written");
  assert.equal((await field(page)).focused, true, "the typing goes on in the field");
  assert.equal(await page.evaluate(() => document.getElementById("offer").hidden), true,
               "a page of its own, which may download, offers no copy");

  // The downloaded file itself, where the tests can reach the browser's
  // downloads: Firefox saves to its profile unasked; Chromium where CDP says.
  if (engine === "webkit") {
    context.diagnostic("webkit: the downloaded file is not read: MiniBrowser's downloads are out of WebDriver's reach");
  } else {
    const folder = engine === "firefox" ? browser.profile : fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-saved-"));
    if (engine === "chromium") {
      await page.downloadTo(folder);
      await page.click("#save");
    }
    assert.equal(await downloaded(path.join(folder, "tarvomex.txt"), 30), text);
    if (engine === "chromium") fs.rmSync(folder, { recursive: true, force: true });
  }
  await finish(page);
});

test("the new-game button starts afresh at any turn", async () => {
  const page = await open();
  await page.type("раз");
  await enterAndQuote(page);
  await page.type("недописан");
  await page.click("#restart");
  await waitUntil(page, "a second banner", () => Array.from(document.querySelectorAll("#transcript div"))
    .filter((line) => line.textContent === '"Tarvomex" (by Gulvaran)').length === 2);
  await waitUntil(page, "the field's focus", () => document.activeElement?.id === "line");
  assert.equal((await field(page)).value, "");
  const lines = await transcript(page);
  assert.deepEqual(lines.slice(lines.indexOf("— Игра 2 —") - 2, lines.indexOf("— Игра 2 —")),
                   [" ", "Игра прервана: начата новая."], "the game left is marked so");
  await page.type("два");
  assert.equal(await enterAndQuote(page), "два");
  assert.match((await transcript(page)).at(-2), /^Все говорят "два", а ты (?:возьми и )?купи слона!$/, "the first turn's reply");
  await finish(page);
});

// The contrast of every text on the page with what lies behind it; on
// paper, which browsers print without backgrounds, with white.
function lowestContrast(onPaper = false) {
  const channels = (color) => color.match(/[\d.]+/g).map(Number);
  const luminance = (color) => {
    const [r, g, b] = channels(color).map((value) => value / 255)
      .map((value) => (value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const behind = (element) => {
    if (onPaper) return "rgb(255, 255, 255)";
    for (let at = element; at; at = at.parentElement) {
      const color = getComputedStyle(at).backgroundColor;
      if (channels(color)[3] !== 0) return color;
    }
    return "rgb(255, 255, 255)";
  };
  let lowest = { ratio: Infinity };
  for (const element of document.querySelectorAll("body *")) {
    const hasText = element.matches("input, button") ||
      Array.from(element.childNodes).some((node) => node.nodeType === 3 && node.textContent.trim());
    if (!hasText || element.getClientRects().length === 0) continue;
    const [front, back] = [luminance(getComputedStyle(element).color), luminance(behind(element))];
    const ratio = (Math.max(front, back) + 0.05) / (Math.min(front, back) + 0.05);
    if (ratio < lowest.ratio) lowest = { ratio, element: element.id || element.tagName };
  }
  return { ...lowest, paper: behind(document.body), dark: matchMedia("(prefers-color-scheme: dark)").matches,
           controls: document.getElementById("controls").getClientRects().length > 0 };
}

test("light and dark as the player prefers, and dark on white in print, every text at 7:1 or more", async () => {
  // (Print and a chosen preference exist only over Chromium's CDP; elsewhere the engine's own scheme.)
  const page = await open();
  await page.type("ой");
  await enterAndQuote(page);
  const showReport = (shown) => {
    for (const id of ["errors-title", "error-text"]) document.getElementById(id).hidden = !shown;
  };
  await page.evaluate(showReport, true);
  const white = "rgb(255, 255, 255)";
  const seen = [];
  if (engine === "chromium") {
    for (const scheme of ["light", "dark"]) {
      await page.page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
      seen.push([scheme, await page.evaluate(lowestContrast)]);
    }
    await page.page.emulateMediaType("print");
    const printed = await page.evaluate(lowestContrast, true);
    seen.push(["print", printed]);
    assert.equal(printed.controls, false, "the buttons are not printed");
  } else {
    const contrast = await page.evaluate(lowestContrast);
    seen.push([contrast.dark ? "dark" : "light", contrast]);
  }
  for (const [scheme, contrast] of seen) {
    assert.ok(contrast.ratio >= 7, `${scheme}: ${contrast.ratio.toFixed(2)}:1 at ${contrast.element}`);
    assert.equal(contrast.paper === white, scheme !== "dark", `${scheme}: paper ${contrast.paper}`);
  }
  await page.evaluate(showReport, false);
  await finish(page);
});

test("opened from disk it plays a whole game, and a new game fetches nothing", async () => {
  const page = await open(url.pathToFileURL(pageFile).href);
  if (engine === "chromium") await page.page.setOfflineMode(true);
  await page.type("с диска");
  assert.equal(await enterAndQuote(page), "с диска");
  await endByTruce(page);
  await page.press("Enter");
  await waitForPrompts(page, 3);
  assert.deepEqual(await page.evaluate(() => performance.getEntriesByType("resource").map((entry) => entry.name)), [],
                   "nothing fetched");
  await finish(page);
});

test("a module the browser rejects is said in plain words", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-page-"));
  try {
    const broken = path.join(folder, "index.html");
    const html = fs.readFileSync(pageFile, "utf8");
    assert.ok(html.includes('id="module">\u0100asm'));
    fs.writeFileSync(broken, html.replace('id="module">\u0100asm', 'id="module">\u0100asn'));
    const page = await browser.newPage(DESKTOP);
    await page.goto(url.pathToFileURL(broken).href);
    await waitUntil(page, "the failure", () => !document.getElementById("failure").hidden);
    const failure = await page.evaluate(() => {
      const element = document.getElementById("failure");
      return { text: element.textContent, shown: element.getBoundingClientRect().height > 0 };
    });
    assert.equal(failure.text, "Игра не запустилась: браузер не смог выполнить её программу. " +
                               "Попробуйте обновить страницу или открыть её в другом браузере.");
    assert.ok(failure.shown);
    assert.equal(await page.evaluate(() => document.getElementById("entry").hidden), true);
    await page.close();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("with scripts turned off the page says what it needs",
     only(["chromium"], "scripts are turned off for one page only over CDP"), async () => {
  const page = await browser.newPage(DESKTOP);
  await page.page.setJavaScriptEnabled(false);
  await page.goto(server.address);
  assert.match(await page.evaluate(() => document.body.innerText), /Игра не запустилась: ей нужен JavaScript/);
  await page.close();
});

test("a huge pasted line ends in the out-of-memory report, announced, with its code location and the status in view", async () => {
  const page = await open();
  // Without a line end the paste stays in the field, which in WebKit holds
  // only part of it; Enter sends it all.
  await page.paste("m".repeat(24 << 20));
  await page.press("Enter");
  await waitForExit(page);
  await settle(page);
  assert.match(await statusText(page), /код выхода 1/);
  const report = await page.evaluate(() => document.getElementById("error-text").textContent);
  assert.match(report, /^Exception EOutOfMemory in module tarvomex\.wasm at [0-9A-F]{8,}\.\r\nOut of memory\.\r\n\r\n$/);
  assert.doesNotMatch(report, / at 00000000\./, "the report has a code location");
  const place = await page.evaluate(() => {
    const inView = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight + 1;
    };
    return { report: inView("errors"), status: inView("status"), role: document.getElementById("error-text").getAttribute("role") };
  });
  const geometry = await page.evaluate(() => JSON.stringify([window.innerHeight, window.scrollY,
    ...["errors", "status"].map((id) => document.getElementById(id).getBoundingClientRect())]));
  assert.deepEqual(place, { report: true, status: true, role: "alert" }, geometry);
  if (engine === "webkit") assert.deepEqual(await page.accessibility(["#error-text"]), [["alert", "Сообщение об ошибке"]]);
  if (engine === "firefox") assert.equal((await page.page.$$('::-p-aria([name="Сообщение об ошибке"][role="alert"])')).length, 1);

  // The saved file holds what the page shows: the report and the status; so
  // does the transcript, once the next game starts.
  const ending = ["Exception EOutOfMemory in module tarvomex.wasm at", "Out of memory.", "Игра окончена, код выхода 1."];
  const tail = (text) => text.trimEnd().split("\n").slice(-3).map((line) => line.replace(/ at [0-9A-F]{8,}\.$/, " at"));
  assert.deepEqual(tail(await savedText(page)), ending);
  await page.click("#line");
  await page.press("Enter");
  await waitForPrompts(page, 2);
  const lines = await transcript(page);
  assert.deepEqual(tail(lines.slice(0, lines.indexOf("— Игра 2 —")).join("\n")), ending);
  await finish(page);
});

// A copy of the page whose own script `edit` changes, its policy following.
function editedPage(edit) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-page-"));
  const html = fs.readFileSync(pageFile, "utf8");
  const script = /<script>([\s\S]*?)<\/script>/.exec(html)[1];
  const edited = html.replace(hash(script), hash(edit(script))).replace(script, () => edit(script));
  fs.writeFileSync(path.join(folder, "index.html"), edited);
  return { address: url.pathToFileURL(path.join(folder, "index.html")).href,
           remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// What a player can do on a page that cannot play: read why, and nothing else.
const deadEnd = (page) => page.evaluate(() => {
  const said = ["failure", "no-script"].map((id) => document.getElementById(id)).find((text) => text.getClientRects().length > 0);
  return {
    said: said?.textContent,
    controls: Array.from(document.querySelectorAll("button, input")).filter((control) => control.getClientRects().length > 0).length,
    notes: document.querySelectorAll(".note:not([hidden])").length,
    status: document.getElementById("status").textContent,
  };
});

// Each says what was refused and who can allow it, in Russian, with no
// words of the engine's own and no advice that cannot help.
test("without WebAssembly, under a host's policy that forbids it, or with its scripts refused, the page says why and offers nothing that cannot work", async () => {
  const noWasm = editedPage((script) => "delete window.WebAssembly;" + script);
  const onHost = (policy) => hosts.address + "?policy=" + encodeURIComponent(policy);
  const cases = [
    ["WebAssembly turned off", noWasm.address, /^Игра не запустилась: в этом браузере выключен WebAssembly, на котором работает её программа\. Включите его или откройте страницу в другом браузере\.$/],
    ["a host's policy without 'wasm-unsafe-eval'", onHost("script-src 'self' 'unsafe-inline'"),
     /^Игра не запустилась: сайт, на котором она размещена, запрещает страницам WebAssembly.* должна разрешать в script-src источник 'wasm-unsafe-eval'\.$/],
    ["the scripts refused", onHost("default-src 'self'"), /^Игра не запустилась: ей нужен JavaScript, а браузер не выполнил скрипты страницы/],
  ];
  try {
    for (const [name, address, said] of cases) {
      const page = await browser.newPage(DESKTOP);
      await page.goto(address);
      await waitUntil(page, `${name}: the failure`, () => document.readyState === "complete" &&
        ["failure", "no-script"].some((id) => document.getElementById(id).getClientRects().length > 0));
      const seen = await deadEnd(page);
      assert.match(seen.said, said, name);
      assert.deepEqual([seen.controls, seen.notes, seen.status], [0, 0, ""], name);
      const latin = seen.said.match(/'?[A-Za-z][\w-]*'?/g);
      assert.deepEqual(latin.filter((word) => !["WebAssembly", "JavaScript", "Content-Security-Policy", "script-src",
                                                "'wasm-unsafe-eval'"].includes(word)), [], `${name}: the engine's words`);
      await page.close();
    }
  } finally {
    noWasm.remove();
  }
});

// How game hosts embed an upload: a frame with a sandbox, or the sandbox as
// a header; the page plays there, and its save is offered as text where a
// download may be refused.
test("in a host's sandboxed frame and under the sandbox header, with and without forms and downloads, it plays and saves", async () => {
  const cases = [["?frame=allow-scripts", true], ["?frame=allow-scripts%20allow-forms%20allow-downloads", true],
                 ["?policy=sandbox%20allow-scripts", false], ["?policy=sandbox%20allow-scripts%20allow-same-origin", false],
                 ["?policy=sandbox%20allow-scripts%20allow-forms%20allow-downloads", false]];
  for (const [query, framed] of cases) {
    const page = await browser.newPage(DESKTOP);
    await page.goto(hosts.address + query);
    if (framed) await page.enterFrame();
    await waitForPrompts(page, 1);
    await page.click("#line");
    await page.type("из рамки");
    assert.equal(await enterAndQuote(page), "из рамки", query);
    // Chromium's downloads, where CDP shows them: the file is saved where the
    // host allows downloads, and only there.
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-saved-"));
    if (engine === "chromium") await page.downloadTo(folder);
    await page.click("#save");
    const offer = await page.evaluate(() => ({ shown: !document.getElementById("offer").hidden,
      note: document.getElementById("offer-note").textContent, text: document.getElementById("offer-text").value }));
    assert.ok(offer.shown, query);
    assert.match(offer.note, /^Если файл не сохранился .*диалог (уже скопирован|выделен ниже)/, query);
    assert.ok(offer.text.includes("> из рамки\n"), query);
    if (engine === "chromium") {
      // A refused download is awaited only briefly: a late one would pass unseen, never fail.
      const allowed = query.includes("allow-downloads");
      const saved = await downloaded(path.join(folder, "tarvomex.txt"), allowed ? 30 : 1);
      assert.equal(saved !== null, allowed, `${query}: downloaded`);
    }
    fs.rmSync(folder, { recursive: true, force: true });
    if (offer.note.includes("скопирован")) {
      await page.goto(hosts.address + "?paste");
      await page.click("#pasted");
      await page.press("KeyV", "Control");
      assert.equal(await page.evaluate(() => document.getElementById("pasted").value), offer.text, `${query}: copied`);
    }
    await page.close();
  }
});

test("the game comes back after a reload and a closed tab, from the server and from disk, until it is erased", async () => {
  for (const address of [server.address, url.pathToFileURL(pageFile).href]) {
    const page = await open(address);
    // Twelve replies, so that a draw made afresh would show.
    await page.paste(Array.from({ length: 11 }, (_, index) => `ход ${index + 1}`).join("\n") + "\nдва\n");
    await waitForPrompts(page, 13);
    await settle(page);
    const played = await transcript(page);
    // Kept as the program waits, not only when the page goes (a phone may
    // drop it without a word).
    const kept = () => page.evaluate(() => JSON.parse(localStorage.getItem("tarvomex")).game);
    assert.equal((await kept()).lines.at(-1), "два");
    const reopen = async (how) => {
      if (how === "reload") await page.reload();
      else await page.goto(address);
      await waitUntil(page, "the page again", () => document.readyState === "complete");
      await waitUntil(page, "the game again", () => document.getElementById("turn").textContent !== "" ||
                                                     document.getElementById("status").textContent !== "");
      await settle(page);
    };
    await reopen("reload");
    assert.deepEqual(await transcript(page), played, `${address}: the same transcript, the same replies`);
    assert.equal(await page.evaluate(() => document.getElementById("turn").textContent),
                 "Ход 13 из 21: игра ждёт вашего ответа.");
    await page.press("ArrowUp");
    assert.equal((await field(page)).value, "два", "the history too");
    await page.evaluate(() => { document.getElementById("line").value = ""; });
    await page.type("три");
    assert.equal(await enterAndQuote(page), "три");
    await endByTruce(page);
    const ended = await transcript(page);
    assert.equal((await kept()).ending, "Игра окончена, код выхода 0.");
    await reopen("goto");
    assert.deepEqual(await transcript(page), ended);
    assert.equal(await statusText(page), "Игра окончена, код выхода 0. Нажмите Enter, чтобы сыграть ещё раз.");
    await page.press("Enter");
    await waitForPrompts(page, 15);
    const lines = await transcript(page);
    assert.deepEqual(lines.slice(ended.length, ended.length + 3), ["Игра окончена, код выхода 0.", "— Игра 2 —", '"Tarvomex" (by Gulvaran)']);
    // The first press asks for a second one and erases nothing.
    await page.click("#forget");
    await sleep(300);
    assert.equal(await page.evaluate(() => document.getElementById("forget").textContent), "Стереть всю историю? Нажмите ещё раз");
    assert.ok((await transcript(page)).includes("— Игра 2 —"), "nothing erased yet");
    await page.click("#forget");
    await waitForPrompts(page, 1);
    await reopen("reload");
    assert.equal((await transcript(page)).filter((line) => line.startsWith("— Игра")).join(), "— Игра 1 —", "erased");
    await page.press("ArrowUp");
    assert.equal((await field(page)).value, "", "the history erased too");
    await finish(page);
  }
});

test("a player reading back stays there when the window or the zoom changes; one at the end stays at the end", async () => {
  const page = await open();
  await page.paste(Array.from({ length: 12 }, (_, index) => `ход ${index + 1}`).join("\n") + "\n");
  await waitForPrompts(page, 13);
  await settle(page);
  const shrink = async (by) => {
    const size = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    await page.setViewport({ width: size.width, height: size.height - by });
    await settle(page);
    await settle(page);
  };
  await shrink(30);
  const atEnd = () => page.evaluate(() => document.getElementById("line").getBoundingClientRect().bottom <= innerHeight + 1);
  assert.ok(await atEnd(), "at the end");
  // The field keeps the focus: an engine that brings a focused field into
  // view when the window changes (WebKit, Firefox) has it in view already.
  assert.equal((await field(page)).focused, true);
  await page.evaluate(() => window.scrollTo(0, 0));
  await settle(page);
  await shrink(30);
  assert.equal(await page.evaluate(() => scrollY), 0, "still reading at the top");
  await finish(page);
});

test("Tab and Shift+Tab show where the focus is, at 3:1 or more", async () => {
  const page = await open();
  const ring = () => page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    const channels = (color) => color.match(/[\d.]+/g).map(Number).slice(0, 3)
      .map((value) => value / 255).map((value) => (value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4));
    const luminance = (color) => { const [r, g, b] = channels(color); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const [front, back] = [luminance(style.outlineColor), luminance(getComputedStyle(document.documentElement).backgroundColor)];
    return { id: document.activeElement.id, style: style.outlineStyle, width: parseFloat(style.outlineWidth),
             contrast: (Math.max(front, back) + 0.05) / (Math.min(front, back) + 0.05) };
  });
  await page.press("Tab");
  await page.press("Tab", "Shift");
  for (const seen of [await ring(), (await page.press("Tab"), await ring())]) {
    assert.notEqual(seen.style, "none", JSON.stringify(seen));
    assert.ok(seen.width >= 2 && seen.contrast >= 3, JSON.stringify(seen));
  }
  await finish(page);
});

test("printed, the page is the dialogue alone, with no blank page",
     only(["chromium"], "print exists only over CDP"), async () => {
  const page = await open();
  await page.paste(Array.from({ length: 21 }, (_, index) => `реплика ${index + 1}`).join("\n") + "\n");
  await waitForPrompts(page, 21);
  await waitUntil(page, "the last wait", () => document.getElementById("status").textContent.startsWith("Реплик больше не будет"));
  await page.press("Enter");
  await waitForExit(page);
  await page.page.emulateMediaType("print");
  assert.deepEqual(await page.evaluate(() => ["entry", "turn", "controls", "offer", "status"]
    .filter((id) => document.getElementById(id).getClientRects().length > 0)), [], "printed: the field, the turn, the buttons, the status");
  await page.page.emulateMediaType(null);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-print-"));
  try {
    const file = path.join(folder, "page.pdf");
    await page.page.pdf({ path: file, format: "A4" });
    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);
    for (let number = 1; number <= pages; ++number) {
      const text = execFileSync("pdftotext", ["-f", String(number), "-l", String(number), "-layout", file, "-"], { encoding: "utf8" });
      assert.ok(text.trim() !== "", `page ${number} of ${pages} is blank`);
      assert.doesNotMatch(text, /Нажмите Enter|Сохранить диалог|Ход \d/, `page ${number}`);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  await finish(page);
});

test("a game too large for the browser's storage comes back as it was shown, ended, saying so", async () => {
  const page = await open();
  // A storage that holds little, as a full one does.
  await page.evaluate(() => {
    const keep = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (value.length > 20000) throw new DOMException("full", "QuotaExceededError");
      return keep.call(this, key, value);
    };
  });
  await page.paste("слон".repeat(10000) + "\n");
  await waitForPrompts(page, 2);
  await settle(page);
  const played = await transcript(page);
  await page.reload();
  await waitUntil(page, "the kept page", () => document.getElementById("status").textContent !== "");
  assert.deepEqual(await transcript(page), played.map((line) => (line.length > 4096 ? line.slice(0, 4096) + "…" : line)),
                   "as shown, the lines too long to keep cut");
  assert.equal(await statusText(page), "Игру не удалось сохранить: она не уместилась в хранилище браузера. " +
                                       "Нажмите Enter, чтобы сыграть ещё раз.");
  await page.press("Enter");
  await waitUntil(page, "a new game", () => document.getElementById("transcript").textContent.includes("— Игра 2 —"));
  await finish(page);
});

test("after a reload Up recalls the newest hundred lines sent", async () => {
  const page = await open();
  // Five whole games, each ended by its 22nd line.
  const sent = Array.from({ length: 110 }, (_, index) => `строка ${index + 1}`);
  for (let game = 0; game < 5; ++game) {
    await page.paste(sent.slice(22 * game, 22 * game + 22).join("\n") + "\n");
    await waitUntil(page, `game ${game + 1}'s end`, (last) => document.getElementById("status").textContent.includes("код выхода") &&
      Array.from(document.querySelectorAll("#transcript div")).some((line) => line.textContent.endsWith(last)), sent[22 * game + 21]);
  }
  await page.reload();
  await waitUntil(page, "the kept page", () => document.getElementById("status").textContent.includes("код выхода"));
  await page.click("#line");
  const recalled = [];
  for (let step = 0; step < 101; ++step) {
    await page.press("ArrowUp");
    recalled.push((await field(page)).value);
  }
  assert.deepEqual(recalled, [...sent.slice(10).reverse(), "строка 11"]);
  await finish(page);
});

test("a long answer is shown, saved and kept whole, as the program said it", async () => {
  const page = await open();
  const answer = "слон".repeat(2500);
  await page.paste(answer + "\n");
  await waitForPrompts(page, 2);
  await settle(page);
  assert.equal(await lastQuote(page), answer);
  assert.equal((await echoes(page)).at(-1), "> " + answer);
  const saved = (await savedText(page)).split("\n");
  assert.ok(saved.includes("> " + answer), "the saved echo");
  assert.ok(saved.some((line) => line.endsWith(`"${answer}", а ты купи слона!`) ||
                                 line.endsWith(`"${answer}", а ты возьми и купи слона!`)), "the saved reply");
  const shown = await transcript(page);
  await page.reload();
  await waitUntil(page, "the game again", () => document.getElementById("turn").textContent.startsWith("Ход 2"));
  assert.deepEqual(await transcript(page), shown, "kept whole");
  await finish(page);
});

test("a running game kept by another version of the page is said to be over; its lines are still recalled", async () => {
  const page = await open();
  await page.type("старая версия");
  await enterAndQuote(page);
  // What an older build of the page left in the storage.
  await page.evaluate(() => {
    const kept = JSON.parse(localStorage.getItem("tarvomex"));
    localStorage.setItem("tarvomex", JSON.stringify({ ...kept, module: "0123456789abcdef" }));
  });
  await page.reload();
  await waitUntil(page, "a new game", () => document.getElementById("turn").textContent.startsWith("Ход 1"));
  const lines = await transcript(page);
  assert.equal(lines[0], "Игра прервана: её начали в другой версии этой страницы, и эта версия не может её продолжить.");
  assert.equal(lines[1], "— Игра 1 —");
  await waitUntil(page, "the field's focus", () => document.activeElement?.id === "line");
  await page.press("ArrowUp");
  assert.equal((await field(page)).value, "старая версия");
  await finish(page);
});

// Lines typed one by one, each once the program asks for it and the field
// has the focus, which the page gives it at the next frame, as a player
// sees the prompt (a new window's first frames may come late).
async function answer(page, lines) {
  for (const line of lines) {
    const asked = (await echoes(page)).length;
    await waitUntil(page, "the field's focus", () => document.activeElement?.id === "line");
    await page.type(line);
    await page.press("Enter");
    await waitForPrompts(page, asked + 2);
  }
}

// Two tabs of the page on one origin: what is kept is what was played last,
// and what was erased stays erased.
test("two tabs keep the game played last, and an erase in one holds in the other", async () => {
  // The tab played in is the one in front, as for a player (a tab behind
  // draws no frames); WebDriver's window is in front once it is used.
  const front = (page) => page.page?.bringToFront();
  const keptLast = (page, line) => waitUntil(page, `${line} kept`, (wanted) =>
    JSON.parse(localStorage.getItem("tarvomex"))?.game.lines?.at(-1) === wanted, line);
  const first = await open();
  await answer(first, ["a1", "a2", "a3"]);
  const second = await first.openBeside(DESKTOP);
  await second.goto(server.address);
  await waitForPrompts(second, 4);
  await front(first);
  await answer(first, ["a4", "a5", "a6"]);
  await keptLast(first, "a6");
  const third = await second.openBeside(DESKTOP);
  await first.closeTab();
  await second.closeTab();
  await front(third);
  await third.goto(server.address);
  await waitForPrompts(third, 7);
  assert.deepEqual((await echoes(third)).slice(-3), ["> a4", "> a5", "> a6"], "the game played last");

  await answer(third, ["секрет1", "секрет2"]);
  await keptLast(third, "секрет2");
  const idle = await third.openBeside(DESKTOP);
  await idle.goto(server.address);
  await waitForPrompts(idle, 9);
  await front(third);
  await third.click("#forget");
  await third.click("#forget");
  await waitUntil(idle, "the erase in the other tab", () => !document.getElementById("transcript").textContent.includes("секрет"));
  const last = await idle.openBeside(DESKTOP);
  await idle.closeTab();
  await front(last);
  await last.goto(server.address);
  await waitForPrompts(last, 1);
  assert.ok(!(await transcript(last)).some((line) => line.includes("секрет")), "erased for good");
  await third.closeTab();
  await finish(last);
});

test("the text for a page without scripts never shows while the page loads slowly", async () => {
  const page = await browser.newPage(DESKTOP);
  await page.goto(hosts.address + "?watch-slow");
  await page.enterFrame();
  await waitForPrompts(page, 1);
  await page.leaveFrame();
  const seen = await page.evaluate(() => window.loadSeen);
  assert.ok(seen.frames > 10, `the load was watched: ${JSON.stringify(seen)}`);
  assert.equal(seen.noScriptShown, 0, `frames with the text: ${JSON.stringify(seen)}`);
  await page.close();
});

// An article that embeds the game below its text, as a plain frame or a
// sandboxed one: the page scrolls and focuses only itself.
test("embedded below an article, the page never scrolls its host nor takes the host's focus", async () => {
  for (const sandbox of ["none", "allow-scripts", "allow-scripts allow-same-origin"]) {
    for (const commenting of [true, false]) {
      const page = await browser.newPage(DESKTOP);
      await page.goto(`${hosts.address}?article=${encodeURIComponent(sandbox)}${commenting ? "&comment" : ""}`);
      await page.enterFrame();
      await waitForPrompts(page, 1);
      await page.leaveFrame();
      await settle(page);
      // The host's window resized, as a phone's keyboard or a zoom does.
      for (const height of [500, 620]) {
        await page.setViewport({ width: DESKTOP.width - 100, height });
        await settle(page);
        await settle(page);
      }
      const seen = await page.evaluate(() => ({ ...window.hostSeen, scrollY,
        focused: document.activeElement?.id || document.activeElement?.tagName }));
      const name = `${sandbox}, ${commenting ? "" : "no "}comment being written`;
      assert.deepEqual([seen.scrolledTo, seen.scrollY], [0, 0], `${name}: the host was scrolled`);
      assert.equal(seen.focused, commenting ? "comment" : "BODY", `${name}: the focus`);
      if (commenting) assert.equal(seen.blurs, 0, name);
      await page.close();
    }
  }
});

test("a frame the host gives the focus types into the field without a click", async (context) => {
  for (const sandbox of ["allow-scripts", "allow-scripts allow-same-origin"]) {
    if (engine === "webkit" && !sandbox.includes("allow-same-origin")) {
      context.diagnostic(`webkit: ${sandbox}: WebKit refuses a script's focus in a frame of an opaque origin, even one the host gave the focus`);
      continue;
    }
    const page = await browser.newPage(DESKTOP);
    await page.goto(`${hosts.address}?article=${encodeURIComponent(sandbox)}`);
    await page.enterFrame();
    await waitForPrompts(page, 1);
    await page.leaveFrame();
    await page.evaluate(() => document.querySelector("iframe").focus());
    await page.type("без щелчка");
    await page.press("Enter");
    await page.enterFrame();
    await waitForPrompts(page, 2);
    assert.equal(await lastQuote(page), "без щелчка", sandbox);
    await page.close();
  }
});

// Where the player looks while playing: the field, the turn line and the
// final cue stay in view together, on a desktop window and a phone, and the
// buttons are a finger's size on the phone.
test("the field, the turn line and the cue stay in view, and a phone's buttons are a finger's size", async (context) => {
  const inView = () => Array.from(document.querySelectorAll("#line, #turn, #status"))
    .filter((shown) => shown.textContent !== "" || shown.id === "line")
    .map((shown) => [shown.id, shown.getBoundingClientRect().top >= 0 && shown.getBoundingClientRect().bottom <= innerHeight + 1]);
  const sizes = [[{ width: 1024, height: 700 }, "desktop"], [{ width: 360, height: 640 }, "phone"]];
  for (const [viewport, name] of sizes) {
    if (engine === "webkit" && viewport.width < 447) {
      context.diagnostic(`webkit: ${name}: WebKitGTK's window is never narrower than 447 px`);
      continue;
    }
    const page = await open(server.address, viewport);
    await page.paste(Array.from({ length: 12 }, (_, index) => `ход ${index + 1}`).join("\n") + "\n");
    await waitForPrompts(page, 13);
    await settle(page);
    assert.deepEqual(await page.evaluate(inView), [["line", true], ["turn", true]], `${name}: at turn 13`);
    await page.paste(Array.from({ length: 9 }, (_, index) => `ещё ${index + 1}`).join("\n") + "\n");
    await waitUntil(page, "the final cue", () => document.getElementById("status").textContent.startsWith("Реплик больше не будет"));
    await settle(page);
    assert.deepEqual(await page.evaluate(inView), [["line", true], ["status", true]], `${name}: in the final wait`);
    if (name === "phone") {
      const boxes = await page.evaluate(() => Array.from(document.querySelectorAll("#line, button"),
        (control) => [control.id, control.getBoundingClientRect().toJSON()]));
      for (const [id, box] of boxes) assert.ok(box.height >= 44, `${id}: ${box.height} px high`);
      const buttons = boxes.filter(([id]) => id !== "line").map(([, box]) => box);
      for (const one of buttons) {
        for (const other of buttons.filter((box) => box !== one && box.top > one.top)) {
          assert.ok(other.top - one.bottom >= 4, `a gap between the rows of buttons: ${JSON.stringify([one, other])}`);
        }
      }
    }
    await finish(page);
  }
});
