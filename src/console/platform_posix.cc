#include "console/platform_posix.h"

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/locale_name.h"
#include "console/posix_file_errors.h"

namespace tarvomex {

namespace {

// Waits until a descriptor that was not ready (it has O_NONBLOCK set by
// whoever handed it over) can be read or written; 0 or the errno of a
// failed wait.
std::int32_t WaitUntilReady(int descriptor, short events) {
  pollfd ready{descriptor, events, 0};
  for (;;) {
    if (SystemCalls.poll(&ready, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Runs `transfer` (one read or write of the descriptor, returning what the
// call returns) until it does not fail with an interruption or a descriptor
// that is not ready, which is waited for. Sets `done` to the count
// transferred and returns 0, or returns the errno of the failure.
template <typename Transfer>
std::int32_t Retried(int descriptor, short readyFor, Transfer&& transfer, std::size_t& done) {
  for (;;) {
    const ssize_t result = transfer();
    if (result >= 0) {
      done = static_cast<std::size_t>(result);
      return 0;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return error;
    if (const std::int32_t waitError = WaitUntilReady(descriptor, readyFor)) return waitError;
  }
}

std::int32_t ReadSome(int descriptor, std::uint8_t* buffer, std::uint32_t capacity,
                      std::uint32_t& count) {
  std::size_t got = 0;
  const std::int32_t error = Retried(
      descriptor, POLLIN, [&] { return SystemCalls.read(descriptor, buffer, capacity); }, got);
  count = static_cast<std::uint32_t>(got);
  return error;
}

// Writes every byte, a call that is interrupted or finds the descriptor not
// ready being made again.
std::int32_t WriteEveryByte(int descriptor, const std::uint8_t* bytes, std::size_t size) {
  return WriteAll(bytes, size, EIO,
                  [descriptor](const std::uint8_t* from, std::size_t left, std::size_t& written) {
                    return Retried(
                        descriptor, POLLOUT,
                        [&] { return SystemCalls.write(descriptor, from, left); }, written);
                  });
}

std::int32_t WriteOutput(const std::uint8_t* bytes, std::size_t size) {
  return WriteEveryByte(STDOUT_FILENO, bytes, size);
}

// The set of the locale in effect, which the system may know.
CharacterSet TerminalCharacterSet() {
  const char* knownLocale = SystemCalls.setlocale(LC_CTYPE, "");
  const char* knownCodeset = knownLocale != nullptr ? SystemCalls.nl_langinfo(CODESET) : nullptr;
  return LocaleCharacterSet(knownLocale, knownCodeset, SystemCalls.getenv);
}

void IgnoreSignal(int signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  SystemCalls.sigaction(signal, &ignore, nullptr);
}

// A clock reading in units of 1/perSecond of a second (10^3 or 10^9), wrapping.
std::uint64_t Scaled(const timespec& time, std::uint64_t perSecond) {
  return static_cast<std::uint64_t>(time.tv_sec) * perSecond +
         static_cast<std::uint64_t>(time.tv_nsec) / (1000000000u / perSecond);
}

void OwnModuleMarker() {}

std::uintptr_t OwnCode() { return reinterpret_cast<std::uintptr_t>(&OwnModuleMarker); }

}  // namespace

PosixSystemCalls RealSystemCalls() {
  return {TARVOMEX_SYSTEM_CALL(read),
          TARVOMEX_SYSTEM_CALL(write),
          TARVOMEX_SYSTEM_CALL(poll),
          TARVOMEX_SYSTEM_CALL(isatty),
          TARVOMEX_SYSTEM_CALL(fstat),
          TARVOMEX_SYSTEM_CALL(close),
          TARVOMEX_SYSTEM_CALL(getenv),
          TARVOMEX_SYSTEM_CALL(setlocale),
          TARVOMEX_SYSTEM_CALL(nl_langinfo),
          TARVOMEX_SYSTEM_CALL(sigaction),
          TARVOMEX_SYSTEM_CALL(clock_gettime),
          TARVOMEX_SYSTEM_CALL(tcflush),
          TARVOMEX_SYSTEM_CALL(_exit)};
}

PosixSystemCalls SystemCalls = RealSystemCalls();

std::size_t CopyModulePathEnd(const char* source, char (&path)[ModulePathBufferSize]) {
  if (source == nullptr) source = "";
  std::size_t length = std::strlen(source);
  if (length >= ModulePathBufferSize) {
    source += length - (ModulePathBufferSize - 1);
    length = ModulePathBufferSize - 1;
  }
  std::memcpy(path, source, length);
  path[length] = '\0';
  return length;
}

// A write to a pipe whose reader has gone, or beyond the file-size limit,
// must fail with a code rather than end the process. The locale is looked at
// only when a terminal is there to speak it, and each standard stream is
// converted only when it is such a terminal itself.
void PosixPlatform::PrepareProcess() {
  IgnoreSignal(SIGPIPE);
  IgnoreSignal(SIGXFSZ);
  inputIsTerminal_ = SystemCalls.isatty(STDIN_FILENO) == 1;
  const bool outputIsTerminal = SystemCalls.isatty(STDOUT_FILENO) == 1;
  if (inputIsTerminal_ || outputIsTerminal) {
    const CharacterSet set = TerminalCharacterSet();
    if (inputIsTerminal_) fromTerminal_ = TerminalInput(set);
    if (outputIsTerminal) toTerminal_ = TerminalOutput(set);
    if (inputIsTerminal_ && outputIsTerminal) editor_.Start(set);
  }
}

OsHandle PosixPlatform::StandardHandle(StdStream stream) {
  switch (stream) {
    case StdStream::Input: return STDIN_FILENO;
    case StdStream::Output: return STDOUT_FILENO;
    case StdStream::Error: return STDERR_FILENO;
  }
  return InvalidHandle;
}

FileKind PosixPlatform::KindOf(OsHandle handle) {
  struct stat status;
  if (SystemCalls.fstat(static_cast<int>(handle), &status) != 0) return FileKind::Unknown;
  return S_ISCHR(status.st_mode) ? FileKind::CharDevice : FileKind::Other;
}

std::int32_t PosixPlatform::Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                                 std::uint32_t& count) {
  const int descriptor = static_cast<int>(handle);
  if (descriptor != STDIN_FILENO) return ReadSome(descriptor, buffer, capacity, count);
  return fromTerminal_.Read(buffer, capacity, count,
                            [this](std::uint8_t* typed, std::uint32_t room, std::uint32_t& got) {
                              if (editor_.Active()) return editor_.Read(typed, room, got);
                              return ReadSome(STDIN_FILENO, typed, room, got);
                            });
}

// Standard error is never converted: a report holds the module's path as
// the system gave it. It follows the prompt an edited line would show: a
// failure of that prompt's write is not the report's to tell.
std::int32_t PosixPlatform::Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) {
  const int descriptor = static_cast<int>(handle);
  if (descriptor != STDOUT_FILENO) {
    editor_.ReleaseHeld(WriteOutput);
    return WriteEveryByte(descriptor, bytes, size);
  }
  return toTerminal_.Write(bytes, size, [this](const std::uint8_t* spoken, std::size_t count) {
    if (editor_.Active()) return editor_.WriteBeforeLine(spoken, count, WriteOutput);
    return WriteOutput(spoken, count);
  });
}

void PosixPlatform::Close(OsHandle handle) { SystemCalls.close(static_cast<int>(handle)); }

bool PosixPlatform::ReadCounter(std::uint64_t& count) {
  timespec now;
  if (SystemCalls.clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  count = Scaled(now, 1000000000u);
  return true;
}

std::uint32_t PosixPlatform::TickCount() {
  timespec sinceStart{};
  SystemCalls.clock_gettime(SinceStartClock, &sinceStart);
  return static_cast<std::uint32_t>(Scaled(sinceStart, 1000u));
}

std::uintptr_t PosixPlatform::OwnModuleStart() {
  // This file is linked into the executable, so its code lies in it.
  std::uintptr_t start = 0;
  ModuleStartOf(OwnCode(), start);
  return start;
}

bool PosixPlatform::ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) {
  LoadedModule module;
  if (!FindLoadedModule(address, module)) return false;
  moduleStart = module.start;
  return true;
}

std::size_t PosixPlatform::ModuleFileName(std::uintptr_t moduleStart,
                                          char (&path)[ModulePathBufferSize]) {
  if (moduleStart == OwnModuleStart()) return OwnProgramPath(OwnCode(), path);
  LoadedModule module;
  return CopyModulePathEnd(FindLoadedModule(moduleStart, module) ? module.path : nullptr, path);
}

FileErrorCodes PosixPlatform::FileErrors() { return PosixFileErrors; }

// The prompt of a line that was never read is shown before the end.
void PosixPlatform::Exit(int status) {
  editor_.ReleaseHeld(WriteOutput);
  if (inputIsTerminal_) SystemCalls.tcflush(STDIN_FILENO, TCIFLUSH);
  SystemCalls._exit(status);
  __builtin_unreachable();  // _exit does not return
}

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace tarvomex
