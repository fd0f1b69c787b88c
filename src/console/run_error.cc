#include "console/run_error.h"

#include <cstdlib>

namespace tarvomex {

namespace {
RunErrorStop InstalledStop = nullptr;
}

void InstallRunErrorStop(RunErrorStop stop) { InstalledStop = stop; }

void RaiseRunError(RunErrorKind kind, std::uintptr_t location) {
  // Only code that runs without the runtime started can find no stop.
  if (InstalledStop != nullptr) InstalledStop(kind, location);
  std::abort();
}

}  // namespace tarvomex
