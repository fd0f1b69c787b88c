// Runs the link command given after it and fails the link when Asyncify
// reports a name pattern that matches no function of the module: a renamed
// or vanished function would otherwise leave the page unable to resume from
// that call, which shows only when the page runs.
//
//   node asyncify_checked_link.cjs <link command...>
"use strict";

const { spawnSync } = require("node:child_process");
const fs = require("node:fs");

const [command, ...args] = process.argv.slice(2);
const link = spawnSync(command, args, { stdio: ["inherit", "inherit", "pipe"], encoding: "utf8" });
process.stderr.write(link.stderr ?? "");
if (link.error) throw link.error;
if (link.status !== 0) process.exit(link.status ?? 1);
const unmatched = link.stderr.match(/non-matching pattern: [^\n]*/g);
if (unmatched) {
  // No output is left behind that the next build would take as up to date.
  const output = args[args.indexOf("-o") + 1];
  for (const made of [output, output.replace(/\.js$/, ".wasm")]) fs.rmSync(made, { force: true });
  console.error("Asyncify names that match no function of the module; update the list in " +
                `cmake/web.cmake:\n  ${unmatched.join("\n  ")}`);
  process.exit(1);
}
