// Start-up, the failure stop and the end of the program.
//
// The runtime comes up in layers and goes down in reverse order. While the
// library layer is up, a run-time error becomes a failure object that
// travels (as a C++ exception) to the one trap in RunProgram, which writes
// the report to standard error and stops with exit code 1. Without the
// hooks, a run-time error stops at once with RunErrorLine on standard output
// and the error number as exit code.
#pragma once

#include <cstdint>

#include "console/failures.h"
#include "console/run_error.h"

namespace tarvomex {

// Set by the entry before anything else; while set, reports go to the
// console's standard streams.
extern bool ConsoleFlag;
extern std::uintptr_t ErrorLocation;
extern void (*RunErrorHook)(RunErrorKind kind, std::uintptr_t location);
extern void (*ReportHook)(Exception& failure, std::uintptr_t location);

// The entry's frame: starts the runtime, runs `conversation` under the trap,
// hands the last output over while a failure can still be reported, and
// stops the program.
[[noreturn]] void RunProgram(void (*conversation)());

// Installs StopForRunError as the run-time error stop, then brings the
// layers up.
void StartRuntime();
// The failure object through RunErrorHook, or without the hook RunErrorLine
// and the error's number as exit code.
[[noreturn]] void StopForRunError(RunErrorKind kind, std::uintptr_t location);
[[noreturn]] void StopProgram(int status);

// Composes the report of `failure` and writes it to standard error, after
// draining pending output to standard output.
void ReportFailure(Exception& failure, std::uintptr_t location);

}  // namespace tarvomex
