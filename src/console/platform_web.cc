// The platform calls met in a web page (WebAssembly): the page is the
// console. A read waits for the next line typed on the page (the program is
// suspended meanwhile) and converts its UTF-8 as a Unicode terminal's input
// is converted, a write hands the bytes to the page, and the end of the
// program is shown there with its exit status.

#include "console/platform.h"
#include "console/posix_file_errors.h"
#include "console/terminal_text.h"

// The page's side, in platform_web.js.
extern "C" {
// Waits until a typed line or the end of input is there: the one call in
// which the program sleeps.
void tarvomex_wait_for_input();
// Copies up to `capacity` bytes of the typed UTF-8 without waiting; 0 at the
// end of input.
std::uint32_t tarvomex_read(std::uint8_t* buffer, std::uint32_t capacity);
// The code page 866 bytes the program got from a read, which the page shows.
void tarvomex_took(const std::uint8_t* bytes, std::uint32_t size);
void tarvomex_write(int stream, const std::uint8_t* bytes, std::uint32_t size);
double tarvomex_now_milliseconds();
// Shows the exit status and never returns.
[[noreturn]] void tarvomex_exit(int status);
}

namespace tarvomex {

namespace {

constexpr char ModuleName[] = "tarvomex.wasm";

// Kept out of Read, which sleeps, so that the conversion is not made able
// to unwind. The page gives whole lines, so a piece that completes nothing
// is followed by more of the line, never by a wait.
[[gnu::noinline]] void TakeTyped(Utf8TerminalInput& input, std::uint8_t* buffer,
                                 std::uint32_t capacity, std::uint32_t& count) {
  input.Read(buffer, capacity, count,
             [](std::uint8_t* units, std::uint32_t room, std::uint32_t& got) {
               got = tarvomex_read(units, room);
               return 0;
             });
  tarvomex_took(buffer, count);
}

class WebPlatform final : public Platform {
 public:
  void PrepareProcess() override {}

  OsHandle StandardHandle(StdStream stream) override { return static_cast<OsHandle>(stream); }
  FileKind KindOf(OsHandle) override { return FileKind::CharDevice; }

  // The page takes every write and answers every read.
  std::int32_t Read(OsHandle, std::uint8_t* buffer, std::uint32_t capacity,
                    std::uint32_t& count) override {
    tarvomex_wait_for_input();
    TakeTyped(input_, buffer, capacity, count);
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
    return CopyModulePath(ModuleName, path);
  }
  char PathSeparator() override { return '/'; }
  FileErrorCodes FileErrors() override { return PosixFileErrors; }
  // The page decodes the console's code page itself.
  void ToConsoleCodePage(char*) override {}

  [[noreturn]] void Exit(int status) override { tarvomex_exit(status); }

 private:
  Utf8TerminalInput input_;
};

}  // namespace

Platform& SystemPlatform() {
  static WebPlatform platform;
  return platform;
}

}  // namespace tarvomex
