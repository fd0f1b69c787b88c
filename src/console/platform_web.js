// The page's side of the web platform: the page object given to the module
// as `Module.console` keeps the typed input and shows the output.
mergeInto(LibraryManager.library, {
  tarvomex_read__deps: ['$Asyncify'],
  tarvomex_read: function (buffer, capacity) {
    var deliver = function (bytes) {
      HEAPU8.set(bytes, buffer);
      return bytes.length;
    };
    // Input already typed is taken at once; otherwise the program sleeps
    // until the next line (or the end of input) arrives. When the program
    // resumes from that sleep this is called again, and only handleSleep
    // may answer.
    if (Asyncify.state === Asyncify.State.Normal) {
      var ready = Module.console.take(capacity);
      if (ready) return deliver(ready);
    }
    return Asyncify.handleSleep(function (wakeUp) {
      Module.console.waitFor(capacity, function (bytes) {
        wakeUp(deliver(bytes));
      });
    });
  },
  tarvomex_write: function (stream, bytes, size) {
    Module.console.write(stream, HEAPU8.slice(bytes, bytes + size));
  },
  tarvomex_now_milliseconds: function () {
    return performance.now();
  },
  // The program ends here: the page shows the status, and the program
  // sleeps for good, so nothing of it runs again.
  tarvomex_exit__deps: ['$Asyncify'],
  tarvomex_exit: function (status) {
    Module.console.exited(status);
    return Asyncify.handleSleep(function () {});
  },
});
