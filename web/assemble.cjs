// Writes the one-file site: the page's HTML with its style, the program's
// JavaScript, its WebAssembly module (in hexadecimal, which keeps the
// module's repeats byte-aligned, so that gzip takes a sixth more off the site
// than with base64) and the page's script all
// inlined, so that the file plays from disk and offline; SHA256SUMS beside it.
// Its Content-Security-Policy allows exactly these scripts and this style, by
// their hashes, and the compilation of the module: the page can fetch nothing.
//
//   node assemble.cjs --page web --program build-web/tarvomex.js --site build-web/site
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

function option(name) {
  const at = process.argv.indexOf("--" + name);
  if (at < 0) throw new Error("missing --" + name);
  return path.resolve(process.argv[at + 1]);
}

// Text that goes inside a <script> or <style> element, which must not end it early.
function inlined(file, closing) {
  const text = fs.readFileSync(file, "utf8").replace(/\n\/\/# sourceMappingURL=[^\n]*/g, "");
  if (text.toLowerCase().includes(closing)) throw new Error(`${file} holds ${closing}`);
  return text.trim();
}

// The page's own script as it runs: its comments and indentation are for
// its readers.
function withoutComments(text) {
  return text.replace(/^\s*\/\/.*\n/gm, "").replace(/^ +/gm, "").replace(/ \/\/ .*$/gm, "");
}

const page = option("page");
const program = option("program");
const site = option("site");
const parts = {
  "@STYLE@": inlined(path.join(page, "page.css"), "</style"),
  "@MODULE@": fs.readFileSync(program.replace(/\.js$/, ".wasm")).toString("hex"),
  "@PROGRAM@": inlined(program, "</script"),
  "@PAGE@": withoutComments(inlined(path.join(page, "page.js"), "</script")),
};
let html = fs.readFileSync(path.join(page, "index.html"), "utf8");
for (const [mark, text] of Object.entries(parts)) {
  if (!html.includes(mark)) throw new Error(`index.html has no ${mark}`);
  html = html.replace(mark, () => text);
}

const hash = (text) => `'sha256-${crypto.createHash("sha256").update(text).digest("base64")}'`;
const inline = (tag) => Array.from(html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g")),
                                   (found) => hash(found[1]));
const policy = ["default-src 'none'", `script-src ${inline("script").join(" ")} 'wasm-unsafe-eval'`,
                `style-src ${inline("style").join(" ")}`, "img-src data:", "base-uri 'none'",
                "form-action 'none'"].join("; ");
if (!html.includes("@POLICY@")) throw new Error("index.html has no @POLICY@");
html = html.replace("@POLICY@", policy);

fs.rmSync(site, { recursive: true, force: true });
fs.mkdirSync(site, { recursive: true });
fs.writeFileSync(path.join(site, "index.html"), html);
const sum = crypto.createHash("sha256").update(html).digest("hex");
fs.writeFileSync(path.join(site, "SHA256SUMS"), `${sum}  index.html\n`);
