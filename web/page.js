// The page is the program's console: what the program writes is a
// transcript of text, and the line it reads is a real text field, so that
// the browser does all the editing, input methods, clipboard and screen
// reading. Enter gives the line to the program as code page 866 bytes with
// CR LF; Ctrl+D in an empty field ends the input.
"use strict";

const cp866 = new TextDecoder("ibm866");
// The reverse of the browser's own decoder, so that no table is written here.
const toCp866 = new Map();
for (let byte = 0; byte < 256; ++byte) toCp866.set(cp866.decode(Uint8Array.of(byte)), byte);
const UNMAPPABLE = 0x3f;
// Longer lines are shown cut, so that a huge paste cannot stall the page;
// the program still gets all of it.
const SHOWN_LIMIT = 4096;

const element = (id) => document.getElementById(id);
const transcript = element("transcript");
const entry = element("entry");
const prompt = element("prompt");
const field = element("line");
const status = element("status");
const errors = element("errors");
const errorText = element("error-text");

// What the program receives for a typed line: a decomposed letter is one
// letter, and a character the code page lacks is '?'.
function encode(text) {
  text = text.normalize("NFC");
  const bytes = new Uint8Array(text.length);
  let size = 0;
  for (let at = 0; at < text.length; ++at) {
    const unit = text.charCodeAt(at);
    if (unit < 0x80) {
      bytes[size++] = unit;
      continue;
    }
    const character = String.fromCodePoint(text.codePointAt(at));
    at += character.length - 1;
    bytes[size++] = toCp866.get(character) ?? UNMAPPABLE;
  }
  return bytes.subarray(0, size);
}

// Text is only text: a control character is shown as its picture.
function shown(text) {
  if (text.length > SHOWN_LIMIT) text = text.slice(0, SHOWN_LIMIT) + "…";
  return text.replace(/[\0-\x08\x0b-\x1f\x7f]/g, (control) =>
    String.fromCharCode(control === "\x7f" ? 0x2421 : 0x2400 + control.charCodeAt(0)));
}

// Adds a finished line to the transcript; the player's own words are not
// read out again.
function addLine(text, typed) {
  const line = document.createElement("div");
  line.textContent = shown(text);
  if (typed !== undefined) {
    const words = document.createElement("span");
    words.setAttribute("aria-hidden", "true");
    words.textContent = shown(typed);
    line.append(words);
  }
  transcript.append(line);
}

function showNewest() {
  entry.scrollIntoView({ block: "nearest" });
}

// One run of the program, from its banner to its exit.
class Session {
  constructor() {
    this.entered = []; // lines waiting for the program: bytes, or null for an end of input
    this.reading = null; // the rest of the line the program is reading
    this.waiting = null;
    this.pending = ""; // output after the last line end, shown before the field
    this.running = true;
    prompt.textContent = "";
    errors.hidden = true;
    errorText.textContent = "";
    entry.hidden = false;
  }

  // From the field: a line, or null for an end of input.
  enter(text) {
    this.entered.push(text === null ? null : encode(text + "\r\n"));
    if (this.waiting) {
      const { capacity, deliver } = this.waiting;
      this.waiting = null;
      deliver(this.take(capacity));
    }
  }

  // The program's side (platform_web.js). A line appears after the prompt
  // when the program takes it, as the program received it.
  take(capacity) {
    if (!this.reading?.length) {
      if (this.entered.length === 0) return null;
      this.reading = this.entered.shift();
      if (this.reading === null) return new Uint8Array(0);
      const typed = this.reading.subarray(0, Math.min(this.reading.length - 2, SHOWN_LIMIT + 1));
      addLine(this.pending, cp866.decode(typed));
      this.pending = "";
      prompt.textContent = "";
    }
    const piece = this.reading.subarray(0, capacity);
    this.reading = this.reading.subarray(piece.length);
    return piece;
  }
  waitFor(capacity, deliver) {
    this.waiting = { capacity, deliver };
    status.textContent = "";
    // At the next frame, with the browser's own layout, not in this task.
    requestAnimationFrame(() => {
      field.focus({ preventScroll: true });
      showNewest();
    });
  }
  write(stream, bytes) {
    const text = cp866.decode(bytes);
    if (stream === 2) {
      errors.hidden = false;
      errorText.textContent += text;
      errors.scrollIntoView({ block: "nearest" });
      return;
    }
    text.split("\n").forEach((piece, index) => {
      if (index > 0) {
        addLine(this.pending.replace(/\r$/, ""));
        this.pending = "";
      }
      if (this.pending.length <= SHOWN_LIMIT) this.pending += piece;
    });
    prompt.textContent = shown(this.pending);
  }
  exited(exitStatus) {
    this.running = false;
    this.entered = [];
    if (this.pending) addLine(this.pending);
    prompt.textContent = "";
    status.textContent = `Игра окончена, код выхода ${exitStatus}. Нажмите Enter, чтобы сыграть ещё раз.`;
    showNewest();
  }
}

function failed(reason) {
  status.textContent = "";
  entry.hidden = true;
  const failure = element("failure");
  failure.hidden = false;
  failure.textContent = "Игра не запустилась: браузер не смог запустить её программу " +
    `(${reason?.message ?? reason}). Попробуйте обновить страницу или открыть её в другом браузере.`;
}

// The module is in the page; it is compiled once, and each game is a new
// instance of it.
let moduleBytes;
let compiled;
let offsetData;
let session;

function newGame() {
  session = new Session();
  const game = session;
  compiled.then((module) => {
    const settings = {
      console: game, wasmBytes: moduleBytes, wasmModule: module, wasmOffsetData: offsetData,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), failed);
        return {};
      },
    };
    createTarvomex(settings).catch(failed);
    offsetData = settings.wasmOffsetData;
  }).catch(failed);
}

entry.addEventListener("submit", (event) => {
  event.preventDefault();
  const text = field.value;
  field.value = "";
  if (session.running) session.enter(text);
  else newGame();
});

field.addEventListener("keydown", (event) => {
  if (event.ctrlKey && !event.altKey && !event.metaKey && event.code === "KeyD" && field.value === "") {
    event.preventDefault();
    if (session.running) session.enter(null);
  }
});

// A paste of several lines gives one line each, as a console does; its
// unfinished last piece stays in the field.
field.addEventListener("paste", (event) => {
  const text = event.clipboardData?.getData("text/plain") ?? "";
  const pieces = text.split(/\r\n|\r|\n/);
  if (pieces.length < 2) return;
  event.preventDefault();
  const rest = pieces.pop();
  const after = field.value.slice(field.selectionEnd);
  pieces[0] = field.value.slice(0, field.selectionStart) + pieces[0];
  field.value = rest + after;
  field.setSelectionRange(rest.length, rest.length);
  for (const line of pieces) if (session.running) session.enter(line);
});

window.visualViewport?.addEventListener("resize", showNewest);

// A plain loop: Uint8Array.from with a mapping function takes ten times as
// long before the page is warm.
function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let at = 0; at < binary.length; ++at) bytes[at] = binary.charCodeAt(at);
  return bytes;
}

// The compilation starts at once, while the browser still reads the
// program's script, which follows this one; the first game starts when the
// page has all of it.
try {
  moduleBytes = decodeBase64(element("module").textContent);
  compiled = WebAssembly.compile(moduleBytes);
  document.addEventListener("DOMContentLoaded", () => {
    if (typeof createTarvomex === "function") newGame();
    else failed(new Error("the program's script did not run"));
  });
} catch (reason) {
  failed(reason);
}
