// Writes the one-file site: the page's HTML with its style, the program's
// JavaScript, its WebAssembly module (a character a byte, moduleText) and
// the page's script all inlined, the scripts minified, so that the file plays from disk and
// offline; SHA256SUMS beside it.
// Its Content-Security-Policy allows exactly these scripts and this style, by
// their hashes, and the compilation of the module: the page can fetch nothing.
//
//   node assemble.cjs --page web --program build-web/tarvomex.js --site build-web/site
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const acorn = require("acorn");
const walk = require("acorn-walk");
const SYNTAX = { ecmaVersion: 2022 };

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

// A script as it runs, minified by terser: comments, spacing and long local
// names are for its readers. `ownScope` scripts (the page's) may have their
// top-level names shortened too; the program's loader keeps them, since the
// page calls it by name.
async function minified(text, ownScope) {
  const { minify } = require("terser");
  const { code } = await minify(text, { ecma: 2020, toplevel: ownScope, compress: { passes: 2 } });
  if (code.toLowerCase().includes("</script")) throw new Error("a minified script holds </script");
  return code;
}

// The program's loader without the paths that fetch its module, which the
// page never takes: it hands every game the module it compiled
// (instantiateWasm). Each function of those paths that the loader defines is
// emptied, whichever Emscripten made it (they differ in name from version to
// version); a loader that still names fetch or XMLHttpRequest has a path not
// known here, which is an error, to be looked at.
const FETCHING = ["instantiateAsync", "instantiateArrayBuffer", "getBinaryPromise", "getBinary",
                  "getBinarySync", "read_", "readAsync", "readBinary"];
const REQUESTS = ["fetch", "XMLHttpRequest"];
function withoutFetching(text) {
  const bodies = [];
  walk.full(acorn.parse(text, SYNTAX), (node) => {
    const name = node.type === "FunctionDeclaration" ? node.id.name
      : node.type === "AssignmentExpression" && node.right.type === "ArrowFunctionExpression" ? node.left.name : null;
    if (FETCHING.includes(name)) bodies.push(node.body ?? node.right.body);
  });
  for (const body of bodies.sort((one, other) => other.start - one.start)) {
    text = text.slice(0, body.start) + "{}" + text.slice(body.end);
  }
  const left = new Set();
  walk.full(acorn.parse(text, SYNTAX), (node) => {
    if (node.type === "Identifier" && REQUESTS.includes(node.name)) left.add(node.name);
  });
  if (left.size) throw new Error(`the loader still makes requests: ${[...left].join(", ")}`);
  return text;
}

// The module as text, a character a byte: a byte below 0x80 as itself, the
// others 0x100 above it, and so are NUL, CR and "<", which the HTML parser
// would change or end the element at. gzip takes a twentieth more off it than
// off hexadecimal, which splits each byte in two, and a third more than off
// base64, which mixes the bytes' bits.
function moduleText(bytes) {
  return Array.from(bytes, (byte) => String.fromCharCode(byte >= 0x80 || byte === 0 || byte === 0x0d || byte === 0x3c
                                                         ? 0x100 + byte : byte)).join("");
}

module.exports = { withoutFetching };
if (require.main === module) {
  assemble().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

async function assemble() {
  const page = option("page");
  const program = option("program");
  const site = option("site");
  const wasm = fs.readFileSync(program.replace(/\.js$/, ".wasm"));
  const parts = {
    "@STYLE@": inlined(path.join(page, "page.css"), "</style"),
    "@MODULE@": moduleText(wasm),
    // Which module a kept game was played with: another one may not replay it.
    "@MODULE_SUM@": crypto.createHash("sha256").update(wasm).digest("hex").slice(0, 16),
    "@PROGRAM@": await minified(withoutFetching(inlined(program, "</script")), false),
    "@PAGE@": await minified(inlined(path.join(page, "page.js"), "</script"), true),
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
}
