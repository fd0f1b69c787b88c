// The site served by python3 -m http.server on 127.0.0.1, and Debian's
// Chromium, headless, driven by puppeteer-core from the build's npm packages.
"use strict";

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

// Serves `site`; resolves to { address, stop }.
function serveSite(site) {
  const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                   "--directory", site], { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolve, reject) => {
    server.stdout.on("data", (data) => {
      const found = /port (\d+)/.exec(data.toString());
      if (found) resolve({ address: `http://127.0.0.1:${found[1]}/`, stop: () => server.kill() });
    });
    server.on("exit", () => reject(new Error("the web server ended")));
  });
}

// The browser found on PATH, or where CHROMIUM says.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("no Chromium on PATH; set CHROMIUM");
}

// A headless Chromium with a profile of its own; resolves to
// { browser, close }. Chromium refuses to start as root without its sandbox
// turned off, so only then is it turned off.
async function launchChromium(modules) {
  const puppeteer = require(path.join(modules, "puppeteer-core"));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-chromium-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args,
                                           userDataDir: profile });
  return {
    browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

function option(name) {
  const at = process.argv.indexOf("--" + name);
  return at < 0 ? undefined : path.resolve(process.argv[at + 1]);
}

module.exports = { serveSite, launchChromium, option };
