// Runs inside the program's module code, before it instantiates. The code
// locations of a failure report need Emscripten's map of the module's
// offsets, which it builds only when it compiles the module itself. The page
// compiles the module once and hands it to every game, so the map is built
// here once, from the bytes the page passes, and read back for the next game.
if (!Module["wasmOffsetData"]) {
  Module["wasmOffsetData"] = new WasmOffsetConverter(Module["wasmBytes"], Module["wasmModule"]);
}
