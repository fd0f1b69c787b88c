// Prints the web page's figures beside a floor: a bare page made of a <pre>,
// an <input> and the same program script, loaded the same way, which fetches
// the same module as a file of its own and compiles it as it arrives, so that
// it shares none of the page's own costs (decoding the module from the page's
// text, the page's markup, style and script). Each figure is a median, but
// the reply's a mean (Firefox and WebKit give performance.now() in whole
// milliseconds), the two pages measured in turn; the ratio is the page's over
// the floor's. The whole is measured `--runs` times (3 unless told), and the
// banner's and the reply's ratios are summed up as the medians of the runs.
//
// - the file gzip-compressed, as static hosts send it;
// - in Chromium, Firefox and WebKit: the banner in the page and on the
//   screen (the next frame), from the start of navigation, over 21 cold
//   loads each, served from this machine, and Enter to the reply in the page
//   (the document holds it; the screen shows it at the next frame, up to
//   17 ms later, for both pages alike), over 15 turns of one game each;
// - in Chromium, whose link and processor can be slowed: the banner over an
//   emulated slow mobile link (400 kbit/s, 400 ms round trip), served
//   gzip-compressed, 7 loads each; and the banner (21 loads) and the reply
//   with the processor 4 times slower.
//
//   node bench/web_page.cjs --site build-web/site --modules build-web/npm/node_modules
//                           [--engines chromium,firefox,webkit] [--runs 3]
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const zlib = require("node:zlib");
const crypto = require("node:crypto");
const { ENGINES, launch, option } = require("../tests/web/browser.cjs");

const COLD_LOADS = 21;
const SLOW_LOADS = 7;
const TURNS = 15;
const SLOW_LINK = { offline: false, latency: 400, downloadThroughput: 400e3 / 8, uploadThroughput: 400e3 / 8 };
// A phone's processor, as Chromium's developer tools emulate it.
const SLOW_CPU = 4;

// The page's module, as bytes: each character of its text is a byte (0x100
// is added to some, web/assemble.cjs).
function moduleOf(page) {
  const text = /<script type="application\/octet-stream" id="module">([^<]*)<\/script>/.exec(page)[1];
  return Buffer.from(Array.from(text, (character) => character.charCodeAt(0) & 0xff));
}

// The floor: the page's own program, shown in a <pre>, a line read from an
// <input> on Enter; its module fetched from /module.wasm.
function barePage(page) {
  const program = /<script>(var createTarvomex[\s\S]*?)<\/script>/.exec(page)[1];
  return `<!DOCTYPE html><meta charset="utf-8"><pre id="shown"></pre><input id="line">
<script>const compiled = WebAssembly.compileStreaming(fetch("/module.wasm"));</script>
<script>${program}</script><script>
const decoder = new TextDecoder("ibm866"), shown = document.getElementById("shown");
let lines = [], waiting = null;
const screen = {
  hasInput: () => lines.length > 0,
  take: (capacity) => lines.shift(),
  took: () => {},
  waitFor: (wakeUp) => { waiting = wakeUp; },
  write: (stream, data) => { shown.textContent += decoder.decode(data); },
  exited: () => {},
  now: () => performance.now(),
};
document.getElementById("line").addEventListener("keydown", (event) => {
  if (event.key !== "Enter") return;
  lines.push(new TextEncoder().encode(event.target.value + "\\n"));
  event.target.value = "";
  if (waiting) { const wakeUp = waiting; waiting = null; wakeUp(); }
});
compiled.then((module) => {
  // (The map of code offsets serves only a failure's report, which the floor never makes.)
  const settings = { console: screen, wasmModule: module, wasmOffsetData: {}, instantiateWasm(imports, receive) {
    WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)); return {}; } };
  createTarvomex(settings);
});
document.getElementById("line").focus();
</script>`;
}

// Watches from the first moment of the document, in the page itself: the
// time the page holds the banner, and the next frame.
const WATCH = `new MutationObserver((changes, observer) => {
  const element = document.querySelector(window.bannerIn);
  if (!element || !element.textContent.includes("Купи слона!")) return;
  observer.disconnect();
  window.bannerHeldAt = performance.now();
  requestAnimationFrame(() => { window.bannerShownAt = performance.now(); });
}).observe(document, { childList: true, subtree: true, characterData: true });`;

// The page with the watch as its first script, which its policy allows by
// hash; the floor with the watch at its start.
function watched(html, shownIn) {
  const watch = `window.bannerIn = ${JSON.stringify(shownIn)};\n${WATCH}`;
  const hash = `'sha256-${crypto.createHash("sha256").update(watch).digest("base64")}'`;
  if (!html.includes("Content-Security-Policy")) return `<script>${watch}</script>` + html;
  return html.replace("script-src ", `script-src ${hash} `)
    .replace(/(<meta http-equiv="Content-Security-Policy"[^>]*>)/, `$1<script>${watch}</script>`);
}

// Serves the two pages and the floor's module, gzip-compressed as a static
// host does.
function serve(pages) {
  const server = http.createServer((request, response) => {
    const body = pages[request.url];
    if (!body) return response.writeHead(404).end();
    const type = request.url.endsWith(".wasm") ? "application/wasm" : "text/html; charset=utf-8";
    response.writeHead(200, { "Content-Type": type, "Content-Encoding": "gzip", "Cache-Control": "no-store" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () =>
    resolve({ address: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() })));
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;

// Chromium's emulation of a slow link or a slow processor (`cpu` times
// slower), for a page before it loads.
async function slowDown(page, { link, cpu } = {}) {
  if (!link && !cpu) return;
  const cdp = await page.page.createCDPSession();
  if (link) {
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", link);
  }
  if (cpu) await cdp.send("Emulation.setCPUThrottlingRate", { rate: cpu });
}

// Milliseconds from the start of navigation until the page holds the banner,
// and until it is on the screen (the first frame after that).
async function bannerTime(browser, address, conditions) {
  const page = await browser.newPage({ width: 900, height: 620 });
  await slowDown(page, conditions);
  await page.goto(address);
  await page.waitUntil("the banner", () => window.bannerShownAt !== undefined);
  const time = await page.evaluate(() => [window.bannerHeldAt, window.bannerShownAt]);
  await page.close();
  return time;
}

// Milliseconds from Enter until the page holds the reply, for each turn of a
// game.
async function replyTimes(browser, address, shownIn, conditions) {
  const page = await browser.newPage({ width: 900, height: 620 });
  await slowDown(page, conditions);
  await page.goto(address);
  await page.waitUntil("the prompt", (selector) => document.querySelector(selector)?.textContent.includes("> "), shownIn);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
  const times = [];
  for (let turn = 0; turn < TURNS; ++turn) {
    await page.evaluate((selector, word) => {
      const element = document.querySelector(selector);
      window.replyShown = new Promise((resolve) => {
        document.addEventListener("keydown", function atEnter(event) {
          if (event.key !== "Enter") return;
          document.removeEventListener("keydown", atEnter, { capture: true });
          const start = performance.now();
          const observer = new MutationObserver(() => {
            if (!element.textContent.includes(`Все говорят "${word}"`)) return;
            observer.disconnect();
            resolve(performance.now() - start);
          });
          observer.observe(element, { childList: true, subtree: true, characterData: true });
        }, { capture: true });
      });
    }, shownIn, `word${turn}`);
    await page.type(`word${turn}`);
    await page.press("Enter");
    times.push(await page.evaluate(() => window.replyShown));
  }
  await page.close();
  return times;
}

function row(figure, pageValue, floorValue, unit, budget) {
  console.log(`${figure.padEnd(44)} ${pageValue.toFixed(2).padStart(8)} ${floorValue.toFixed(2).padStart(8)}` +
              ` ${(pageValue / floorValue).toFixed(2).padStart(6)}  ${unit.padEnd(4)} ${budget}`);
}

async function main() {
  const page = fs.readFileSync(path.join(option("site"), "index.html"), "utf8");
  const pages = { "/page.html": zlib.gzipSync(watched(page, "main"), { level: 9 }),
                  "/bare.html": zlib.gzipSync(watched(barePage(page), "#shown"), { level: 9 }),
                  "/module.wasm": zlib.gzipSync(moduleOf(page), { level: 9 }) };
  const server = await serve(pages);
  const targets = [[server.address + "/page.html", "main"], [server.address + "/bare.html", "#shown"]];
  const engines = (option("engines") ?? ENGINES.join(",")).split(",");
  const runs = Number(option("runs") ?? 3);
  // The goals' ratios of each run: banner in the page, Enter to reply.
  const ratios = {};
  const note = (name, pageValue, floorValue) => (ratios[name] ??= []).push(pageValue / floorValue);
  for (let run = 1; run <= runs; ++run) {
    console.log(`run ${run} of ${runs}`);
    console.log(`${"figure".padEnd(44)} ${"page".padStart(8)} ${"floor".padStart(8)} ${"ratio".padStart(6)}  unit budget`);
    row("file, gzip-compressed", zlib.gzipSync(page, { level: 9 }).length / 1024,
        (pages["/bare.html"].length + pages["/module.wasm"].length) / 1024, "KiB", "24");
    const held = (loads) => loads.map(([inPage]) => inPage);
    const onScreen = (loads) => loads.map(([, shown]) => shown);
    for (const engine of engines) {
      const browser = await launch(engine, path.resolve(option("modules")), server.address);
      const measured = { cold: [[], []], slow: [[], []], throttled: [[], []], reply: [[], []], throttledReply: [[], []] };
      for (let load = 0; load < COLD_LOADS; ++load)
        for (const [which, [address]] of targets.entries())
          measured.cold[which].push(await bannerTime(browser, address));
      if (engine === "chromium") {
        for (let load = 0; load < SLOW_LOADS; ++load)
          for (const [which, [address]] of targets.entries())
            measured.slow[which].push(await bannerTime(browser, address, { link: SLOW_LINK }));
        for (let load = 0; load < COLD_LOADS; ++load)
          for (const [which, [address]] of targets.entries())
            measured.throttled[which].push(await bannerTime(browser, address, { cpu: SLOW_CPU }));
        for (const [which, [address, shownIn]] of targets.entries())
          measured.throttledReply[which] = await replyTimes(browser, address, shownIn, { cpu: SLOW_CPU });
      }
      for (const [which, [address, shownIn]] of targets.entries())
        measured.reply[which] = await replyTimes(browser, address, shownIn);
      await browser.close();

      row(`${engine}: banner in the page (${COLD_LOADS} loads)`, median(held(measured.cold[0])), median(held(measured.cold[1])), "ms", "60");
      row(`${engine}: banner on the screen (${COLD_LOADS} loads)`, median(onScreen(measured.cold[0])), median(onScreen(measured.cold[1])), "ms", "");
      if (engine === "chromium") {
        row(`${engine}: banner on a slow link (${SLOW_LOADS} loads)`, median(onScreen(measured.slow[0])), median(onScreen(measured.slow[1])), "ms", "1500");
        row(`${engine} ${SLOW_CPU}x slower: banner in the page`, median(held(measured.throttled[0])), median(held(measured.throttled[1])), "ms", "");
        row(`${engine} ${SLOW_CPU}x slower: banner on the screen`, median(onScreen(measured.throttled[0])), median(onScreen(measured.throttled[1])), "ms", "");
        row(`${engine} ${SLOW_CPU}x slower: Enter to reply, mean`, mean(measured.throttledReply[0]), mean(measured.throttledReply[1]), "ms", "");
      }
      row(`${engine}: Enter to reply, mean (${TURNS} turns)`, mean(measured.reply[0]), mean(measured.reply[1]), "ms", "5");
      const spread = (values) => `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`;
      console.log(`  ${engine} page spreads: banner in the page ${spread(held(measured.cold[0]))}; reply ${spread(measured.reply[0])}`);
      note(`${engine}: banner`, median(held(measured.cold[0])), median(held(measured.cold[1])));
      note(`${engine}: reply`, mean(measured.reply[0]), mean(measured.reply[1]));
      if (engine === "chromium") {
        note(`${engine} ${SLOW_CPU}x slower: banner`, median(held(measured.throttled[0])), median(held(measured.throttled[1])));
        note(`${engine} ${SLOW_CPU}x slower: reply`, mean(measured.throttledReply[0]), mean(measured.throttledReply[1]));
      }
    }
  }
  console.log(`\nratios, page over floor: the median of ${runs} runs (each run's in brackets); goals: banner 1.10, reply 1.30`);
  for (const [name, values] of Object.entries(ratios)) {
    console.log(`${name.padEnd(44)} ${median(values).toFixed(2).padStart(6)}  [${values.map((value) => value.toFixed(2)).join(" ")}]`);
  }
  server.stop();
}

main();
