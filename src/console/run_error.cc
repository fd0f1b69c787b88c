#include "console/run_error.h"

#include <cstdlib>

namespace tarvomex {

namespace {
RunErrorStop installedStop = nullptr;
}

void InstallRunErrorStop(RunErrorStop stop) { installedStop = stop; }

void RaiseRunError(RunErrorKind kind, std::uintptr_t location) {
  // Only code that runs without the runtime started can find no stop.
  if (installedStop != nullptr) installedStop(kind, location);
  std::abort();
}

}  // namespace tarvomex
