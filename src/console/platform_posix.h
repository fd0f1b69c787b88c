// The platform met with POSIX: standard handles are descriptors 0, 1 and 2,
// error codes are errno values. A terminal whose locale speaks UTF-8, KOI8-R,
// KOI8-U, windows-1251 or ISO-8859-5 is spoken to in that set while the
// streams keep code page 866. What POSIX leaves to each system (finding the
// loaded modules, the program's own file, a clock that counts from system
// start) comes from the one file the build links for it:
// platform_posix_linux.cc on Linux, platform_posix_dladdr.cc elsewhere.
#pragma once

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include "console/line_editor_posix.h"
#include "console/platform.h"
#include "console/terminal_text.h"

namespace tarvomex {

// Every POSIX call of the platform goes through this table, so that a test
// can replace one call at a time and run the real platform under a fault.
// Each entry has the C library's signature and contract.
struct PosixSystemCalls {
  ssize_t (*read)(int descriptor, void* buffer, std::size_t size);
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t size);
  int (*poll)(pollfd* descriptors, nfds_t count, int timeout);
  int (*isatty)(int descriptor);
  int (*fstat)(int descriptor, struct stat* status);
  int (*close)(int descriptor);
  char* (*getenv)(const char* name);
  char* (*setlocale)(int category, const char* locale);
  char* (*nl_langinfo)(nl_item item);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* previous);
  int (*clock_gettime)(clockid_t clock, timespec* time);
  int (*tcflush)(int descriptor, int queue);
  void (*_exit)(int status);
};

// The C library's calls.
PosixSystemCalls RealSystemCalls();
// The calls the platform makes; RealSystemCalls() unless a test replaced some.
extern PosixSystemCalls SystemCalls;

// The system's own part, defined by the file the build links for it.

// The clock that counts from system start on this system.
extern const clockid_t SinceStartClock;

struct LoadedModule {
  std::uintptr_t start;
  const char* path;  // null or empty when the system knows no path
};
// The loaded module holding a code address; false if none does.
bool FindLoadedModule(std::uintptr_t address, LoadedModule& module);
// Copies the zero-terminated `source` (null: none) into `path`: whole where
// it fits, else its last 260 bytes, which still hold the file's whole name
// after a separator (a file name has at most 255 bytes), so that the name a
// report takes from after the last separator is the file's own. Returns the
// length.
std::size_t CopyModulePathEnd(const char* source, char (&path)[ModulePathBufferSize]);
// As Platform::ModuleFileName, for the running program; `ownCode` is an
// address in its code.
std::size_t OwnProgramPath(std::uintptr_t ownCode, char (&path)[ModulePathBufferSize]);

class PosixPlatform final : public Platform {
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
  char PathSeparator() override { return '/'; }
  FileErrorCodes FileErrors() override;
  // A report leaves as it is: it holds the module's path in the system's own
  // bytes, which standard error passes unconverted.
  void ToConsoleCodePage(char*) override {}
  // Discards what was typed ahead on a terminal and not read, which the
  // shell would take next (pasted lines run as commands), then ends the
  // process.
  [[noreturn]] void Exit(int status) override;

 private:
  bool inputIsTerminal_ = false;
  // Pass the bytes unless standard input or output is a terminal whose set
  // differs from the streams'.
  TerminalInput fromTerminal_;
  TerminalOutput toTerminal_;
  // Edits the line being typed where input and output are one terminal
  // that can show it.
  LineEditor editor_;
};

}  // namespace tarvomex
