/*
 * Carries out the Platform calls through the Win32Calls table and talks to consoles whose code
 * page is not 866 in UTF-16. PrepareProcess has to run before the first transfer: it records which
 * standard handles need conversion, and Read and Write compare the handle they get with that
 * record to choose between the console calls and plain ReadFile or WriteFile. Both return 0 for
 * success and otherwise a system error code. ModuleStartOf and ModuleFileName work as a pair, the
 * first turning a code address into the base that the second can name.
 */
#include "console/platform_win32.h"

namespace tarvomex {

namespace {

HANDLE ToHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr UINT DosCyrillic = 866;

// The standard handle when it is a console, or null.
HANDLE ConsoleBehind(DWORD which) {
  // GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe
  // yields null here and keeps its bytes unconverted.
  const HANDLE handle = Win32Calls.GetStdHandle(which);
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && Win32Calls.GetConsoleMode(handle, &mode) ? handle
                                                                                    : nullptr;
}

// Has to be called straight after the failed call, because a later system call may overwrite the
// thread's last error.
std::int32_t SystemError() { return static_cast<std::int32_t>(Win32Calls.GetLastError()); }

// Writes all `count` units with `writeCall(units, left, written)`, a console
// or file write that may take fewer than offered.
template <typename Unit, typename WriteCall>
std::int32_t WriteUntilDone(const Unit* units, std::size_t count, WriteCall&& writeCall) {
  return WriteAll(units, count, ERROR_WRITE_FAULT,
                  [&](const Unit* from, std::size_t left, std::size_t& written) -> std::int32_t {
                    // The system call needs a DWORD to fill, a different type from the size_t that
                    // WriteAll counts in, hence the copy through a local.
                    DWORD took = 0;
                    if (!writeCall(from, static_cast<DWORD>(left), took)) return SystemError();
                    written = took;
                    return 0;
                  });
}

}  // namespace

Win32SystemCalls RealWin32SystemCalls() {
  // The entries are matched to the table's fields by position, so their order must stay that of
  // Win32SystemCalls.
  return {TARVOMEX_SYSTEM_CALL(GetStdHandle),
          TARVOMEX_SYSTEM_CALL(GetConsoleMode),
          TARVOMEX_SYSTEM_CALL(GetConsoleCP),
          TARVOMEX_SYSTEM_CALL(GetConsoleOutputCP),
          TARVOMEX_SYSTEM_CALL(GetFileType),
          TARVOMEX_SYSTEM_CALL(ReadFile),
          TARVOMEX_SYSTEM_CALL(ReadConsoleW),
          TARVOMEX_SYSTEM_CALL(WriteFile),
          TARVOMEX_SYSTEM_CALL(WriteConsoleW),
          TARVOMEX_SYSTEM_CALL(CloseHandle),
          TARVOMEX_SYSTEM_CALL(GetLastError),
          TARVOMEX_SYSTEM_CALL(QueryPerformanceCounter),
          TARVOMEX_SYSTEM_CALL(GetTickCount),
          TARVOMEX_SYSTEM_CALL(GetModuleHandleA),
          TARVOMEX_SYSTEM_CALL(VirtualQuery),
          TARVOMEX_SYSTEM_CALL(GetModuleFileNameA),
          TARVOMEX_SYSTEM_CALL(CharToOemA),
          TARVOMEX_SYSTEM_CALL(ExitProcess)};
}

Win32SystemCalls Win32Calls = RealWin32SystemCalls();

void Win32Platform::PrepareProcess() {
  const HANDLE input = ConsoleBehind(STD_INPUT_HANDLE);
  const HANDLE output = ConsoleBehind(STD_OUTPUT_HANDLE);
  // Input and output have separate code pages and are judged apart: with input at 866 and output
  // at 1251, only output is converted.
  if (input != nullptr && Win32Calls.GetConsoleCP() != DosCyrillic) convertedInput_ = input;
  if (output != nullptr && Win32Calls.GetConsoleOutputCP() != DosCyrillic)
    convertedOutput_ = output;
}

OsHandle Win32Platform::StandardHandle(StdStream stream) {
  const DWORD which = stream == StdStream::Input    ? STD_INPUT_HANDLE
                      : stream == StdStream::Output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE;
  return reinterpret_cast<OsHandle>(Win32Calls.GetStdHandle(which));
}

// FILE_TYPE_UNKNOWN is the answer for a failed query and for a handle of
// no known kind alike.
FileKind Win32Platform::KindOf(OsHandle handle) {
  // A character device need not be a console (NUL is one too), which is why ConsoleBehind asks for
  // the console mode instead.
  switch (Win32Calls.GetFileType(ToHandle(handle))) {
    case FILE_TYPE_UNKNOWN: return FileKind::Unknown;
    case FILE_TYPE_CHAR: return FileKind::CharDevice;
    default: return FileKind::Other;
  }
}

std::int32_t Win32Platform::Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                                 std::uint32_t& count) {
  if (ToHandle(handle) == convertedInput_) return ReadConsoleText(buffer, capacity, count);
  DWORD got = 0;
  if (Win32Calls.ReadFile(ToHandle(handle), buffer, capacity, &got, nullptr)) {
    count = got;
    return 0;
  }
  // A pipe whose writer has closed is the end of input, not a failure.
  const std::int32_t error = SystemError();
  // On any other error `count` is left as it was, so a caller must look at the result first.
  if (error != ERROR_BROKEN_PIPE) return error;
  count = 0;
  return 0;
}

std::int32_t Win32Platform::ReadConsoleText(std::uint8_t* buffer, std::uint32_t capacity,
                                            std::uint32_t& count) {
  return fromConsole_.Read(
      buffer, capacity, count, [this](char16_t* units, std::uint32_t room, std::uint32_t& got) {
        DWORD read = 0;
        // Both `room` and `read` count UTF-16 units here, not bytes.
        if (!Win32Calls.ReadConsoleW(convertedInput_, units, room, &read, nullptr))
          return SystemError();
        got = read;
        // Both returns of the lambda must have the same type for it to be deduced, so the zero is
        // spelled as SystemError's type.
        return std::int32_t{0};
      });
}

std::int32_t Win32Platform::Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) {
  if (ToHandle(handle) == convertedOutput_)
    return WriteAsUnicode<char16_t>(bytes, size, [this](const char16_t* units, std::size_t count) {
      return WriteUntilDone(units, count, [this](const char16_t* from, DWORD left, DWORD& written) {
        return Win32Calls.WriteConsoleW(convertedOutput_, from, left, &written, nullptr);
      });
    });
  return WriteUntilDone(
      bytes, size, [handle](const std::uint8_t* from, DWORD left, DWORD& written) {
        return Win32Calls.WriteFile(ToHandle(handle), from, left, &written, nullptr);
      });
}

void Win32Platform::Close(OsHandle handle) { Win32Calls.CloseHandle(ToHandle(handle)); }

bool Win32Platform::ReadCounter(std::uint64_t& count) {
  LARGE_INTEGER now;
  // On failure `count` stays untouched; on success it holds raw counter units, not a fixed unit of
  // time.
  if (!Win32Calls.QueryPerformanceCounter(&now)) return false;
  count = static_cast<std::uint64_t>(now.QuadPart);
  return true;
}

// Milliseconds that wrap to 0 after about 49.7 days, so only unsigned differences between two
// readings hold across the wrap.
std::uint32_t Win32Platform::TickCount() { return Win32Calls.GetTickCount(); }

std::uintptr_t Win32Platform::OwnModuleStart() {
  return reinterpret_cast<std::uintptr_t>(Win32Calls.GetModuleHandleA(nullptr));
}

bool Win32Platform::ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) {
  MEMORY_BASIC_INFORMATION region;
  // The state is checked because a free region has no meaningful AllocationBase. For code in a
  // module that base is the module's handle: 0x00401234 in an image loaded at 0x00400000 gives
  // 0x00400000.
  if (Win32Calls.VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) ==
          0 ||
      region.State != MEM_COMMIT)
    return false;
  moduleStart = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  return true;
}

// A path that fills the buffer is cut: the call then returns the buffer's
// size, and older systems leave the path unterminated.
std::size_t Win32Platform::ModuleFileName(std::uintptr_t moduleStart,
                                          char (&path)[ModulePathBufferSize]) {
  return CutModulePath(path, Win32Calls.GetModuleFileNameA(reinterpret_cast<HMODULE>(moduleStart),
                                                           path, ModulePathBufferSize));
}

// Converts in place, which CharToOemA allows. ReportFailure afterwards writes the size it had
// before the conversion.
void Win32Platform::ToConsoleCodePage(char* text) { Win32Calls.CharToOemA(text, text); }

void Win32Platform::Exit(int status) {
  // No C++ stack is unwound from here, so destructors of live locals do not run; StopProgram
  // finalizes the layers before it calls this.
  Win32Calls.ExitProcess(static_cast<UINT>(status));
  __builtin_unreachable();  // the table's entry is ExitProcess, which does not return
}

Platform& SystemPlatform() {
  // One shared instance, since the handles recorded by PrepareProcess must be seen by later reads
  // and writes.
  static Win32Platform platform;
  return platform;
}

}  // namespace tarvomex
