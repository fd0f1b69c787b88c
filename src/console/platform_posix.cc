#include "console/platform_posix.h"

#include <link.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "console/locale_name.h"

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

bool NotReady(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

struct ModuleSearch {
  std::uintptr_t address;
  std::uintptr_t start;
  const char* name;
  bool found;
};

// The loaded object one of whose segments holds the address. Its start is
// the page where its lowest segment is mapped, as the loader maps it.
int FindModule(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<ModuleSearch*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  bool holds = false;
  for (int index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[index];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (begin < lowest) lowest = begin;
    if (search.address >= begin && search.address - begin < segment.p_memsz) holds = true;
  }
  if (!holds) return 0;
  search.start = lowest & ~static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
  search.name = info->dlpi_name;
  search.found = true;
  return 1;
}

// The kernel marks the target of /proc/self/exe with " (deleted)" once the
// file is removed. The mark is the kernel's exactly when the path does not
// name the running file itself.
std::size_t WithoutDeletedMark(const char* path, std::size_t length) {
  constexpr std::string_view mark = " (deleted)";
  if (!std::string_view(path, length).ends_with(mark)) return length;
  struct stat running;
  struct stat named;
  if (stat("/proc/self/exe", &running) == 0 && stat(path, &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino)
    return length;
  return length - mark.size();
}

// One read that waits out interruptions and a descriptor that is not ready.
std::int32_t ReadSome(int descriptor, std::uint8_t* buffer, std::uint32_t capacity,
                      std::uint32_t& count) {
  for (;;) {
    const ssize_t got = SystemCalls.read(descriptor, buffer, capacity);
    if (got >= 0) {
      count = static_cast<std::uint32_t>(got);
      return 0;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (!NotReady(error)) return error;
    if (const std::int32_t waitError = WaitUntilReady(descriptor, POLLIN)) return waitError;
  }
}

// Writes until every byte is written, taking partial writes, interruptions
// and a descriptor that is not ready.
std::int32_t WriteEveryByte(int descriptor, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = SystemCalls.write(descriptor, bytes, size);
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (!NotReady(error)) return error;
      if (const std::int32_t waitError = WaitUntilReady(descriptor, POLLOUT)) return waitError;
      continue;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// The set of the locale in effect, which the system may know.
CharacterSet TerminalCharacterSet() {
  const char* knownCodeset =
      SystemCalls.setlocale(LC_CTYPE, "") != nullptr ? SystemCalls.nl_langinfo(CODESET) : nullptr;
  return LocaleCharacterSet(knownCodeset, SystemCalls.getenv);
}

void OwnModuleMarker() {}

}  // namespace

PosixSystemCalls RealSystemCalls() {
  return {read, write, poll, isatty, fstat, getenv, setlocale, nl_langinfo};
}

PosixSystemCalls SystemCalls = RealSystemCalls();

// A write to a pipe whose reader has gone, or beyond the file-size limit,
// must fail with a code rather than end the process. The locale is looked at
// only when a terminal is there to speak it.
void PosixPlatform::PrepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const bool inputIsTerminal = SystemCalls.isatty(STDIN_FILENO) == 1;
  const bool outputIsTerminal = SystemCalls.isatty(STDOUT_FILENO) == 1;
  if (inputIsTerminal || outputIsTerminal) {
    const CharacterSet set = TerminalCharacterSet();
    if (inputIsTerminal) fromTerminal_ = TerminalInput(set);
    if (outputIsTerminal) toTerminal_ = TerminalOutput(set);
  }
}

OsHandle PosixPlatform::StandardHandle(StdStream stream) {
  switch (stream) {
    case StdStream::Input: return STDIN_FILENO;
    case StdStream::Output: return STDOUT_FILENO;
    case StdStream::Error: return STDERR_FILENO;
  }
  return kInvalidHandle;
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
                            [](std::uint8_t* typed, std::uint32_t room, std::uint32_t& got) {
                              return ReadSome(STDIN_FILENO, typed, room, got);
                            });
}

std::int32_t PosixPlatform::Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) {
  const int descriptor = static_cast<int>(handle);
  if (descriptor != STDOUT_FILENO) return WriteEveryByte(descriptor, bytes, size);
  return toTerminal_.Write(bytes, size, [descriptor](const std::uint8_t* spoken, std::size_t count) {
    return WriteEveryByte(descriptor, spoken, count);
  });
}

void PosixPlatform::Close(OsHandle handle) { close(static_cast<int>(handle)); }

bool PosixPlatform::ReadCounter(std::uint64_t& count) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  count = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
          static_cast<std::uint64_t>(now.tv_nsec);
  return true;
}

std::uint32_t PosixPlatform::TickCount() {
  timespec sinceBoot{};
  clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(sinceBoot.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(sinceBoot.tv_nsec) / 1000000u);
}

std::uintptr_t PosixPlatform::OwnModuleStart() {
  std::uintptr_t start = 0;
  // This file is linked into the executable, so its code lies in it.
  ModuleStartOf(reinterpret_cast<std::uintptr_t>(&OwnModuleMarker), start);
  return start;
}

// dl_iterate_phdr rather than dladdr: it knows the program's own segments in
// a fully static program too.
bool PosixPlatform::ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) {
  ModuleSearch search{address, 0, nullptr, false};
  dl_iterate_phdr(FindModule, &search);
  if (search.found) moduleStart = search.start;
  return search.found;
}

std::size_t PosixPlatform::ModuleFileName(std::uintptr_t moduleStart,
                                          char (&path)[kModulePathBufferSize]) {
  const std::size_t limit = kModulePathBufferSize - 1;
  std::size_t length = 0;
  if (moduleStart == OwnModuleStart()) {
    // The loader knows the executable only by the name it was started with.
    const ssize_t got = readlink("/proc/self/exe", path, limit);
    if (got > 0) {
      path[got] = '\0';
      length = WithoutDeletedMark(path, static_cast<std::size_t>(got));
    }
  } else {
    ModuleSearch search{moduleStart, 0, nullptr, false};
    dl_iterate_phdr(FindModule, &search);
    if (search.found && search.name != nullptr) {
      length = strnlen(search.name, limit);
      std::memcpy(path, search.name, length);
    }
  }
  path[length] = '\0';
  return length;
}

// errno values collide with the runtime's own codes 100, 101 and 106.
FileErrorCodes PosixPlatform::FileErrors() { return {ENOENT, ENAMETOOLONG, EMFILE, EACCES, false}; }

void PosixPlatform::Exit(int status) { _exit(status); }

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace tarvomex
