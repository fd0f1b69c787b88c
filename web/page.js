// The page is the program's console: what the program writes is a
// transcript of text, and the line it reads is a real text field, so that
// the browser does all the editing, input methods, clipboard and screen
// reading. Enter gives the line to the program as UTF-8, which the program
// converts to its code page as it does a terminal's; the transcript shows
// what it took. Ctrl+D in an empty field ends the input.
"use strict";

// The page's scripts run: the text that says they did not stays hidden
// (by the style, at once, as it arrives after the scripts; and by itself,
// if a host refuses the style), and the note is shown.
document.documentElement.classList.add("scripted");
document.addEventListener("DOMContentLoaded", () => {
  element("no-script").hidden = true;
});

const cp866 = new TextDecoder("ibm866");
const utf8 = new TextEncoder();
// Longer lines are shown, saved and kept cut: only a paste makes them, and
// the program's memory ends it in a report; a line of this length stalls
// no engine's layout.
const SHOWN_LIMIT = 100000;
// Enters closer together than this, after the one that started a new game,
// are one impatient run, not answers.
const ENTER_RUN_MS = 500;

// WebKit's text field holds no more characters than this.
const FIELD_HOLDS = 524288;
// Where the page keeps the transcript and the game, on the player's device.
const KEPT = "tarvomex";
const KEPT_HISTORY = 100;
// Longer lines are recalled by Up only until the page closes (the kept game
// holds them already, and twice over they would fill the storage sooner),
// and are kept cut where the whole game does not fit in the storage.
const KEPT_LINE_LIMIT = 4096;

const element = (id) => document.getElementById(id);
const entry = element("entry");
const dock = element("dock");
const prompt = element("prompt");
const field = element("line");
const turnLine = element("turn");
const note = element("note");
note.hidden = false;
const controls = element("controls");
const status = element("status");
// The status's words are a live region of its own inside it: Orca drops a
// change to a region inside a status when the browser changed other text
// just before (the report), but not one to a live region itself.
const statusText = element("status-text");
const errors = element("errors");
const errorTitle = element("errors-title");
const errorText = element("error-text");
const failure = element("failure");

// Everything the page changes as it plays; the rest of the page's variables
// are set once.
const state = {
  session: null, // the game on the page (a Session)
  history: [], // the lines sent, of every game, for Up and Down
  recallAt: 0, // where Up and Down are, counted back from the line being written
  recallEdits: [], // lines edited while walking through the history, by place
  transcript: element("transcript"), // the log; while a kept game replays, one not yet in the page
  said: null, // the log block the program is writing, or null between blocks
  lastSaid: "", // what the last block gave a screen reader to read
  storage: null, // the origin's storage; null where the browser gives none
  changed: false, // the player did something the storage does not hold yet
  enterRunUntil: 0, // until when an empty Enter is part of a run, not an answer
  longLine: null, // a pasted line longer than the field holds, sent whole
  pointerType: "", // of the last press: a touch keeps the phone's keyboard open
  following: true, // the player is at the transcript's end, not reading back
  downloadsMayFail: undefined, // whether the save also offers the text to copy
  forgetAsked: 0, // the erase button's timer while it asks to be pressed again
  wasmRefused: false, // a policy of the host's forbade compiling the module
  moduleBytes: null,
  compiled: null, // the module, compiled once per page
  offsetData: null, // the module's map of code offsets, built by the first game
};

// The report's box and its alert stay in the page, the alert empty until a
// report comes; only the title is shown and hidden. A screen reader then
// hears the text as it is added to the alert, named by the title: an alert
// that appears with its text is, in Firefox, only a change of the box's
// children, which Orca does not read.
function setReportShown(visible) {
  errorTitle.hidden = !visible;
}

// Text is only text: a control character is shown as its picture. A long
// line is shown whole (its block wraps it), up to the limit.
function shown(text) {
  if (text.length > SHOWN_LIMIT) text = text.slice(0, SHOWN_LIMIT) + "…";
  return text.replace(/[\0-\x08\x0b-\x1f\x7f]/g, (control) =>
    String.fromCharCode(control === "\x7f" ? 0x2421 : 0x2400 + control.charCodeAt(0)));
}

// What the program says in one go (the banner; a reply with its blank
// lines) is one block of the log, its lines inline, each ended by a line
// break of its own, so that a screen reader speaks it as one message, in
// order: lines added as blocks of their own reach it in any order from
// Chromium. The block ends when the program waits or exits. A block added
// to the page as the program speaks is a live region of its own: Orca
// drops a change that follows another from the same page within a moment
// (the status's, say) unless it comes from a region of its own; a block of
// a kept transcript, put in whole, is not one, so that it is not read
// again.
//
// The lines a screen reader does not read stand between the blocks: the
// player's own line after the prompt, the page's own marks, and the blank
// lines before and after a block's words, since WebKit reads a hidden line
// inside a live region. (A blank line between two lines of words stays in
// the block, where it has nothing to read; the program writes none.)
//
// A screen reader (Orca, in Chromium) drops a block that repeats the one
// before word for word; a reply the same as the last is told apart by a
// zero-width space, which is neither shown nor spoken.
function endSaid() {
  const block = state.said;
  state.said = null;
  if (!block) return;
  while (block.lastElementChild?.hasAttribute("aria-hidden")) block.after(block.lastElementChild);
  const said = block.textContent;
  if (said === state.lastSaid) block.prepend("\u200b");
  state.lastSaid = said === state.lastSaid ? said + "\u200b" : said;
}

// Adds a finished line to the transcript. A screen reader reads only the
// program's words: not blank lines, not the player's own line after the
// prompt, not the page's own marks. A blank line after words waits in
// their block until it ends, in case more words follow.
function addLine(text, hidden = false, kind = "") {
  const line = document.createElement("div");
  line.textContent = shown(text);
  if (kind) line.className = kind;
  const blank = text.trim() === "";
  if (hidden || blank) line.setAttribute("aria-hidden", "true");
  if (hidden || (blank && !state.said)) {
    endSaid();
    state.transcript.append(line);
    return line;
  }
  if (!state.said) {
    state.said = document.createElement("section");
    if (state.transcript.isConnected) state.said.setAttribute("aria-live", "polite");
    state.transcript.append(state.said);
  }
  if (!blank) line.append(document.createElement("br"));
  state.said.append(line);
  return line;
}

// The transcript's lines, as they are kept.
const keptLines = () => Array.from(state.transcript.querySelectorAll("div"), (line) =>
  [line.textContent, line.hasAttribute("aria-hidden"), line.className]);

// Scrolls this page's own view, never a host page around its frame, until
// `target` is in it: its end at the view's end, its start at the view's
// start, or the nearest of the two.
function scrollToShow(target, block = "nearest") {
  const view = window.visualViewport ?? { offsetTop: 0, height: window.innerHeight };
  const box = target.getBoundingClientRect();
  const below = box.bottom - (view.offsetTop + view.height);
  const above = box.top - view.offsetTop;
  const by = block === "end" ? below : block === "start" ? above : below > 0 ? below : Math.min(above, 0);
  if (by !== 0) window.scrollBy(0, by);
}

// The transcript's end in view, just above the field and the lines with it,
// which stay at the window's foot (the style's dock).
function showNewest() {
  const below = state.transcript.getBoundingClientRect().bottom + dock.offsetHeight - viewBottom();
  if (below > 0) window.scrollBy(0, below);
}
const viewBottom = () => (window.visualViewport ? visualViewport.offsetTop + visualViewport.height : window.innerHeight);

// The end of a game: its status, and the report below it, in view.
function showEnd() {
  scrollToShow(errorTitle.hidden ? status : errors, "end");
  if (status.getBoundingClientRect().top < 0) scrollToShow(status, "start");
}

// The field takes the typing when the page starts and as the program
// waits, but never from a host page around this one: in a frame, only once
// the frame has the focus (a click, a Tab, or the host giving it).
function focusField() {
  if (window === top || document.hasFocus()) field.focus({ preventScroll: true });
}

// One run of the program, from its banner to its exit, or until a new game
// replaces it. A kept game comes back as its lines and clock readings,
// given to a fresh run, which answers them as it did; a finished one, as it
// was shown.
//
// The program (src/console/platform_web.js) sees its game as Module.console
// and calls it so, all on the page's thread:
// - hasInput(): whether a line, or the end of input, waits to be read; when
//   none does, waitFor(wakeUp) is called instead, and the program sleeps
//   until the page calls wakeUp() (once, as the next line is entered).
// - take(capacity): the next piece of the line being read, at most
//   `capacity` bytes of UTF-8; an empty piece is the end of input.
// - took(bytes): what the program's conversion made of a piece it took, in
//   its code page (866), to echo it.
// - write(stream, bytes): output in code page 866, stream 1 the dialogue, 2
//   the failure report.
// - now(): the clock in milliseconds, which the page records for a replay.
// - exited(status): the program's end; it calls nothing after it.
// A game that has been replaced (abandoned) ignores every call.
class Session {
  constructor(kept = {}) {
    this.entered = []; // lines waiting for the program: UTF-8, or null for an end of input
    this.reading = null; // the rest of the line the program is reading
    this.waiting = null;
    this.echo = null; // the transcript line of what the program takes
    this.pending = ""; // output after the last line end, shown before the field
    this.prompted = false; // the program has shown its prompt and takes a turn's answer
    this.turn = 0;
    this.running = !kept.ending;
    this.lines = []; // this game's lines as given, for a replay
    this.clock = kept.clock ?? []; // the readings of the clock, replayed first
    this.ticks = 0;
    this.earlier = keptLines();
    prompt.textContent = "";
    setReportShown(Boolean(kept.report));
    errorText.textContent = kept.report ?? "";
    entry.hidden = controls.hidden = false;
    if (this.running) {
      statusText.textContent = "";
      addLine(`— Игра ${state.transcript.querySelectorAll(".game").length + 1} —`, true, "game");
      endSaid();
      for (const line of kept.lines ?? []) this.enter(line);
    } else {
      this.ended(kept.ending);
    }
  }

  // From the field: a line, or null for an end of input.
  enter(text) {
    this.lines.push(text);
    this.entered.push(text === null ? null : utf8.encode(text + "\n"));
    const wakeUp = this.waiting;
    this.waiting = null;
    wakeUp?.();
  }

  // What a replaced game leaves in the transcript: its report and its end.
  close(reason = "Игра прервана: начата новая.") {
    this.abandoned = true;
    for (const line of this.endLines(reason)) addLine(line, true, "end");
    endSaid();
  }
  endLines(reason) {
    if (this.running) return [reason];
    const report = errorText.textContent.replace(/\r\n/g, "\n").trimEnd();
    return report ? [report, this.ending] : [this.ending];
  }

  // The state that brings this game back.
  kept() {
    return this.running ? { earlier: this.earlier, game: { lines: this.lines, clock: this.clock } }
      : { earlier: keptLines(), game: { ending: this.ending, report: errorText.textContent } };
  }

  hasInput() {
    return !this.abandoned && (this.reading?.length > 0 || this.entered.length > 0);
  }
  take(capacity) {
    if (!this.reading?.length) {
      this.reading = this.entered.shift();
      this.startEcho(this.reading === null);
      if (this.reading === null) return new Uint8Array(0);
    }
    const piece = this.reading.subarray(0, capacity);
    this.reading = this.reading.subarray(piece.length);
    return piece;
  }
  // The line the program takes is shown after its prompt (or where it
  // waits without one).
  startEcho(done) {
    if (this.prompted) ++this.turn;
    this.prompted = false;
    this.echo = { line: addLine(this.pending, true), text: this.pending, done };
    this.pending = "";
    prompt.textContent = "";
  }
  // What the program's conversion made of a piece of the line: shown up to
  // the line's end, which is also where the program's line ends at a 0x1A.
  // The line is shown once it is whole, not piece by piece, which for a
  // long one would copy it over and over.
  took(bytes) {
    if (this.abandoned || this.echo.done) return;
    const text = cp866.decode(bytes);
    const end = text.search(/[\r\n\x1a]/);
    this.echo.text += end < 0 ? text : text.slice(0, end);
    if (end >= 0 || this.echo.text.length > SHOWN_LIMIT) this.showEcho();
  }
  showEcho() {
    if (this.echo?.done !== false) return;
    this.echo.done = true;
    this.echo.line.textContent = shown(this.echo.text);
  }
  now() {
    if (this.ticks === this.clock.length) this.clock.push(performance.now());
    return this.clock[this.ticks++];
  }
  waitFor(wakeUp) {
    if (this.abandoned) return;
    endSaid();
    this.waiting = wakeUp;
    prompt.textContent = shown(this.pending);
    showRestored();
    turnLine.textContent = this.prompted ? `Ход ${this.turn + 1} из 21: игра ждёт вашего ответа.` : "";
    // The cue follows the reply once it is on the screen, so that a screen
    // reader, which speaks them in the order they reach it, says it after.
    if (!this.prompted) {
      requestAnimationFrame(() => setTimeout(() => {
        if (this === state.session && this.running) statusText.textContent = "Реплик больше не будет: нажмите Enter, чтобы закончить игру.";
      }));
    }
    setTimeout(keep);
    // At the next frame, with the browser's own layout, not in this task.
    requestAnimationFrame(() => {
      if (this !== state.session) return;
      focusField();
      showNewest();
    });
  }
  write(stream, bytes) {
    if (this.abandoned) return;
    const text = cp866.decode(bytes);
    if (stream === 2) {
      this.showEcho();
      setReportShown(true);
      errorText.textContent += text;
      return;
    }
    // A turn whose answer was empty at once (after a 0x1A) took no line.
    if (this.prompted) this.startEcho(true);
    this.showEcho();
    text.split("\n").forEach((piece, index) => {
      if (index > 0) {
        addLine(this.pending.replace(/\r$/, ""));
        this.pending = "";
      }
      if (this.pending.length <= SHOWN_LIMIT) this.pending += piece;
    });
    // The prompt is a write of its own at a line's start: the program
    // flushes it, and its other output leaves line by line.
    this.prompted = text === "> " && this.pending === text;
  }
  exited(exitStatus) {
    if (this.abandoned) return;
    this.entered = [];
    this.showEcho();
    if (this.pending) addLine(this.pending);
    endSaid();
    this.ended(`Игра окончена, код выхода ${exitStatus}.`);
    keep();
  }
  ended(ending) {
    showRestored();
    this.running = false;
    this.ending = ending;
    prompt.textContent = turnLine.textContent = "";
    const end = () => {
      statusText.textContent = `${ending} Нажмите Enter, чтобы сыграть ещё раз.`;
      requestAnimationFrame(showEnd);
    };
    // After a report, the status follows once the report is on the screen:
    // a screen reader drops a polite message that reaches it with an alert.
    if (errorTitle.hidden) end();
    else requestAnimationFrame(() => setTimeout(() => this === state.session && end()));
  }
}

// Why the game cannot start, in the player's words: what was refused and
// who can allow it.
function failed(reason) {
  showRestored();
  // WebKit refuses without the event, in the words of its error.
  if (/wasm-unsafe-eval/.test(reason?.message)) state.wasmRefused = true;
  statusText.textContent = turnLine.textContent = "";
  entry.hidden = controls.hidden = note.hidden = true;
  failure.hidden = false;
  failure.textContent = "Игра не запустилась: " + (typeof WebAssembly === "undefined"
    ? "в этом браузере выключен WebAssembly, на котором работает её программа. Включите его или откройте страницу в другом браузере."
    : state.wasmRefused
      ? "сайт, на котором она размещена, запрещает страницам WebAssembly, на котором работает её программа. " +
        "Разрешить его может только владелец сайта: политика безопасности сайта (Content-Security-Policy) " +
        "должна разрешать в script-src источник 'wasm-unsafe-eval'."
      : "браузер не смог выполнить её программу. Попробуйте обновить страницу или открыть её в другом браузере.");
  // The engine's own words, for whoever looks into it.
  console.warn("tarvomex:", reason);
}
// A host's policy that forbids compiling WebAssembly says so as it refuses.
document.addEventListener("securitypolicyviolation", (event) => {
  if (/wasm/.test(event.blockedURI)) state.wasmRefused = true;
});

// The storage is written only with what this tab changed: another tab of
// the page, idle since it opened, must not put back an older game, or lines
// erased in the meantime, when it closes.
function keep() {
  const { storage, session } = state;
  if (!storage || !session || !state.changed) return;
  state.changed = false;
  const recalled = state.history.filter((line) => line.length <= KEPT_LINE_LIMIT).slice(-KEPT_HISTORY);
  const kept = { module: document.documentElement.dataset.module, history: recalled, ...session.kept() };
  try {
    storage.setItem(KEPT, JSON.stringify(kept));
  } catch {
    // More than the browser keeps (a huge line in a game): the game as
    // shown, ended, its longest lines cut.
    kept.earlier = keptLines().map(([text, ...rest]) =>
      [text.length > KEPT_LINE_LIMIT ? text.slice(0, KEPT_LINE_LIMIT) + "…" : text, ...rest]);
    kept.game = { ending: "Игру не удалось сохранить: она не уместилась в хранилище браузера.", report: "" };
    kept.history = [];
    try {
      storage.setItem(KEPT, JSON.stringify(kept));
    } catch {}
  }
}

function newGame(kept, reason) {
  state.session?.close(reason);
  state.session = new Session(kept);
  const game = state.session;
  resetRecall();
  if (!game.running) return requestAnimationFrame(focusField);
  state.compiled.then((module) => {
    const settings = {
      console: game, wasmBytes: state.moduleBytes, wasmModule: module, wasmOffsetData: state.offsetData,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), failed);
        return {};
      },
    };
    createTarvomex(settings).catch(failed);
    state.offsetData = settings.wasmOffsetData;
  }).catch(failed);
}

// Up and Down walk through the lines sent; below the newest is the line
// being written. As in a shell, a line edited there stays edited until a
// line is sent.
function recallTo(at) {
  const { history, recallEdits } = state;
  if (at === state.recallAt || at < 0 || at > history.length) return;
  recallEdits[state.recallAt] = field.value;
  state.recallAt = at;
  field.value = recallEdits[at] ?? history[history.length - at];
  field.setSelectionRange(field.value.length, field.value.length);
}
function resetRecall() {
  state.recallAt = 0;
  state.recallEdits = [];
}

// A line sent, however it came. The line after a game's end starts a new
// one, as its first answer; Enters pressed in a run right after it are not
// carried in.
function submit(text) {
  const now = performance.now();
  resetRecall();
  state.changed = true;
  if (text) state.history.push(text);
  if (!state.session.running) {
    newGame();
    if (text !== "") state.session.enter(text);
    state.enterRunUntil = now + ENTER_RUN_MS;
  } else if (text === "" && now < state.enterRunUntil) {
    state.enterRunUntil = now + ENTER_RUN_MS;
  } else {
    state.session.enter(text);
  }
}

// A pasted line longer than the field holds is sent whole, unless it is
// edited.
function setField(value, caret) {
  field.value = value;
  field.setSelectionRange(caret, caret);
  state.longLine = field.value === value ? null : value;
  if (state.longLine !== null) turnLine.textContent = `Знаков в поле: ${field.value.length} из ${value.length}. Enter отправит строку целиком, а после правки останется только то, что видно в поле.`;
}

// Enter is taken from the field's keys, not from a form's submission, which
// a host's sandboxed frame refuses; an Enter that ends an input method's
// composition belongs to the input method.
function enterLine() {
  const text = state.longLine ?? field.value;
  setField("", 0);
  submit(text);
}
field.addEventListener("input", () => {
  state.enterRunUntil = 0;
  state.longLine = null;
});

// Ctrl+D is the letter d of the layout in use; on a layout without Latin
// letters (Russian), the key where d lies.
function isEndOfInputKey(event) {
  const latin = /^[a-z]$/i.test(event.key);
  return latin ? event.key.toLowerCase() === "d" : event.code === "KeyD";
}

// A page back and forth, keeping a few lines of the last one in view.
function scrollPage(direction) {
  const lines = 3 * parseFloat(getComputedStyle(state.transcript).lineHeight || "20");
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
    ArrowUp: plain && (() => recallTo(state.recallAt + 1)),
    ArrowDown: plain && (() => recallTo(state.recallAt - 1)),
  };
  const action = scrolls[event.key];
  if (action) {
    event.preventDefault();
    action();
  } else if (event.ctrlKey && !event.shiftKey && isEndOfInputKey(event) && field.value === "") {
    event.preventDefault();
    if (!state.session.running) return;
    state.changed = true;
    state.session.enter(null);
  }
});

// Text of several lines, however it arrives (a paste, a drop, a phone
// keyboard's clipboard), gives one line each, as a console does; its
// unfinished last piece stays in the field. So does a line too long for
// the field.
function insertLines(text) {
  const pieces = text.split(/\r\n|\r|\n/);
  const before = field.value.slice(0, field.selectionStart);
  const after = field.value.slice(field.selectionEnd);
  if (pieces.length < 2 && before.length + text.length + after.length <= FIELD_HOLDS) return false;
  const rest = pieces.pop();
  if (pieces.length) pieces[0] = before + pieces[0];
  const head = pieces.length ? "" : before;
  setField(head + rest + after, head.length + rest.length);
  // The lines go to one game: those left when it ends are dropped.
  let game = null;
  for (const line of pieces) {
    if (game && !game.running) break;
    submit(line);
    game = state.session;
  }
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
document.addEventListener("pointerdown", (event) => {
  state.pointerType = event.pointerType;
});
const onControl = (event) => event.target.closest?.("button, a, input, select, textarea");
document.addEventListener("mousedown", (event) => {
  if (state.pointerType === "touch" && !onControl(event) && document.activeElement === field) event.preventDefault();
});
document.addEventListener("click", (event) => {
  if (entry.hidden || onControl(event) || !window.getSelection().isCollapsed) return;
  field.focus({ preventScroll: true });
});
// The frame given the focus (by the host, or by Tab) gives it to the field.
window.addEventListener("focus", () => {
  if (!entry.hidden && (document.activeElement === document.body || document.activeElement === null)) {
    field.focus({ preventScroll: true });
  }
});

// A host's sandbox may refuse downloads without a word: in a frame, with
// an opaque origin, or under a sandbox the host's header sets, which a page
// can tell only by being refused what every sandbox refuses (setting
// document.domain).
function downloadsMayFail() {
  if (window !== top) return true;
  if (location.protocol === "file:") return false;
  if (self.origin === "null") return true;
  try {
    document.domain = document.domain;
    return false;
  } catch {
    return true;
  }
}

// The transcript as a text file, each game marked, the player's lines, the
// report and how each game ended with it. Where a download may be refused,
// the text is also copied, and shown.
element("save").addEventListener("click", () => {
  const { session } = state;
  const lines = keptLines().map(([text]) => text);
  lines.push(...(session.running ? [prompt.textContent + field.value] : session.endLines()));
  const text = lines.join("\n") + "\n";
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  link.download = "tarvomex.txt";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  state.downloadsMayFail ??= downloadsMayFail();
  if (state.downloadsMayFail) {
    const copy = element("offer-text");
    element("offer").hidden = false;
    copy.value = text;
    copy.select();
    const copied = document.execCommand("copy");
    element("offer-note").textContent = "Если файл не сохранился (сайт может запрещать игре скачивание файлов), диалог " +
      (copied ? "уже скопирован: вставьте его в любой текстовый редактор." : "выделен ниже: скопируйте его (Ctrl+C).");
    if (!copied) return;
  }
  field.focus({ preventScroll: true });
});
element("restart").addEventListener("click", () => {
  state.changed = true;
  setField("", 0);
  newGame();
});

// Afresh: nothing of the earlier games is kept, here or in another tab of
// the page, which hears of it through its storage.
function forgetAll() {
  state.history = [];
  state.session.close();
  state.session = null;
  state.transcript.replaceChildren();
  setField("", 0);
  newGame();
}
// It erases everything, so it asks to be pressed again, for a few seconds.
const forget = element("forget");
const FORGET_ASKS_MS = 5000;
forget.addEventListener("click", () => {
  if (!state.forgetAsked) {
    state.forgetAsked = setTimeout(resetForget, FORGET_ASKS_MS);
    forget.textContent = "Стереть всю историю? Нажмите ещё раз";
    return;
  }
  resetForget();
  state.storage?.removeItem(KEPT);
  forgetAll();
});
function resetForget() {
  clearTimeout(state.forgetAsked);
  state.forgetAsked = 0;
  forget.textContent = "Стереть историю";
}
window.addEventListener("storage", (event) => {
  if (state.session && (event.key === KEPT || event.key === null) && event.newValue === null) forgetAll();
});

// When the window or the zoom changes, a player at the end of the
// transcript stays at its end; one reading back stays where they are.
window.addEventListener("scroll", () => {
  state.following = state.transcript.getBoundingClientRect().bottom + dock.offsetHeight <= viewBottom() + 2;
});
window.visualViewport?.addEventListener("resize", () => state.following && showNewest());
addEventListener("pagehide", keep);
// A tab put behind slows its timers down, and a phone may drop it without
// a pagehide: what it has is kept as it goes out of view.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") keep();
});

// The module's bytes, a character each (assemble.cjs): a byte is the low
// eight bits of its character's code. A plain loop: Uint8Array.from with a
// mapping function takes ten times as long before the page is warm.
function decodeModule(text) {
  const bytes = new Uint8Array(text.length);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = text.charCodeAt(at);
  return bytes;
}

// A kept transcript and game are brought back out of the page, and put in
// whole once the game has replayed: a screen reader does not read out again
// what it read before the reload, as one long message.
// Chromium reads a log that comes into the page with its lines, so it
// becomes a log once it is there: half a second on, as a busy machine's
// browser may hand the insertion to the screen reader a frame or more late,
// and long before the player's next answer can be in.
const RESTORED_LOG_DELAY_MS = 500;
function showRestored() {
  const log = state.transcript;
  if (log.isConnected) return;
  log.removeAttribute("role");
  element("transcript").replaceWith(log);
  setTimeout(() => log.setAttribute("role", "log"), RESTORED_LOG_DELAY_MS);
}

// What a kept record brings back: its game where this page's module can
// replay it, and otherwise the news that it cannot.
function restore(kept) {
  if (kept.earlier?.length || kept.game) state.transcript = state.transcript.cloneNode(false);
  for (const [text, hidden, kind] of kept.earlier ?? []) addLine(text, hidden, kind);
  endSaid();
  state.history = kept.history ?? [];
  if (kept.module === document.documentElement.dataset.module || kept.game?.ending) return newGame(kept.game);
  if (!kept.game) return newGame();
  // A game of another module would not replay as it was played.
  addLine("Игра прервана: её начали в другой версии этой страницы, и эта версия не может её продолжить.",
          true, "end");
  endSaid();
  state.changed = true;
  newGame();
}

// The compilation starts at once, while the browser still reads the
// program's script, which follows this one; the first game starts when the
// page has all of it.
try {
  state.moduleBytes = decodeModule(element("module").textContent);
  state.compiled = WebAssembly.compile(state.moduleBytes);
  // The kept game is read once the browser has the program's script, not
  // before the browser reads it.
  document.addEventListener("DOMContentLoaded", () => {
    if (typeof createTarvomex !== "function") return failed(new Error("the program's script did not run"));
    let kept = {};
    try {
      state.storage = window.localStorage;
      kept = JSON.parse(state.storage.getItem(KEPT)) ?? {};
    } catch {}
    restore(kept);
  });
} catch (reason) {
  failed(reason);
}
