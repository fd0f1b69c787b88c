// Prints the web page's figures beside a floor: a bare page made of a <pre>,
// an <input> and the same program, loaded the same way. Each figure is a
// median, the two pages measured in turn; the ratio is the page's over the
// floor's.
//
// - the file gzip-compressed, as static hosts send it;
// - the banner in the page and on the screen (the next frame), from the
//   start of navigation, over 21 cold loads each, served from this machine;
// - the same over an emulated slow mobile link (400 kbit/s, 400 ms round
//   trip), served gzip-compressed, 7 loads each;
// - Enter to the reply in the page (the document holds it; the screen shows
//   it at the next frame, up to 17 ms later, for both pages alike), over 15
//   turns of one game each.
//
//   node bench/web_page.cjs --site build-web/site --modules build-web/npm/node_modules
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const zlib = require("node:zlib");
const { launchChromium, option } = require("../tests/web/browser.cjs");

const COLD_LOADS = 21;
const SLOW_LOADS = 7;
const TURNS = 15;
const SLOW_LINK = { offline: false, latency: 400, downloadThroughput: 400e3 / 8, uploadThroughput: 400e3 / 8 };

// The floor: the page's own module and program, shown in a <pre>, a line
// read from an <input> on Enter.
function barePage(page) {
  const module = /<script type="application\/octet-stream" id="module">([^<]*)<\/script>/.exec(page)[1];
  const program = /<script>(var createTarvomex[\s\S]*?)<\/script>/.exec(page)[1];
  return `<!DOCTYPE html><meta charset="utf-8"><pre id="shown"></pre><input id="line">
<script>${program}</script><script>
const decoder = new TextDecoder("ibm866"), shown = document.getElementById("shown");
const binary = atob("${module}"), bytes = new Uint8Array(binary.length);
for (let at = 0; at < binary.length; ++at) bytes[at] = binary.charCodeAt(at);
let lines = [], waiting = null;
const screen = {
  take: (capacity) => lines.length ? lines.shift() : null,
  waitFor: (capacity, deliver) => { waiting = deliver; },
  write: (stream, data) => { shown.textContent += decoder.decode(data); },
  exited: () => {},
};
document.getElementById("line").addEventListener("keydown", (event) => {
  if (event.key !== "Enter") return;
  const line = Uint8Array.from(event.target.value + "\\r\\n", (c) => c.charCodeAt(0));
  event.target.value = "";
  if (waiting) { const deliver = waiting; waiting = null; deliver(line); } else lines.push(line);
});
WebAssembly.compile(bytes).then((module) => {
  const settings = { console: screen, wasmBytes: bytes, wasmModule: module, instantiateWasm(imports, receive) {
    WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)); return {}; } };
  createTarvomex(settings);
});
document.getElementById("line").focus();
</script>`;
}

// Serves the two pages, gzip-compressed as a static host does.
function serve(pages) {
  const server = http.createServer((request, response) => {
    const body = pages[request.url];
    if (!body) return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Content-Encoding": "gzip",
                              "Cache-Control": "no-store" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () =>
    resolve({ address: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() })));
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// Milliseconds from the start of navigation until the page holds the banner,
// and until it is on the screen (the first frame after that).
async function bannerTime(browser, address, shownIn, link) {
  const page = await browser.newPage();
  await page.setCacheEnabled(false);
  if (link) {
    const network = await page.createCDPSession();
    await network.send("Network.enable");
    await network.send("Network.emulateNetworkConditions", link);
  }
  // Watches from the first moment of the document, in the page itself.
  await page.evaluateOnNewDocument((selector) => {
    new MutationObserver((changes, observer) => {
      const element = document.querySelector(selector);
      if (!element || !element.textContent.includes("Купи слона!")) return;
      observer.disconnect();
      window.bannerHeldAt = performance.now();
      requestAnimationFrame(() => { window.bannerShownAt = performance.now(); });
    }).observe(document, { childList: true, subtree: true, characterData: true });
  }, shownIn);
  await page.goto(address, { waitUntil: "domcontentloaded", timeout: 60000 });
  const time = await page.waitForFunction(() => window.bannerShownAt && [window.bannerHeldAt, window.bannerShownAt],
                                          { timeout: 60000 }).then((handle) => handle.jsonValue());
  await page.close();
  return time;
}

// Milliseconds from Enter until the page holds the reply, for each turn of a
// game.
async function replyTimes(browser, address, shownIn) {
  const page = await browser.newPage();
  await page.goto(address, { waitUntil: "load" });
  await page.waitForFunction((selector) => document.querySelector(selector)?.textContent.includes("> "),
                             {}, shownIn);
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
    await page.keyboard.type(`word${turn}`);
    await page.keyboard.press("Enter");
    times.push(await page.evaluate(() => window.replyShown));
  }
  await page.close();
  return times;
}

function row(figure, pageValue, floorValue, unit, budget) {
  console.log(`${figure.padEnd(34)} ${pageValue.toFixed(1).padStart(8)} ${floorValue.toFixed(1).padStart(8)}` +
              ` ${(pageValue / floorValue).toFixed(2).padStart(6)}  ${unit.padEnd(4)} ${budget}`);
}

async function main() {
  const page = fs.readFileSync(path.join(option("site"), "index.html"), "utf8");
  const pages = { "/page.html": zlib.gzipSync(page, { level: 9 }),
                  "/bare.html": zlib.gzipSync(barePage(page), { level: 9 }) };
  const server = await serve(pages);
  const chromium = await launchChromium(option("modules"));
  const browser = chromium.browser;
  const measured = { cold: [[], []], slow: [[], []], reply: [[], []] };
  const targets = [[server.address + "/page.html", "main"], [server.address + "/bare.html", "#shown"]];
  for (let load = 0; load < COLD_LOADS; ++load)
    for (const [which, [address, shownIn]] of targets.entries())
      measured.cold[which].push(await bannerTime(browser, address, shownIn));
  for (let load = 0; load < SLOW_LOADS; ++load)
    for (const [which, [address, shownIn]] of targets.entries())
      measured.slow[which].push(await bannerTime(browser, address, shownIn, SLOW_LINK));
  for (const [which, [address, shownIn]] of targets.entries())
    measured.reply[which] = await replyTimes(browser, address, shownIn);
  await chromium.close();
  server.stop();

  console.log(`${"figure".padEnd(34)} ${"page".padStart(8)} ${"floor".padStart(8)} ${"ratio".padStart(6)}  unit budget`);
  row("file, gzip-compressed", pages["/page.html"].length / 1024, pages["/bare.html"].length / 1024, "KiB", "24");
  const held = (loads) => loads.map(([inPage]) => inPage);
  const onScreen = (loads) => loads.map(([, shown]) => shown);
  row(`banner in the page (${COLD_LOADS} loads)`, median(held(measured.cold[0])), median(held(measured.cold[1])), "ms", "60");
  row(`banner on the screen (${COLD_LOADS} loads)`, median(onScreen(measured.cold[0])), median(onScreen(measured.cold[1])), "ms", "");
  row(`banner on a slow link (${SLOW_LOADS} loads)`, median(onScreen(measured.slow[0])), median(onScreen(measured.slow[1])), "ms", "1500");
  row(`Enter to reply in the page (${TURNS} turns)`, median(measured.reply[0]), median(measured.reply[1]), "ms", "5");
  const spread = (values) => `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`;
  console.log(`page spreads: banner in the page ${spread(held(measured.cold[0]))}; slow ${spread(onScreen(measured.slow[0]))}; ` +
              `reply ${spread(measured.reply[0])}`);
}

main();
