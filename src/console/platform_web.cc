// The platform calls met in a web page (WebAssembly): the page is the
// console. A read waits for the next line typed on the page (the program is
// suspended meanwhile), a write hands the bytes to the page, and the end of
// the program is shown there with its exit status.
#include <cstring>

#include "console/platform.h"
#include "console/posix_file_errors.h"

// The page's side, in platform_web.js.
extern "C" {
// Waits for typed bytes; returns 1..capacity, or 0 at the end of input.
std::uint32_t tarvomex_read(std::uint8_t* buffer, std::uint32_t capacity);
void tarvomex_write(int stream, const std::uint8_t* bytes, std::uint32_t size);
double tarvomex_now_milliseconds();
// Shows the exit status and never returns.
[[noreturn]] void tarvomex_exit(int status);
}

namespace tarvomex {

namespace {

constexpr char kModuleName[] = "tarvomex.wasm";

class WebPlatform final : public Platform {
 public:
  void PrepareProcess() override {}

  OsHandle StandardHandle(StdStream stream) override { return static_cast<OsHandle>(stream); }
  std::int32_t KindOf(OsHandle, FileKind& kind) override {
    kind = FileKind::CharDevice;
    return 0;
  }

  // The page takes every write and answers every read.
  std::int32_t Read(OsHandle, std::uint8_t* buffer, std::uint32_t capacity,
                    std::uint32_t& count) override {
    count = tarvomex_read(buffer, capacity);
    return 0;
  }

  std::int32_t Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override {
    tarvomex_write(static_cast<int>(handle), bytes, size);
    return 0;
  }

  void Close(OsHandle) override {}

  bool ReadCounter(std::uint64_t& count) override {
    count = static_cast<std::uint64_t>(tarvomex_now_milliseconds() * 1000.0);
    return true;
  }
  std::uint32_t TickCount() override {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(tarvomex_now_milliseconds()));
  }

  // One module holds all code; locations are offsets in the .wasm file.
  std::uintptr_t OwnModuleStart() override { return 0; }
  bool ModuleStartOf(std::uintptr_t, std::uintptr_t& moduleStart) override {
    moduleStart = 0;
    return true;
  }
  std::size_t ModuleFileName(std::uintptr_t, char (&path)[ModulePathBufferSize]) override {
    std::memcpy(path, kModuleName, sizeof kModuleName);
    return sizeof kModuleName - 1;
  }
  char PathSeparator() override { return '/'; }
  FileErrorCodes FileErrors() override { return PosixFileErrors; }
  // The page decodes the console's code page itself.
  void ToConsoleCodePage(char*) override {}

  [[noreturn]] void Exit(int status) override { tarvomex_exit(status); }
};

}  // namespace

Platform& SystemPlatform() {
  static WebPlatform platform;
  return platform;
}

}  // namespace tarvomex
