// The assembler's emptying of the loader's fetching paths, on loaders shaped
// as two Emscripten versions make them (one names its paths read_,
// readBinary and getBinary, the other getBinarySync and has only readAsync
// of the three), and on one with a path the assembler does not know.
//
//   node --test tests/web/assemble_test.cjs
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { test } = require("node:test");
const { withoutFetching } = require(path.join(__dirname, "../../web/assemble.cjs"));

const KEPT = "function createWasm(){return Module.instantiateWasm(imports,receiveInstance)}";
const LOADERS = {
  "functions read_, readBinary, getBinary": `var read_,readAsync,readBinary;
    {read_=(url=>{var xhr=new XMLHttpRequest;xhr.open("GET",url,false);xhr.send(null);return xhr.responseText});
     readBinary=(url=>{var xhr=new XMLHttpRequest;xhr.send(null);return new Uint8Array(xhr.response)});
     readAsync=((url,onload)=>{var xhr=new XMLHttpRequest;xhr.onload=onload;xhr.send(null)})}
    function getBinary(file){if(readBinary){return readBinary(file)}throw"no binary"}
    function getBinaryPromise(){if(typeof fetch=="function"){return fetch(wasmBinaryFile)}return Promise.resolve().then(getBinary)}
    function instantiateArrayBuffer(receiver){return getBinaryPromise().then(receiver)}
    function instantiateAsync(){if(typeof fetch=="function"){return fetch(wasmBinaryFile).then(WebAssembly.instantiateStreaming)}}
    ${KEPT}`,
  "functions getBinarySync and an arrow readAsync": `var readAsync,readBinary;
    if(ENVIRONMENT_IS_WEB){readAsync=url=>fetch(url,{credentials:"same-origin"}).then(response=>response.arrayBuffer())}
    function getBinarySync(file){if(readBinary){return readBinary(file)}throw"no binary"}
    function getBinaryPromise(binaryFile){return readAsync(binaryFile).then(response=>new Uint8Array(response),()=>getBinarySync(binaryFile))}
    function instantiateArrayBuffer(binaryFile,imports,receiver){return getBinaryPromise(binaryFile).then(receiver)}
    function instantiateAsync(binary,binaryFile){if(typeof fetch=="function"){return fetch(binaryFile,{credentials:"same-origin"})}}
    ${KEPT}`,
};

test("each loader keeps its other code and makes no request", () => {
  for (const [shape, loader] of Object.entries(LOADERS)) {
    const emptied = withoutFetching(loader);
    assert.doesNotMatch(emptied, /fetch\(|XMLHttpRequest|\.send\(/, shape);
    assert.ok(emptied.includes(KEPT), shape);
    // What stays is still called by name: only the bodies are gone.
    assert.match(emptied, /function getBinaryPromise\([^)]*\)\{\}/, shape);
  }
});

test("a request from a function it does not know fails the assembly", () => {
  for (const unknown of [`function fetchWasm(url){return fetch(url)}`,
                         `var loadSync=url=>{var xhr=new XMLHttpRequest;xhr.send(null)}`]) {
    assert.throws(() => withoutFetching(`${LOADERS["functions getBinarySync and an arrow readAsync"]}\n${unknown}`),
                  /the loader still makes requests: (fetch|XMLHttpRequest)/, unknown);
  }
});
