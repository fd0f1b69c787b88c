// The platform met with kernel32 and user32 on 32-bit Windows. A console
// whose code page is not 866 is spoken to in UTF-16, converted from and to
// the code page 866 bytes that the streams hold.
#pragma once

#include <windows.h>

#include "console/platform.h"
#include "console/terminal_text.h"
#include "console/win32_file_errors.h"

namespace tarvomex {

// Every Win32 call of the platform goes through this table, so that a test
// can replace one call at a time and run the real platform under a fault
// that a running system will not produce on demand. Each entry has the
// system's signature and contract.
struct Win32SystemCalls {
  HANDLE(WINAPI* GetStdHandle)(DWORD which);
  BOOL(WINAPI* GetConsoleMode)(HANDLE console, DWORD* mode);
  UINT(WINAPI* GetConsoleCP)();
  UINT(WINAPI* GetConsoleOutputCP)();
  DWORD(WINAPI* GetFileType)(HANDLE file);
  BOOL(WINAPI* ReadFile)(HANDLE file, void* buffer, DWORD size, DWORD* read,
                         OVERLAPPED* overlapped);
  BOOL(WINAPI* ReadConsoleW)(HANDLE console, void* units, DWORD count, DWORD* read,
                             void* control);
  BOOL(WINAPI* WriteFile)(HANDLE file, const void* bytes, DWORD size, DWORD* written,
                          OVERLAPPED* overlapped);
  BOOL(WINAPI* WriteConsoleW)(HANDLE console, const void* units, DWORD count, DWORD* written,
                              void* reserved);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  DWORD(WINAPI* GetLastError)();
  BOOL(WINAPI* QueryPerformanceCounter)(LARGE_INTEGER* count);
  DWORD(WINAPI* GetTickCount)();
  HMODULE(WINAPI* GetModuleHandleA)(const char* name);
  SIZE_T(WINAPI* VirtualQuery)(const void* address, MEMORY_BASIC_INFORMATION* region,
                               SIZE_T size);
  DWORD(WINAPI* GetModuleFileNameA)(HMODULE module, char* path, DWORD size);
  BOOL(WINAPI* CharToOemA)(const char* text, char* converted);
  void(WINAPI* ExitProcess)(UINT status);
};

// The system's calls.
Win32SystemCalls RealWin32SystemCalls();
// The calls the platform makes; RealWin32SystemCalls() unless a test
// replaced some.
extern Win32SystemCalls Win32Calls;

class Win32Platform final : public Platform {
 public:
  void PrepareProcess() override;
  OsHandle StandardHandle(StdStream stream) override;
  FileKind KindOf(OsHandle handle) override;
  std::int32_t Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                    std::uint32_t& count) override;
  std::int32_t Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override;
  void Close(OsHandle handle) override;
  bool ReadCounter(std::uint64_t& count) override;
  std::uint32_t TickCount() override;
  std::uintptr_t OwnModuleStart() override;
  bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) override;
  std::size_t ModuleFileName(std::uintptr_t moduleStart,
                             char (&path)[ModulePathBufferSize]) override;
  char PathSeparator() override { return '\\'; }
  FileErrorCodes FileErrors() override { return Win32FileErrors; }
  // From the ANSI code page, which module paths are in, to the console's.
  void ToConsoleCodePage(char* text) override;
  [[noreturn]] void Exit(int status) override;

 private:
  std::int32_t ReadConsoleText(std::uint8_t* buffer, std::uint32_t capacity,
                               std::uint32_t& count);

  // The standard handles that are consoles spoken to in UTF-16, or null.
  HANDLE convertedInput_ = nullptr;
  HANDLE convertedOutput_ = nullptr;
  Utf16ConsoleInput fromConsole_;
};

}  // namespace tarvomex
