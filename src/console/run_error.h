// The way a low layer stops the program for a run-time error. The runtime
// installs the stop at start-up; the layers below it only raise.
#pragma once

#include <cstdint>

namespace tarvomex {

enum class RunErrorKind { Io = 0, OutOfMemory = 1 };

// Stops the program for a run-time error of `kind` found at the code address
// `location`; never returns.
using RunErrorStop = void (*)(RunErrorKind kind, std::uintptr_t location);
void InstallRunErrorStop(RunErrorStop stop);

[[noreturn]] void RaiseRunError(RunErrorKind kind, std::uintptr_t location);

}  // namespace tarvomex
