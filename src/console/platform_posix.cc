// The platform calls met with POSIX: standard handles are descriptors 0, 1
// and 2, error codes are errno values.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/platform.h"

namespace tarvomex {

namespace {

class PosixPlatform final : public Platform {
 public:
  // A write to a pipe whose reader has gone must fail with EPIPE rather
  // than end the process.
  void PrepareProcess() override { signal(SIGPIPE, SIG_IGN); }

  OsHandle GetStdHandle(StdStream stream) override {
    switch (stream) {
      case StdStream::Input: return STDIN_FILENO;
      case StdStream::Output: return STDOUT_FILENO;
      case StdStream::Error: return STDERR_FILENO;
    }
    return kInvalidHandle;
  }

  FileKind GetFileType(OsHandle handle) override {
    struct stat status;
    if (fstat(static_cast<int>(handle), &status) != 0) return FileKind::Unknown;
    return S_ISCHR(status.st_mode) ? FileKind::CharDevice : FileKind::Other;
  }

  bool ReadFile(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                std::uint32_t& count) override {
    for (;;) {
      const ssize_t got = read(static_cast<int>(handle), buffer, capacity);
      if (got >= 0) {
        count = static_cast<std::uint32_t>(got);
        return true;
      }
      if (errno != EINTR) return false;
    }
  }

  bool WriteFile(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override {
    while (size > 0) {
      const ssize_t written = write(static_cast<int>(handle), bytes, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes += written;
      size -= static_cast<std::uint32_t>(written);
    }
    return true;
  }

  std::int32_t GetLastError() override { return errno; }

  void CloseHandle(OsHandle handle) override { close(static_cast<int>(handle)); }

  bool QueryPerformanceCounter(std::uint64_t& count) override {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    count = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
            static_cast<std::uint64_t>(now.tv_nsec);
    return true;
  }

  std::uint32_t GetTickCount() override {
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

  bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) override {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr)
      return false;
    moduleStart = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return true;
  }

  std::size_t ModuleFileName(std::uintptr_t moduleStart,
                             char (&path)[kModulePathBufferSize]) override {
    const std::size_t limit = kModulePathBufferSize - 1;
    std::size_t length = 0;
    if (moduleStart == OwnModuleStart()) {
      // The loader knows the executable only by the name it was started with.
      const ssize_t got = readlink("/proc/self/exe", path, limit);
      length = got > 0 ? static_cast<std::size_t>(got) : 0;
    } else {
      Dl_info info;
      if (dladdr(reinterpret_cast<void*>(moduleStart), &info) != 0 && info.dli_fname != nullptr)
        length = strnlen(info.dli_fname, limit);
      if (length > 0) std::memcpy(path, info.dli_fname, length);
    }
    path[length] = '\0';
    return length;
  }

  char PathSeparator() override { return '/'; }

  FileErrorCodes FileErrors() override { return {ENOENT, ENAMETOOLONG, EMFILE, EACCES}; }

  // Programs and terminals here share one character set.
  void CharToOem(char*) override {}

  [[noreturn]] void ExitProcess(int status) override { _exit(status); }

 private:
  static void OwnModuleMarker() {}
};

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace tarvomex
