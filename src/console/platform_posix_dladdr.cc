// dladdr lies beyond POSIX: the GNU C library declares it only when asked,
// which a build with nothing but POSIX declarations does not; the BSDs and
// macOS declare it unless told otherwise.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include "console/platform_posix_dladdr.h"

#include <time.h>

#include <cstdint>

#include "console/platform_posix.h"

namespace tarvomex {

DladdrSystemCalls RealDladdrSystemCalls() { return {TARVOMEX_SYSTEM_CALL(dladdr)}; }

DladdrSystemCalls DladdrCalls = RealDladdrSystemCalls();

// The one clock POSIX promises that counts from a fixed past point.
const clockid_t SinceStartClock = CLOCK_MONOTONIC;

bool FindLoadedModule(std::uintptr_t address, LoadedModule& module) {
  Dl_info info;
  if (DladdrCalls.dladdr(reinterpret_cast<const void*>(address), &info) == 0) return false;
  module = {reinterpret_cast<std::uintptr_t>(info.dli_fbase), info.dli_fname};
  return true;
}

std::size_t OwnProgramPath(std::uintptr_t ownCode, char (&path)[ModulePathBufferSize]) {
  LoadedModule own;
  return CopyModulePathEnd(FindLoadedModule(ownCode, own) ? own.path : nullptr, path);
}

}  // namespace tarvomex
