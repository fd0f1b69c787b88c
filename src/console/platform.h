// The operating-system calls the console runtime makes, behind one seam.
// Each build links exactly one system implementation (POSIX, Win32, or the
// web page's); tests install a scripted fake with UsePlatform(). The names are the seam's own:
// system headers define macros for some of the system's names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvomex {

// A standard handle: a descriptor on POSIX, a HANDLE value on Windows.
using OsHandle = std::intptr_t;
inline constexpr OsHandle InvalidHandle = -1;

enum class StdStream { Input, Output, Error };

// The least buffer Platform::Read takes: a terminal's conversion may keep
// two bytes back for the next read to add, and must still read one more.
inline constexpr std::uint32_t MinimumReadCapacity = 3;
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
inline constexpr std::size_t ModulePathBufferSize = 261;

// Ends a module path of which `length` characters were written to `path`,
// where a source that filled the whole buffer gives the buffer's size or
// more: cuts it to 260 characters, writes its terminating zero inside the
// buffer and returns its length.
std::size_t CutModulePath(char (&path)[ModulePathBufferSize], std::size_t length);
// Copies a zero-terminated path (null: none) into `path`, cut as above, and
// returns its length.
std::size_t CopyModulePath(const char* source, char (&path)[ModulePathBufferSize]);

// Offers `count` units to `writeSome(units, left, written)`, one system
// call that sets how many units it took and returns 0 or its error code,
// until all are written or a call fails. A call may take fewer units than
// offered (a pipe, a console), and the rest is offered again; one that
// succeeds taking none would be offered the rest for ever, so it fails with
// `tookNone`.
template <typename Unit, typename WriteSome>
std::int32_t WriteAll(const Unit* units, std::size_t count, std::int32_t tookNone,
                      WriteSome&& writeSome) {
  while (count > 0) {
    std::size_t written = 0;
    if (const std::int32_t error = writeSome(units, count, written)) return error;
    if (written == 0) return tookNone;
    units += written;
    count -= written;
  }
  return 0;
}

// An entry of a table of system calls: the field named `call` holds the
// system's function of that very name. A table filled only with these, in
// the order of its fields, cannot hold one call's function under another's
// name: a slip that swaps two entries swaps their names with them, out of
// the fields' order, which GCC refuses (clang warns, and still fills each
// field by its name).
#define TARVOMEX_SYSTEM_CALL(call) .call = ::call

class Platform {
 public:
  virtual ~Platform() = default;

  // Process-wide settings needed before any I/O.
  virtual void PrepareProcess() = 0;

  // Resizes (or, for a null block, obtains) a heap block; null when the
  // request cannot be met. Every heap block of the runtime comes from here;
  // every system takes it from the C library's heap.
  virtual void* Reallocate(void* block, std::size_t size);
  virtual void Release(void* block);

  // Calls that can fail return the platform's own error code (errno on POSIX,
  // GetLastError on Windows), taken at the call, or 0 on success.

  // InvalidHandle on failure; any other value is used as a handle.
  virtual OsHandle StandardHandle(StdStream stream) = 0;
  // Unknown when the handle is unusable, whatever the system said of it.
  virtual FileKind KindOf(OsHandle handle) = 0;
  // Waits for at least one byte or the end of input, which is a count of 0.
  // `capacity` is MinimumReadCapacity or more.
  virtual std::int32_t Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                            std::uint32_t& count) = 0;
  // Writes all bytes or fails.
  virtual std::int32_t Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) = 0;
  virtual void Close(OsHandle handle) = 0;

  // The high-resolution count; false when no counter can be read.
  virtual bool ReadCounter(std::uint64_t& count) = 0;
  // Milliseconds since system start, wrapping.
  virtual std::uint32_t TickCount() = 0;

  // Start address of the program's own module.
  virtual std::uintptr_t OwnModuleStart() = 0;
  // Start of the loaded module holding a code address; false if none does.
  virtual bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) = 0;
  // Writes the module's zero-terminated path, cut to fit the buffer, and
  // returns its length; 0 means no path.
  virtual std::size_t ModuleFileName(std::uintptr_t moduleStart,
                                     char (&path)[ModulePathBufferSize]) = 0;
  virtual char PathSeparator() = 0;
  virtual FileErrorCodes FileErrors() = 0;
  // Converts zero-terminated report text in place to the console's code page.
  virtual void ToConsoleCodePage(char* text) = 0;

  [[noreturn]] virtual void Exit(int status) = 0;
};

// The implementation the build links for the machine it runs on.
Platform& SystemPlatform();

// The platform the runtime calls; the system one unless a test replaced it.
Platform& CurrentPlatform();
void UsePlatform(Platform& platform);

}  // namespace tarvomex
