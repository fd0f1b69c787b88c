// Runs inside the program's module code, before it instantiates. The code
// locations of a failure report need Emscripten's map of the module's
// offsets, which it builds only when it compiles the module itself. The page
// compiles the module once and hands it to every game, so the map is built
// here once, from the bytes the page passes, and read back for the next game.
// The report reads the map from wasmOffsetConverter, which the loader sets
// only on its own compiling paths (some versions also from wasmOffsetData
// when the page instantiates the module, others not): it is set here.
if (!Module["wasmOffsetData"]) {
  Module["wasmOffsetData"] = new WasmOffsetConverter(Module["wasmBytes"], Module["wasmModule"]);
}
wasmOffsetConverter = Module["wasmOffsetData"];
