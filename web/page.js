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

// WebKit's text field holds no more characters than this.
const FIELD_HOLDS = 524288;
// Where the page keeps the transcript and the game, on the player's device.
const KEPT = "tarvomex";
const KEPT_HISTORY = 100;

const element = (id) => document.getElementById(id);
const transcript = element("transcript");
const entry = element("entry");
const prompt = element("prompt");
const field = element("line");
const turnLine = element("turn");
const controls = element("controls");
const status = element("status");
const errors = element("errors");
const errorTitle = element("errors-title");
const errorText = element("error-text");
const failure = element("failure");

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
// prompt, not the page's own marks.
function addLine(text, hidden = false, kind = "") {
  if (!said) {
    said = document.createElement("section");
    transcript.append(said);
  }
  const line = document.createElement("div");
  line.textContent = shown(text);
  if (hidden || text.trim() === "") line.setAttribute("aria-hidden", "true");
  else line.append(document.createElement("br"));
  if (kind) line.className = kind;
  said.append(line);
  return line;
}

// The transcript's lines, as they are kept.
const keptLines = () => Array.from(transcript.querySelectorAll("div"), (line) =>
  [line.textContent, line.hasAttribute("aria-hidden"), line.className]);

function showNewest() {
  entry.scrollIntoView({ block: "nearest" });
}

// The end of a game: its status, and the report above it, in view.
function showEnd() {
  status.scrollIntoView({ block: "end" });
  if (!errorText.hidden && errors.getBoundingClientRect().top < 0) errors.scrollIntoView({ block: "start" });
}

// One run of the program, from its banner to its exit, or until a new game
// replaces it. A kept game comes back as its lines and clock readings,
// given to a fresh run, which answers them as it did; a finished one, as it
// was shown.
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
    showReport(Boolean(kept.report));
    errorText.textContent = kept.report ?? "";
    entry.hidden = controls.hidden = false;
    if (this.running) {
      status.textContent = "";
      addLine(`— Игра ${transcript.querySelectorAll(".game").length + 1} —`, true, "game");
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
  close() {
    this.abandoned = true;
    for (const line of this.endLines()) addLine(line, true, "end");
    endSaid();
  }
  endLines() {
    if (this.running) return ["Игра прервана: начата новая."];
    const report = errorText.textContent.replace(/\r\n/g, "\n").trimEnd();
    return report ? [report, this.ending] : [this.ending];
  }

  // The state that brings this game back.
  kept() {
    return this.running ? { earlier: this.earlier, game: { lines: this.lines, clock: this.clock } }
      : { earlier: keptLines(), game: { ending: this.ending, report: errorText.textContent } };
  }

  // The program's side (platform_web.js): it waits until there is input,
  // then takes it in pieces.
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
  took(bytes) {
    if (this.abandoned || this.echo.done) return;
    const text = cp866.decode(bytes);
    const end = text.search(/[\r\n\x1a]/);
    this.echo.text += end < 0 ? text : text.slice(0, end);
    this.echo.done = end >= 0 || this.echo.text.length > SHOWN_LIMIT;
    this.echo.line.textContent = shown(this.echo.text);
  }
  // The clock the program draws its replies from: each reading is kept,
  // and a replayed game gets its own readings back first.
  now() {
    if (this.ticks === this.clock.length) this.clock.push(performance.now());
    return this.clock[this.ticks++];
  }
  waitFor(wakeUp) {
    if (this.abandoned) return;
    endSaid();
    this.waiting = wakeUp;
    turnLine.textContent = this.prompted ? `Ход ${this.turn + 1} из 21: игра ждёт вашего ответа.` : "";
    if (!this.prompted) status.textContent = "Реплик больше не будет: нажмите Enter, чтобы закончить игру.";
    setTimeout(keep);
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
    // A turn whose answer was empty at once (after a 0x1A) took no line.
    if (this.prompted) this.startEcho(true);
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
    prompt.textContent = shown(this.pending);
  }
  exited(exitStatus) {
    if (this.abandoned) return;
    this.entered = [];
    if (this.pending) addLine(this.pending);
    endSaid();
    this.ended(`Игра окончена, код выхода ${exitStatus}.`);
    keep();
  }
  ended(ending) {
    this.running = false;
    this.ending = ending;
    prompt.textContent = turnLine.textContent = "";
    const end = () => {
      status.textContent = `${ending} Нажмите Enter, чтобы сыграть ещё раз.`;
      requestAnimationFrame(showEnd);
    };
    // After a report, the status follows once the report is on the screen:
    // a screen reader drops a polite message that reaches it with an alert.
    if (errorText.hidden) end();
    else requestAnimationFrame(() => setTimeout(() => this === session && end()));
  }
}

function failed(reason) {
  status.textContent = turnLine.textContent = "";
  entry.hidden = controls.hidden = true;
  failure.hidden = false;
  failure.textContent = "Игра не запустилась: браузер не смог запустить её программу " +
    `(${reason?.message ?? reason}). ` + (typeof WebAssembly === "undefined"
      ? "В этом браузере выключен WebAssembly: включите его или откройте страницу в другом браузере."
      : "Попробуйте обновить страницу или открыть её в другом браузере.");
}

// The module is in the page; it is compiled once, and each game is a new
// instance of it.
let moduleBytes;
let compiled;
let offsetData;
let session;
// The lines sent, of every game, for Up and Down.
let history = [];

// The storage of the page's origin; none where the browser gives none (a
// sandboxed frame), and then the page keeps nothing.
let storage = null;
function keep() {
  if (!storage || !session) return;
  const recalled = history.filter((line) => line.length <= SHOWN_LIMIT).slice(-KEPT_HISTORY);
  const state = { module: document.documentElement.dataset.module, history: recalled, ...session.kept() };
  try {
    storage.setItem(KEPT, JSON.stringify(state));
  } catch {
    // More than the browser keeps (a huge line in a game): the game as
    // shown, ended.
    state.earlier = keptLines();
    state.game = { ending: "Игру нельзя будет вернуть: она не уместилась в хранилище браузера.", report: "" };
    state.history = [];
    try {
      storage.setItem(KEPT, JSON.stringify(state));
    } catch {}
  }
}

function newGame(kept) {
  session?.close();
  session = new Session(kept);
  const game = session;
  recall.reset();
  if (!game.running) return requestAnimationFrame(() => field.focus({ preventScroll: true }));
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

// Up and Down walk through the lines sent; below the newest is the line
// being written. As in a shell, a line edited there stays edited until a
// line is sent.
const recall = {
  at: 0, // counted back from the line being written
  edits: [],
  to(at) {
    if (at === this.at || at < 0 || at > history.length) return;
    this.edits[this.at] = field.value;
    this.at = at;
    field.value = this.edits[at] ?? history[history.length - at];
    field.setSelectionRange(field.value.length, field.value.length);
  },
  reset() {
    this.at = 0;
    this.edits = [];
  },
};

// A line sent, however it came. The line after a game's end starts a new
// one, as its first answer; Enters pressed in a run right after it are not
// carried in.
let enterRunUntil = 0;
function submit(text) {
  const now = performance.now();
  recall.reset();
  if (text) history.push(text);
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

// A pasted line longer than the field holds is sent whole, unless it is
// edited.
let longLine = null;
function setField(value, caret) {
  field.value = value;
  field.setSelectionRange(caret, caret);
  longLine = field.value === value ? null : value;
  if (longLine !== null) turnLine.textContent = `Поле показывает ${field.value.length} знаков из ${value.length}: Enter отправит строку целиком, а правка оставит только показанное.`;
}

// Enter is taken from the field's keys, not from a form's submission, which
// a host's sandboxed frame refuses; an Enter that ends an input method's
// composition belongs to the input method.
function enterLine() {
  const text = longLine ?? field.value;
  setField("", 0);
  submit(text);
}
field.addEventListener("input", () => {
  enterRunUntil = 0;
  longLine = null;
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
    game = session;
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

// The transcript as a text file, each game marked, the player's lines, the
// report and how each game ended with it. A host's frame may refuse
// downloads without a word; there the text is also copied, and shown.
const framed = window !== top || self.origin === "null" && location.protocol !== "file:";
element("save").addEventListener("click", () => {
  const lines = keptLines().map(([text]) => text);
  lines.push(...(session.running ? [prompt.textContent + field.value] : session.endLines()));
  const text = lines.join("\n") + "\n";
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  link.download = "tarvomex.txt";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  if (framed) {
    const copy = element("offer-text");
    element("offer").hidden = false;
    copy.value = text;
    copy.select();
    const copied = document.execCommand("copy");
    element("offer-note").textContent = "Если файл не сохранился (сайт может запрещать игре загрузки), диалог " +
      (copied ? "уже скопирован: вставьте его в любой текстовый редактор." : "выделен ниже: скопируйте его (Ctrl+C).");
    if (!copied) return;
  }
  field.focus({ preventScroll: true });
});
element("restart").addEventListener("click", () => {
  setField("", 0);
  newGame();
});
// Afresh: nothing of the earlier games is kept.
element("forget").addEventListener("click", () => {
  storage?.removeItem(KEPT);
  history = [];
  session.close();
  session = null;
  transcript.replaceChildren();
  setField("", 0);
  newGame();
});

// When the window or the zoom changes, a player at the end of the
// transcript stays at its end; one reading back stays where they are.
let following = true;
window.addEventListener("scroll", () => {
  following = entry.getBoundingClientRect().top < window.innerHeight;
});
window.visualViewport?.addEventListener("resize", () => following && showNewest());
addEventListener("pagehide", keep);

// The module's bytes, a character each (assemble.cjs): a byte is the low
// eight bits of its character's code. A plain loop: Uint8Array.from with a
// mapping function takes ten times as long before the page is warm.
function decodeModule(text) {
  const bytes = new Uint8Array(text.length);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = text.charCodeAt(at);
  return bytes;
}

// The compilation starts at once, while the browser still reads the
// program's script, which follows this one; the first game starts when the
// page has all of it.
try {
  failure.hidden = true;
  moduleBytes = decodeModule(element("module").textContent);
  compiled = WebAssembly.compile(moduleBytes);
  let kept = {};
  try {
    storage = window.localStorage;
    kept = JSON.parse(storage.getItem(KEPT)) ?? {};
  } catch {}
  document.addEventListener("DOMContentLoaded", () => {
    if (typeof createTarvomex !== "function") return failed(new Error("the program's script did not run"));
    for (const [text, hidden, kind] of kept.earlier ?? []) addLine(text, hidden, kind);
    endSaid();
    history = kept.history ?? [];
    // A game of another module would not replay as it was played.
    newGame(kept.module === document.documentElement.dataset.module || kept.game?.ending ? kept.game : undefined);
  });
} catch (reason) {
  failed(reason);
}
