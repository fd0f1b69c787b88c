// The operating-system calls the console runtime makes, behind one seam.
// Each build links exactly one system implementation (POSIX or Win32); tests
// install a scripted fake with UsePlatform().
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvomex {

// A standard handle: a descriptor on POSIX, a HANDLE value on Windows.
using OsHandle = std::intptr_t;
inline constexpr OsHandle kInvalidHandle = -1;

enum class StdStream { Input, Output, Error };
enum class FileKind { Unknown, CharDevice, Other };

// The platform's error numbers for the four file conditions that have a text
// of their own in failure reports.
struct FileErrorCodes {
  std::int32_t notFound;
  std::int32_t invalidName;
  std::int32_t tooManyOpenFiles;
  std::int32_t accessDenied;
};

// Size of the buffer a module path is read into (at most 260 characters).
inline constexpr std::size_t kModulePathBufferSize = 261;

class Platform {
 public:
  virtual ~Platform() = default;

  // Process-wide settings needed before any I/O.
  virtual void PrepareProcess() = 0;

  // kInvalidHandle on failure; any other value is used as a handle.
  virtual OsHandle GetStdHandle(StdStream stream) = 0;
  virtual FileKind GetFileType(OsHandle handle) = 0;
  // Waits for at least one byte or the end of input. True with count 0 is
  // the end of input; false leaves its code for GetLastError.
  virtual bool ReadFile(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                        std::uint32_t& count) = 0;
  // Writes all bytes, or fails with a code for GetLastError.
  virtual bool WriteFile(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) = 0;
  virtual std::int32_t GetLastError() = 0;
  virtual void CloseHandle(OsHandle handle) = 0;

  // False when no high-resolution counter can be read.
  virtual bool QueryPerformanceCounter(std::uint64_t& count) = 0;
  // Milliseconds since system start, wrapping.
  virtual std::uint32_t GetTickCount() = 0;

  // Start address of the program's own module.
  virtual std::uintptr_t OwnModuleStart() = 0;
  // Start of the loaded module holding a code address; false if none does.
  virtual bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) = 0;
  // Writes the module's zero-terminated path, cut to fit the buffer, and
  // returns its length; 0 means no path.
  virtual std::size_t ModuleFileName(std::uintptr_t moduleStart,
                                     char (&path)[kModulePathBufferSize]) = 0;
  virtual char PathSeparator() = 0;
  virtual FileErrorCodes FileErrors() = 0;
  // Converts zero-terminated report text in place to the console's code page.
  virtual void CharToOem(char* text) = 0;

  [[noreturn]] virtual void ExitProcess(int status) = 0;
};

// The implementation the build links for the machine it runs on.
Platform& SystemPlatform();

// The platform the runtime calls; the system one unless a test replaced it.
Platform& CurrentPlatform();
void UsePlatform(Platform& platform);

}  // namespace tarvomex
