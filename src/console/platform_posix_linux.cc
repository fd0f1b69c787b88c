#include "console/platform_posix_linux.h"

#include <limits.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "console/platform_posix.h"

namespace tarvomex {

namespace {

struct ModuleSearch {
  std::uintptr_t address;
  LoadedModule* found;
};

// The loaded object one of whose segments holds the address. Its start is
// the page where its lowest segment is mapped, as the loader maps it.
int HoldsAddress(dl_phdr_info* info, std::size_t, void* data) {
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
  const auto pageSize = static_cast<std::uintptr_t>(LinuxCalls.sysconf(_SC_PAGESIZE));
  *search.found = {lowest & ~(pageSize - 1), info->dlpi_name};
  return 1;
}

constexpr char RunningProgram[] = "/proc/self/exe";

// The kernel marks the target of /proc/self/exe with " (deleted)" once the
// file is removed. The mark is the kernel's exactly when the path does not
// name the running file itself.
std::size_t WithoutDeletedMark(char* path, std::size_t length) {
  constexpr std::string_view mark = " (deleted)";
  if (!std::string_view(path, length).ends_with(mark)) return length;
  struct stat running;
  struct stat named;
  if (LinuxCalls.stat(RunningProgram, &running) == 0 && LinuxCalls.stat(path, &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino)
    return length;
  return length - mark.size();
}

}  // namespace

LinuxSystemCalls RealLinuxSystemCalls() {
  return {TARVOMEX_SYSTEM_CALL(dl_iterate_phdr), TARVOMEX_SYSTEM_CALL(readlink),
          TARVOMEX_SYSTEM_CALL(stat), TARVOMEX_SYSTEM_CALL(getauxval),
          TARVOMEX_SYSTEM_CALL(sysconf)};
}

LinuxSystemCalls LinuxCalls = RealLinuxSystemCalls();

// Counts the time the system spent suspended too, as a tick count does.
const clockid_t SinceStartClock = CLOCK_BOOTTIME;

bool FindLoadedModule(std::uintptr_t address, LoadedModule& module) {
  ModuleSearch search{address, &module};
  return LinuxCalls.dl_iterate_phdr(HoldsAddress, &search) != 0;
}

// The loader knows the executable only by the name it was started with, so
// the kernel is asked, with room for any path it gives. Without /proc (a
// chroot, a container), the path the program was started by is what the
// kernel keeps of it.
std::size_t OwnProgramPath(std::uintptr_t, char (&path)[ModulePathBufferSize]) {
  char whole[PATH_MAX];
  const ssize_t got = LinuxCalls.readlink(RunningProgram, whole, sizeof whole);
  if (got <= 0 || static_cast<std::size_t>(got) >= sizeof whole)
    return CopyModulePathEnd(reinterpret_cast<const char*>(LinuxCalls.getauxval(AT_EXECFN)), path);
  whole[got] = '\0';
  whole[WithoutDeletedMark(whole, static_cast<std::size_t>(got))] = '\0';
  return CopyModulePathEnd(whole, path);
}

}  // namespace tarvomex
