// The platform calls met with kernel32 and user32 on 32-bit Windows. A
// console whose code page is not 866 is spoken to in UTF-16, converted from
// and to the code page 866 bytes that the streams hold.
#include <windows.h>

#include "console/platform.h"
#include "console/terminal_text.h"

namespace tarvomex {

namespace {

HANDLE ToHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr UINT DosCyrillic = 866;

// The standard handle when it is a console, or null.
HANDLE ConsoleBehind(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

std::int32_t SystemError() { return static_cast<std::int32_t>(::GetLastError()); }

// A console or file write may take fewer units than offered (a pipe in byte
// mode, a console); the rest is offered again until all are written or one
// fails. `writeSome(units, count, written)` is one call. A call that succeeds
// without writing anything would repeat for ever, so it is a failure.
template <typename Unit, typename WriteSome>
std::int32_t WriteUntilDone(const Unit* units, std::size_t count, WriteSome&& writeSome) {
  for (std::size_t done = 0; done < count;) {
    DWORD written = 0;
    if (!writeSome(units + done, static_cast<DWORD>(count - done), written)) return SystemError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

class Win32Platform final : public Platform {
 public:
  void PrepareProcess() override {
    const HANDLE input = ConsoleBehind(STD_INPUT_HANDLE);
    const HANDLE output = ConsoleBehind(STD_OUTPUT_HANDLE);
    if (input != nullptr && ::GetConsoleCP() != DosCyrillic) convertedInput_ = input;
    if (output != nullptr && ::GetConsoleOutputCP() != DosCyrillic) convertedOutput_ = output;
  }


  OsHandle StandardHandle(StdStream stream) override {
    const DWORD which = stream == StdStream::Input    ? STD_INPUT_HANDLE
                        : stream == StdStream::Output ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE;
    return reinterpret_cast<OsHandle>(::GetStdHandle(which));
  }

  // FILE_TYPE_UNKNOWN is also the answer for a handle of no known kind, with
  // no error: the code is 0 then.
  std::int32_t KindOf(OsHandle handle, FileKind& kind) override {
    switch (::GetFileType(ToHandle(handle))) {
      case FILE_TYPE_UNKNOWN:
        kind = FileKind::Unknown;
        return SystemError();
      case FILE_TYPE_CHAR: kind = FileKind::CharDevice; return 0;
      default: kind = FileKind::Other; return 0;
    }
  }

  std::int32_t Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                    std::uint32_t& count) override {
    if (ToHandle(handle) == convertedInput_) return ReadConsoleText(buffer, capacity, count);
    DWORD got = 0;
    if (::ReadFile(ToHandle(handle), buffer, capacity, &got, nullptr)) {
      count = got;
      return 0;
    }
    // A pipe whose writer has closed is the end of input, not a failure.
    const std::int32_t error = SystemError();
    if (error != ERROR_BROKEN_PIPE) return error;
    count = 0;
    return 0;
  }

  std::int32_t Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override {
    if (ToHandle(handle) == convertedOutput_)
      return WriteAsUnicode<char16_t>(bytes, size, [this](const char16_t* units, std::size_t count) {
        return WriteUntilDone(units, count, [this](const char16_t* from, DWORD left, DWORD& written) {
          return ::WriteConsoleW(convertedOutput_, reinterpret_cast<const WCHAR*>(from), left,
                                 &written, nullptr);
        });
      });
    return WriteUntilDone(bytes, size, [handle](const std::uint8_t* from, DWORD left, DWORD& written) {
      return ::WriteFile(ToHandle(handle), from, left, &written, nullptr);
    });
  }

  void Close(OsHandle handle) override { ::CloseHandle(ToHandle(handle)); }

  bool ReadCounter(std::uint64_t& count) override {
    LARGE_INTEGER now;
    if (!::QueryPerformanceCounter(&now)) return false;
    count = static_cast<std::uint64_t>(now.QuadPart);
    return true;
  }

  std::uint32_t TickCount() override { return ::GetTickCount(); }

  std::uintptr_t OwnModuleStart() override {
    return reinterpret_cast<std::uintptr_t>(::GetModuleHandleA(nullptr));
  }

  bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) override {
    MEMORY_BASIC_INFORMATION region;
    if (::VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) == 0 ||
        region.State != MEM_COMMIT)
      return false;
    moduleStart = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    return true;
  }

  std::size_t ModuleFileName(std::uintptr_t moduleStart,
                             char (&path)[ModulePathBufferSize]) override {
    DWORD length = ::GetModuleFileNameA(reinterpret_cast<HMODULE>(moduleStart), path,
                                        ModulePathBufferSize);
    // A path that fills the buffer is cut; older systems leave it unterminated.
    if (length >= ModulePathBufferSize) length = ModulePathBufferSize - 1;
    path[length] = '\0';
    return length;
  }

  char PathSeparator() override { return '\\'; }

  FileErrorCodes FileErrors() override { return {2, 3, 4, 5, true}; }

  void ToConsoleCodePage(char* text) override { ::CharToOemA(text, text); }

  [[noreturn]] void Exit(int status) override {
    ::ExitProcess(static_cast<UINT>(status));
  }

 private:
  std::int32_t ReadConsoleText(std::uint8_t* buffer, std::uint32_t capacity,
                               std::uint32_t& count) {
    return fromConsole_.Read(buffer, capacity, count,
                             [this](char16_t* units, std::uint32_t room, std::uint32_t& got) {
                               DWORD read = 0;
                               if (!::ReadConsoleW(convertedInput_, units, room, &read, nullptr))
                                 return SystemError();
                               got = read;
                               return std::int32_t{0};
                             });
  }

  HANDLE convertedInput_ = nullptr;
  HANDLE convertedOutput_ = nullptr;
  Utf16ConsoleInput fromConsole_;
};

}  // namespace

Platform& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace tarvomex
