// The console the program runs in: a terminal with the line editing of a
// Windows console. Typed text goes to the program as code page 866 bytes when
// Enter is pressed (with CR LF), Ctrl+D ends the input, and the program's
// code page 866 output is shown as text. Standard error appears apart.
"use strict";

const cp866 = new TextDecoder("ibm866");
// The reverse of the browser's own decoder, so that no table is written here.
const toCp866 = new Map();
for (let byte = 0; byte < 256; ++byte) toCp866.set(cp866.decode(Uint8Array.of(byte)), byte);
const UNMAPPABLE = "?".charCodeAt(0);

// Beyond this many characters a line is no longer echoed, so that a huge
// paste cannot stall the page; the program still receives all of it.
const ECHO_LIMIT = 4096;

function encode(text) {
  const bytes = new Uint8Array(text.length);
  let size = 0;
  for (let at = 0; at < text.length; ++at) {
    const unit = text.charCodeAt(at);
    if (unit < 0x80) {
      bytes[size++] = unit;
      continue;
    }
    const character = String.fromCodePoint(text.codePointAt(at));
    if (character.length === 2) ++at;
    const byte = toCp866.get(character);
    bytes[size++] = byte === undefined ? UNMAPPABLE : byte;
  }
  return bytes.subarray(0, size);
}

const terminal = new Terminal({ cursorBlink: true, convertEol: false, scrollback: 5000 });
const fit = new FitAddon.FitAddon();
terminal.loadAddon(fit);
terminal.open(document.getElementById("terminal"));
fit.fit();
window.addEventListener("resize", () => fit.fit());
const status = document.getElementById("status");
const errors = document.getElementById("errors");
const errorText = document.getElementById("error-text");

// Typed input waiting for the program: chunks of bytes, and null for an end
// of input.
class InputQueue {
  constructor() {
    this.chunks = [];
    this.waiting = null;
  }
  push(chunk) {
    this.chunks.push(chunk);
    if (this.waiting) {
      const { capacity, deliver } = this.waiting;
      this.waiting = null;
      deliver(this.take(capacity));
    }
  }
  // Up to `capacity` bytes, an empty array for an end of input, or null
  // when nothing has been typed yet.
  take(capacity) {
    if (this.chunks.length === 0) return null;
    const first = this.chunks[0];
    if (first === null) {
      this.chunks.shift();
      return new Uint8Array(0);
    }
    if (first.length <= capacity) return this.chunks.shift();
    this.chunks[0] = first.subarray(capacity);
    return first.subarray(0, capacity);
  }
  waitFor(capacity, deliver) {
    this.waiting = { capacity, deliver };
  }
}

let session = null;

// One run of the program, from its banner to its exit.
class Session {
  constructor() {
    this.input = new InputQueue();
    this.line = "";
    this.lastWasReturn = false;
    this.running = true;
    terminal.reset();
    errors.hidden = true;
    errorText.textContent = "";
    status.textContent = "";
    // Everything the program writes comes through `write`; the runtime's own
    // messages go to the browser's console.
    createTarvomex({ console: this, print: console.log, printErr: console.warn });
  }

  // The keyboard, as a console edits a line before the program reads it.
  // Runs of ordinary characters (a paste may be huge) are taken whole.
  type(data) {
    for (const piece of data.split(/([\r\n\b\x7f\x04])/)) {
      if (piece === "\r" || piece === "\n") {
        if (!(piece === "\n" && this.lastWasReturn)) this.enter();
      } else if (piece === "\x7f" || piece === "\b") {
        this.backspace();
      } else if (piece === "\x04") {
        this.endOfInput();
      } else {
        this.append(piece.replace(/[\x00-\x1f]/g, ""));
      }
      if (piece !== "") this.lastWasReturn = piece === "\r";
    }
  }

  append(text) {
    const shown = Math.max(0, Math.min(text.length, ECHO_LIMIT - this.line.length));
    if (shown > 0) terminal.write(text.slice(0, shown));
    if (shown < text.length && this.line.length + shown <= ECHO_LIMIT) terminal.write("\u2026");
    this.line += text;
  }

  enter() {
    terminal.write("\r\n");
    this.input.push(encode(this.line + "\r\n"));
    this.line = "";
  }

  // Removes the last character, a surrogate pair as one.
  backspace() {
    if (this.line.length === 0) return;
    const echoed = this.line.length <= ECHO_LIMIT;
    const last = this.line.codePointAt(this.line.length - 2);
    this.line = this.line.slice(0, last > 0xffff ? -2 : -1);
    if (echoed) terminal.write("\b \b");
  }

  endOfInput() {
    if (this.line.length > 0) this.input.push(encode(this.line));
    this.line = "";
    this.input.push(null);
  }

  // Called by the program.
  take(capacity) {
    return this.input.take(capacity);
  }
  waitFor(capacity, deliver) {
    this.input.waitFor(capacity, deliver);
  }
  write(stream, bytes) {
    const text = cp866.decode(bytes).replaceAll("\0", "");
    if (stream === 2) {
      errors.hidden = false;
      errorText.textContent += text;
    } else {
      terminal.write(text);
    }
  }
  exited(exitStatus) {
    this.running = false;
    status.textContent = "exit status " + exitStatus;
    terminal.write("\r\n\x1b[2m[exit status " + exitStatus + "] Press Enter to play again.\x1b[0m");
  }
}

terminal.onData((data) => {
  if (session.running) session.type(data);
  else if (data.includes("\r")) session = new Session();
});

session = new Session();
terminal.focus();
