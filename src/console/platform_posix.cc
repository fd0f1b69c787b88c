// The platform calls met with POSIX: standard handles are descriptors 0, 1
// and 2, error codes are errno values. A terminal whose locale speaks UTF-8
// gets UTF-8 while the streams keep code page 866.
#include <langinfo.h>
#include <link.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "console/platform.h"
#include "console/utf8.h"

namespace tarvomex {

namespace {

// Waits until a descriptor that was not ready (it has O_NONBLOCK set by
// whoever handed it over) can be read or written. False, with errno, when
// waiting itself fails.
bool WaitUntilReady(int descriptor, short events) {
  pollfd ready{descriptor, events, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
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

bool ReadSome(int descriptor, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, capacity);
    if (got >= 0) {
      count = static_cast<std::uint32_t>(got);
      return true;
    }
    if (errno == EINTR) continue;
    if (!NotReady(errno) || !WaitUntilReady(descriptor, POLLIN)) return false;
  }
}

bool WriteAll(int descriptor, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (!NotReady(errno) || !WaitUntilReady(descriptor, POLLOUT)) return false;
      continue;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The character set of the user's locale (LC_ALL, then LC_CTYPE, then LANG).
bool LocaleSpeaksUtf8() {
  return setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

class PosixPlatform final : public Platform {
 public:
  // A write to a pipe whose reader has gone, or beyond the file-size limit,
  // must fail with a code rather than end the process. The locale is looked
  // at only when a terminal is there to speak it.
  void PrepareProcess() override {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const bool inputIsTerminal = isatty(STDIN_FILENO) == 1;
    const bool outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    if ((inputIsTerminal || outputIsTerminal) && LocaleSpeaksUtf8()) {
      convertInput_ = inputIsTerminal;
      convertOutput_ = outputIsTerminal;
    }
  }


  OsHandle StandardHandle(StdStream stream) override {
    switch (stream) {
      case StdStream::Input: return STDIN_FILENO;
      case StdStream::Output: return STDOUT_FILENO;
      case StdStream::Error: return STDERR_FILENO;
    }
    return kInvalidHandle;
  }

  FileKind KindOf(OsHandle handle) override {
    struct stat status;
    if (fstat(static_cast<int>(handle), &status) != 0) return FileKind::Unknown;
    return S_ISCHR(status.st_mode) ? FileKind::CharDevice : FileKind::Other;
  }

  bool Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
            std::uint32_t& count) override {
    const int descriptor = static_cast<int>(handle);
    if (descriptor != STDIN_FILENO || !convertInput_)
      return ReadSome(descriptor, buffer, capacity, count);
    // A piece that holds only part of a character yields nothing, and is
    // followed by another read, so that a count of 0 still means the end.
    // An end that turned a kept part into '?' is reported by the next read.
    if (endAfterIncomplete_) {
      endAfterIncomplete_ = false;
      count = 0;
      return true;
    }
    std::uint8_t utf8[kConversionChunk];
    for (;;) {
      // Room for the '?' that a kept incomplete sequence may turn into.
      std::uint32_t room = capacity - (fromTerminal_.HasIncomplete() ? 1 : 0);
      if (room > kConversionChunk) room = kConversionChunk;
      std::uint32_t got = 0;
      if (!ReadSome(descriptor, utf8, room, got)) return false;
      if (got == 0) {
        count = static_cast<std::uint32_t>(fromTerminal_.Finish(buffer));
        endAfterIncomplete_ = count > 0;
        return true;
      }
      count = static_cast<std::uint32_t>(fromTerminal_.Convert(utf8, got, buffer));
      if (count > 0) return true;
    }
  }

  bool Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override {
    const int descriptor = static_cast<int>(handle);
    if (descriptor != STDOUT_FILENO || !convertOutput_) return WriteAll(descriptor, bytes, size);
    std::uint8_t utf8[kMaxUtf8PerByte * kConversionChunk];
    while (size > 0) {
      const std::uint32_t chunk = size < kConversionChunk ? size : kConversionChunk;
      if (!WriteAll(descriptor, utf8, Cp866ToUtf8(bytes, chunk, utf8))) return false;
      bytes += chunk;
      size -= chunk;
    }
    return true;
  }

  std::int32_t LastError() override { return errno; }

  void Close(OsHandle handle) override { close(static_cast<int>(handle)); }

  bool ReadCounter(std::uint64_t& count) override {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    count = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
            static_cast<std::uint64_t>(now.tv_nsec);
    return true;
  }

  std::uint32_t TickCount() override {
    timespec sinceBoot{};
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(sinceBoot.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(sinceBoot.tv_nsec) / 1000000u);
  }

  std::uintptr_t OwnModuleStart() override {
    std::uintptr_t start = 0;
    // This file is linked into the executable, so its code lies in it.
    ModuleStartOf(reinterpret_cast<std::uintptr_t>(&OwnModuleMarker), start);
    return start;
  }

  // dl_iterate_phdr rather than dladdr: it knows the program's own segments
  // in a fully static program too.
  bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) override {
    ModuleSearch search{address, 0, nullptr, false};
    dl_iterate_phdr(FindModule, &search);
    if (search.found) moduleStart = search.start;
    return search.found;
  }

  std::size_t ModuleFileName(std::uintptr_t moduleStart,
                             char (&path)[kModulePathBufferSize]) override {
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

  char PathSeparator() override { return '/'; }

  // errno values collide with the runtime's own codes 100, 101 and 106.
  FileErrorCodes FileErrors() override { return {ENOENT, ENAMETOOLONG, EMFILE, EACCES, false}; }

  // Programs and terminals here share one character set.
  void ToConsoleCodePage(char*) override {}

  [[noreturn]] void Exit(int status) override { _exit(status); }

 private:
  static constexpr std::uint32_t kConversionChunk = 128;
  static void OwnModuleMarker() {}

  bool convertInput_ = false;
  bool convertOutput_ = false;
  Utf8ToCp866 fromTerminal_;
  bool endAfterIncomplete_ = false;
};

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace tarvomex
