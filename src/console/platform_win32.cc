// The platform calls met with kernel32 and user32 on 32-bit Windows. A
// console whose code page is not 866 is spoken to in UTF-16, converted from
// and to the code page 866 bytes that the streams hold.
#include <windows.h>


#include "console/platform.h"

namespace tarvomex {

namespace {

HANDLE ToHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr UINT kDosCyrillic = 866;
constexpr int kConversionChunk = 128;

// The standard handle when it is a console, or null.
HANDLE ConsoleBehind(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

bool WriteConsoleText(HANDLE console, const std::uint8_t* bytes, std::uint32_t size) {
  WCHAR wide[kConversionChunk];
  while (size > 0) {
    const int chunk = size < kConversionChunk ? static_cast<int>(size) : kConversionChunk;
    const int length = ::MultiByteToWideChar(kDosCyrillic, 0, reinterpret_cast<const char*>(bytes),
                                             chunk, wide, kConversionChunk);
    if (length == 0) return false;
    for (int done = 0; done < length;) {
      DWORD written = 0;
      if (!::WriteConsoleW(console, wide + done, static_cast<DWORD>(length - done), &written,
                           nullptr))
        return false;
      done += static_cast<int>(written);
    }
    bytes += chunk;
    size -= static_cast<std::uint32_t>(chunk);
  }
  return true;
}

class Win32Platform final : public Platform {
 public:
  void PrepareProcess() override {
    const HANDLE input = ConsoleBehind(STD_INPUT_HANDLE);
    const HANDLE output = ConsoleBehind(STD_OUTPUT_HANDLE);
    if (input != nullptr && ::GetConsoleCP() != kDosCyrillic) convertedInput_ = input;
    if (output != nullptr && ::GetConsoleOutputCP() != kDosCyrillic) convertedOutput_ = output;
  }


  OsHandle StandardHandle(StdStream stream) override {
    const DWORD which = stream == StdStream::Input    ? STD_INPUT_HANDLE
                        : stream == StdStream::Output ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE;
    return reinterpret_cast<OsHandle>(::GetStdHandle(which));
  }

  FileKind KindOf(OsHandle handle) override {
    switch (::GetFileType(ToHandle(handle))) {
      case FILE_TYPE_UNKNOWN: return FileKind::Unknown;
      case FILE_TYPE_CHAR: return FileKind::CharDevice;
      default: return FileKind::Other;
    }
  }

  bool Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
            std::uint32_t& count) override {
    if (ToHandle(handle) == convertedInput_) return ReadConsoleText(buffer, capacity, count);
    DWORD got = 0;
    if (::ReadFile(ToHandle(handle), buffer, capacity, &got, nullptr)) {
      count = got;
      return true;
    }
    // A pipe whose writer has closed is the end of input, not a failure.
    if (::GetLastError() != ERROR_BROKEN_PIPE) return false;
    count = 0;
    return true;
  }

  // WriteFile may take fewer bytes than offered (a pipe in byte mode, a
  // console); the rest is offered again until all are written or one fails.
  bool Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override {
    if (ToHandle(handle) == convertedOutput_) return WriteConsoleText(convertedOutput_, bytes, size);
    while (size > 0) {
      DWORD written = 0;
      if (!::WriteFile(ToHandle(handle), bytes, size, &written, nullptr)) return false;
      if (written == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      bytes += written;
      size -= written;
    }
    return true;
  }

  std::int32_t LastError() override { return static_cast<std::int32_t>(::GetLastError()); }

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
                             char (&path)[kModulePathBufferSize]) override {
    DWORD length = ::GetModuleFileNameA(reinterpret_cast<HMODULE>(moduleStart), path,
                                        kModulePathBufferSize);
    // A path that fills the buffer is cut; older systems leave it unterminated.
    if (length >= kModulePathBufferSize) length = kModulePathBufferSize - 1;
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
  // Each character read becomes one byte; one the code page lacks becomes '?'.
  bool ReadConsoleText(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) {
    WCHAR wide[kConversionChunk];
    DWORD got = 0;
    const DWORD room = capacity < kConversionChunk ? capacity : kConversionChunk;
    if (!::ReadConsoleW(convertedInput_, wide, room, &got, nullptr)) return false;
    count = got == 0 ? 0
                     : static_cast<std::uint32_t>(::WideCharToMultiByte(
                           kDosCyrillic, 0, wide, static_cast<int>(got),
                           reinterpret_cast<char*>(buffer), static_cast<int>(capacity), "?",
                           nullptr));
    return got == 0 || count != 0;
  }

  HANDLE convertedInput_ = nullptr;
  HANDLE convertedOutput_ = nullptr;
};

}  // namespace

Platform& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace tarvomex
