// The page is the program's console: what the program writes is a
// transcript of text, and the line it reads is a real text field, so that
// the browser does all the editing, input methods, clipboard and screen
// reading. Enter gives the line to the program as UTF-8, which the program
// converts to its code page as it does a terminal's; the transcript shows
// what it took. Ctrl+D in an empty field ends the input.
"use strict";

const cp866 = new TextDecoder("ibm866");
const utf8 = new TextEncoder();
// Longer lines are shown cut, so that a huge paste cannot stall the page;
// the program still gets all of it.
const SHOWN_LIMIT = 4096;
// Enters closer together than this, after the one that started a new game,
// are one impatient run, not answers.
const ENTER_RUN_MS = 500;

const element = (id) => document.getElementById(id);
const transcript = element("transcript");
const entry = element("entry");
const prompt = element("prompt");
const field = element("line");
const status = element("status");
const errors = element("errors");
const errorTitle = element("errors-title");
const errorText = element("error-text");

// The report's box stays in the page; only its title and text are shown
// and hidden, so that a screen reader meets the text, when it appears, as an
// alert of its own, named by the title.
function showReport(shown) {
  errorTitle.hidden = !shown;
  errorText.hidden = !shown;
}

// Text is only text: a control character is shown as its picture.
function shown(text) {
  if (text.length > SHOWN_LIMIT) text = text.slice(0, SHOWN_LIMIT) + "…";
  return text.replace(/[\0-\x08\x0b-\x1f\x7f]/g, (control) =>
    String.fromCharCode(control === "\x7f" ? 0x2421 : 0x2400 + control.charCodeAt(0)));
}

// What the program says in one go (the banner; a reply with its blank
// lines) is one block of the log, its lines inline, each ended by a line
// break of its own, so that a screen reader speaks it as one message, in
// order: lines added as blocks of their own reach it in any order from
// Chromium. The lines it does not read are blocks of their own (the
// style's). The block ends when the program waits or exits.
let said = null;
function endSaid() {
  said = null;
}

// Adds a finished line to the transcript. A screen reader reads only the
// program's words: not blank lines, not the player's own line after the
// prompt.
function addLine(text, players = false) {
  if (!said) {
    said = document.createElement("section");
    transcript.append(said);
  }
  const line = document.createElement("div");
  line.textContent = shown(text);
  if (players || text.trim() === "") line.setAttribute("aria-hidden", "true");
  else line.append(document.createElement("br"));
  said.append(line);
  return line;
}

function showNewest() {
  entry.scrollIntoView({ block: "nearest" });
}

// The end of a game: its status, and the report above it, in view.
function showEnd() {
  status.scrollIntoView({ block: "end" });
  if (!errorText.hidden && errors.getBoundingClientRect().top < 0) errors.scrollIntoView({ block: "start" });
}

// One run of the program, from its banner to its exit, or until a new game
// replaces it.
class Session {
  constructor() {
    this.entered = []; // lines waiting for the program: UTF-8, or null for an end of input
    this.reading = null; // the rest of the line the program is reading
    this.waiting = null;
    this.echo = null; // the transcript line of what the program takes
    this.pending = ""; // output after the last line end, shown before the field
    this.running = true;
    this.sent = []; // this game's lines, for Up and Down
    prompt.textContent = "";
    status.textContent = "";
    showReport(false);
    errorText.textContent = "";
    entry.hidden = false;
  }

  // From the field: a line, or null for an end of input.
  enter(text) {
    if (text) this.sent.push(text);
    this.entered.push(text === null ? null : utf8.encode(text + "\n"));
    const wakeUp = this.waiting;
    this.waiting = null;
    wakeUp?.();
  }

  // The program of a replaced game is left asleep, and shows nothing more.
  abandon() {
    this.running = false;
    this.abandoned = true;
  }

  // The program's side (platform_web.js): it waits until there is input,
  // then takes it in pieces.
  hasInput() {
    return !this.abandoned && (this.reading?.length > 0 || this.entered.length > 0);
  }
  take(capacity) {
    if (!this.reading?.length) {
      this.reading = this.entered.shift();
      this.echo = null;
      if (this.reading === null) return new Uint8Array(0);
    }
    const piece = this.reading.subarray(0, capacity);
    this.reading = this.reading.subarray(piece.length);
    return piece;
  }
  // What the program's conversion made of a piece of the line: shown after
  // the prompt up to the line's end, which is also where the program's line
  // ends at a 0x1A.
  took(bytes) {
    if (this.abandoned || bytes.length === 0 || this.echo?.done) return;
    if (!this.echo) {
      this.echo = { line: addLine(this.pending, true), text: this.pending, done: false };
      this.pending = "";
      prompt.textContent = "";
    }
    const text = cp866.decode(bytes);
    const end = text.search(/[\r\n\x1a]/);
    this.echo.text += end < 0 ? text : text.slice(0, end);
    this.echo.done = end >= 0 || this.echo.text.length > SHOWN_LIMIT;
    this.echo.line.textContent = shown(this.echo.text);
  }
  waitFor(wakeUp) {
    if (this.abandoned) return;
    endSaid();
    this.waiting = wakeUp;
    // At the next frame, with the browser's own layout, not in this task.
    requestAnimationFrame(() => {
      if (this !== session) return;
      field.focus({ preventScroll: true });
      showNewest();
    });
  }
  write(stream, bytes) {
    if (this.abandoned) return;
    const text = cp866.decode(bytes);
    if (stream === 2) {
      showReport(true);
      errorText.textContent += text;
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
    if (this.abandoned) return;
    this.running = false;
    this.entered = [];
    if (this.pending) addLine(this.pending);
    endSaid();
    prompt.textContent = "";
    const end = () => {
      status.textContent = `Игра окончена, код выхода ${exitStatus}. Нажмите Enter, чтобы сыграть ещё раз.`;
      requestAnimationFrame(showEnd);
    };
    // After a report, the status follows once the report is on the screen:
    // a screen reader drops a polite message that reaches it with an alert.
    if (errorText.hidden) end();
    else requestAnimationFrame(() => setTimeout(() => this === session && end()));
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
  session?.abandon();
  session = new Session();
  const game = session;
  recall.at = 0;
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

// Up and Down walk through the lines sent this game; below the newest is
// the line being written, as it was left.
const recall = {
  at: 0, // counted back from the line being written
  draft: "",
  to(at) {
    if (at === this.at || at < 0 || at > (session?.sent.length ?? 0)) return;
    if (this.at === 0) this.draft = field.value;
    this.at = at;
    field.value = at === 0 ? this.draft : session.sent[session.sent.length - at];
    field.setSelectionRange(field.value.length, field.value.length);
  },
};

// The Enter after a game's end starts a new one, with the line typed as its
// first answer; Enters pressed in a run right after it are not carried in.
let enterRunUntil = 0;

// Enter is taken from the field's keys, not from a form's submission, which
// a host's sandboxed frame refuses; an Enter that ends an input method's
// composition belongs to the input method.
function enterLine() {
  const text = field.value;
  field.value = "";
  recall.at = 0;
  const now = performance.now();
  if (!session.running) {
    newGame();
    if (text !== "") session.enter(text);
    enterRunUntil = now + ENTER_RUN_MS;
  } else if (text === "" && now < enterRunUntil) {
    enterRunUntil = now + ENTER_RUN_MS;
  } else {
    session.enter(text);
  }
}
field.addEventListener("input", () => {
  enterRunUntil = 0;
});

// Ctrl+D is the letter d of the layout in use; on a layout without Latin
// letters (Russian), the key where d lies.
function isEndOfInputKey(event) {
  const latin = /^[a-z]$/i.test(event.key);
  return latin ? event.key.toLowerCase() === "d" : event.code === "KeyD";
}

// A page back and forth, keeping a few lines of the last one in view.
function scrollPage(direction) {
  const lines = 3 * parseFloat(getComputedStyle(transcript).lineHeight || "20");
  window.scrollBy(0, direction * Math.max(window.innerHeight - lines, window.innerHeight / 2));
}

field.addEventListener("keydown", (event) => {
  if (event.altKey || event.metaKey || event.isComposing || event.keyCode === 229) return;
  if (event.key === "Enter") {
    event.preventDefault();
    enterLine();
    return;
  }
  const plain = !event.ctrlKey && !event.shiftKey;
  const scrolls = {
    PageUp: plain && (() => scrollPage(-1)),
    PageDown: plain && (() => scrollPage(1)),
    Home: event.ctrlKey && (() => window.scrollTo(0, 0)),
    End: event.ctrlKey && (() => window.scrollTo(0, document.documentElement.scrollHeight)),
    ArrowUp: plain && (() => recall.to(recall.at + 1)),
    ArrowDown: plain && (() => recall.to(recall.at - 1)),
  };
  const action = scrolls[event.key];
  if (action) {
    event.preventDefault();
    action();
  } else if (event.ctrlKey && !event.shiftKey && isEndOfInputKey(event) && field.value === "") {
    event.preventDefault();
    if (session.running) session.enter(null);
  }
});

// Text of several lines, however it arrives (a paste, a drop, a phone
// keyboard's clipboard), gives one line each, as a console does; its
// unfinished last piece stays in the field.
function insertLines(text) {
  const pieces = text.split(/\r\n|\r|\n/);
  if (pieces.length < 2) return false;
  const rest = pieces.pop();
  const after = field.value.slice(field.selectionEnd);
  pieces[0] = field.value.slice(0, field.selectionStart) + pieces[0];
  field.value = rest + after;
  field.setSelectionRange(rest.length, rest.length);
  for (const line of pieces) if (session.running) session.enter(line);
  return true;
}
field.addEventListener("paste", (event) => {
  if (insertLines(event.clipboardData?.getData("text/plain") ?? "")) event.preventDefault();
});
field.addEventListener("beforeinput", (event) => {
  const text = event.data ?? event.dataTransfer?.getData("text/plain") ?? "";
  if (!event.inputType.startsWith("insert") || !insertLines(text)) return;
  event.preventDefault();
  field.focus({ preventScroll: true });
});

// A click or a tap anywhere but on a control, and not one that made a
// selection, puts the typing in the field. A tap does not take the focus
// away first, so that a phone's keyboard stays open.
let pointerType = "";
document.addEventListener("pointerdown", (event) => {
  pointerType = event.pointerType;
});
const onControl = (event) => event.target.closest?.("button, a, input, select, textarea");
document.addEventListener("mousedown", (event) => {
  if (pointerType === "touch" && !onControl(event) && document.activeElement === field) event.preventDefault();
});
document.addEventListener("click", (event) => {
  if (entry.hidden || onControl(event) || !window.getSelection().isCollapsed) return;
  field.focus({ preventScroll: true });
});

// The transcript as a text file, the player's lines with it.
element("save").addEventListener("click", () => {
  const lines = Array.from(transcript.querySelectorAll("div"), (line) => line.textContent);
  if (prompt.textContent) lines.push(prompt.textContent + field.value);
  const file = new Blob([lines.join("\n") + "\n"], { type: "text/plain;charset=utf-8" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(file);
  link.download = "tarvomex.txt";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  field.focus({ preventScroll: true });
});
element("restart").addEventListener("click", () => {
  field.value = "";
  newGame();
});

window.visualViewport?.addEventListener("resize", showNewest);

// A plain loop: Uint8Array.from with a mapping function takes ten times as
// long before the page is warm. The digit of a character code: 0-9 are
// 0x30-0x39, a-f are 0x61-0x66.
function decodeHex(text) {
  const digit = (at) => (text.charCodeAt(at) & 15) + (text.charCodeAt(at) >> 6) * 9;
  const bytes = new Uint8Array(text.length >> 1);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = (digit(2 * at) << 4) | digit(2 * at + 1);
  return bytes;
}

// The compilation starts at once, while the browser still reads the
// program's script, which follows this one; the first game starts when the
// page has all of it.
try {
  moduleBytes = decodeHex(element("module").textContent.trim());
  compiled = WebAssembly.compile(moduleBytes);
  document.addEventListener("DOMContentLoaded", () => {
    if (typeof createTarvomex === "function") newGame();
    else failed(new Error("the program's script did not run"));
  });
} catch (reason) {
  failed(reason);
}
