// Prints the web page's figures: the site's files gzip-compressed as a static
// host sends them, and the time from the start of loading to the banner on
// the screen in headless Chromium (median, minimum and maximum of 21 loads,
// each with an empty cache).
//
//   node bench/web_page.cjs --site build-web/site --modules build-web/npm/node_modules
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const { serveSite, launchChromium, option } = require("../tests/web/browser.cjs");

const LOADS = 21;

async function main() {
  const site = option("site");
  let total = 0;
  for (const name of fs.readdirSync(site).sort()) {
    const bytes = fs.readFileSync(path.join(site, name));
    const compressed = zlib.gzipSync(bytes, { level: 9 }).length;
    total += compressed;
    console.log(`${name.padEnd(16)} ${String(bytes.length).padStart(8)} B  gzip ${(compressed / 1024).toFixed(1).padStart(6)} KiB`);
  }
  console.log(`${"site".padEnd(16)} ${"".padStart(8)}    gzip ${(total / 1024).toFixed(1).padStart(6)} KiB (budget 250)`);

  const server = await serveSite(site);
  const chromium = await launchChromium(option("modules"));
  const times = [];
  for (let load = 0; load < LOADS; ++load) {
    const page = await chromium.browser.newPage();
    await page.setCacheEnabled(false);
    await page.goto(server.address, { waitUntil: "domcontentloaded" });
    // performance.now() counts from the start of the navigation.
    times.push(await page.waitForFunction(() => {
      const rows = document.querySelector(".xterm-rows");
      return rows && rows.textContent.includes("Купи слона!") && performance.now();
    }, { polling: "raf" }).then((handle) => handle.jsonValue()));
    await page.close();
  }
  await chromium.close();
  server.stop();
  times.sort((a, b) => a - b);
  console.log(`banner shown after ${times[LOADS >> 1].toFixed(0)} ms median ` +
              `(min ${times[0].toFixed(0)}, max ${times[LOADS - 1].toFixed(0)}) of ${LOADS} loads`);
}

main();
