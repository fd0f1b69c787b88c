// The page's side of the web platform: the page object given to the module
// as `Module.console` keeps the typed input and shows the output (a Session
// of web/page.js, where each of its calls is described).
mergeInto(LibraryManager.library, {
  // Input already typed is taken at once; otherwise the program sleeps
  // until the next line (or the end of input) arrives. When the program
  // resumes from that sleep this is called again, and only handleSleep may
  // answer.
  tarvomex_wait_for_input__deps: ['$Asyncify', '$sleepInProgram'],
  tarvomex_wait_for_input: function () {
    if (Asyncify.state === Asyncify.State.Normal && Module.console.hasInput()) return;
    return sleepInProgram(function (wakeUp) {
      Module.console.waitFor(wakeUp);
    });
  },
  // A sleep unwinds the program out of main, which the runtime takes for
  // main's return: unless something keeps it alive, it ends there, and the
  // line that wakes the program finds it over. The program ends only in
  // tarvomex_exit, so from its first sleep on the runtime is kept alive.
  $sleepInProgram__deps: ['$Asyncify', '$runtimeKeepalivePush'],
  $sleepInProgram: function (start) {
    if (!sleepInProgram.keptAlive) {
      sleepInProgram.keptAlive = true;
      runtimeKeepalivePush();
    }
    return Asyncify.handleSleep(start);
  },
  tarvomex_read: function (buffer, capacity) {
    var bytes = Module.console.take(capacity);
    HEAPU8.set(bytes, buffer);
    return bytes.length;
  },
  tarvomex_took: function (bytes, size) {
    Module.console.took(HEAPU8.slice(bytes, bytes + size));
  },
  tarvomex_write: function (stream, bytes, size) {
    Module.console.write(stream, HEAPU8.slice(bytes, bytes + size));
  },
  // A code location from a line of a stack trace: the module offset the
  // engine gives, or, where it gives only the function (WebKit's
  // "wasm-function[N]@[wasm code]"), the offset where that function starts.
  $convertFrameToPC: function (frame) {
    var found = /\bwasm-function\[(\d+)\](?::(0x[0-9a-f]+|\d+))?/.exec(frame);
    if (!found) return 0;
    if (found[2] && found[2].startsWith('0x')) return +found[2];
    return wasmOffsetConverter.convert(+found[1], +(found[2] || 0)) || 0;
  },
  // The page's clock, which it records, so that a game it replays draws
  // the same replies.
  tarvomex_now_milliseconds: function () {
    return Module.console.now();
  },
  // The program ends here: the page shows the status, and the program
  // sleeps for good, so nothing of it runs again.
  tarvomex_exit__deps: ['$sleepInProgram'],
  tarvomex_exit: function (status) {
    Module.console.exited(status);
    return sleepInProgram(function () {});
  },
});
