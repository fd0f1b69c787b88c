#include "console/runtime.h"

#include "console/memory.h"
#include "console/streams.h"

namespace tarvomex {

bool ConsoleFlag = false;
std::uintptr_t ErrorLocation = 0;
void (*RunErrorHook)(RunErrorKind kind, std::uintptr_t location) = nullptr;
void (*ReportHook)(Exception& failure, std::uintptr_t location) = nullptr;

namespace {

// The status the program ends with, as the stop sets it.
std::int32_t ExitStatus = 0;

// A location in no module is shown less this (the offset at which a
// module's code usually begins), under the program's own name. Code never
// lies in the first page, which no system maps, so the difference does not
// wrap; location 0 (none) stays 0.
constexpr std::uintptr_t OwnCodeOffset = 4096;

// What travels from the point of failure to the trap. Small and copied by
// value, so that raising the pre-made out-of-memory object needs no heap.
struct RaisedFailure {
  Exception* failure;
  std::uintptr_t location;
};

std::uintptr_t OwnModule = 0;
EOutOfMemory* OutOfMemoryFailure = nullptr;

[[noreturn]] void RaiseFailure(RunErrorKind kind, std::uintptr_t location) {
  Exception* failure = kind == RunErrorKind::OutOfMemory ? static_cast<Exception*>(OutOfMemoryFailure)
                                                         : MakeIoFailure();
  throw RaisedFailure{failure, location};
}

[[noreturn]] void ReportAndStop(Exception& failure, std::uintptr_t location) {
  ReportFailure(failure, location);
  StopProgram(1);
}

void InitializeBaseLayer() { ResetStreams(); }
void FinalizeBaseLayer() { CloseStreams(); }

void InitializeLibraryLayer() {
  OutOfMemoryFailure = MakeObject<EOutOfMemory>();
  RunErrorHook = RaiseFailure;
  ReportHook = ReportAndStop;
}

void FinalizeLibraryLayer() {
  RunErrorHook = nullptr;
  ReportHook = nullptr;
  // Missing when memory ran out while the layer came up.
  if (OutOfMemoryFailure == nullptr) return;
  OutOfMemoryFailure->Release();
  OutOfMemoryFailure = nullptr;
}

struct Layer {
  void (*initialize)();
  void (*finalize)();
};

// The layers with an effect, in the order they come up.
constexpr Layer Layers[] = {
    {InitializeBaseLayer, FinalizeBaseLayer},
    {InitializeLibraryLayer, FinalizeLibraryLayer},
};
int InitializedLayers = 0;

void FinalizeLayers() {
  // Counted down first, so a layer is never finalized twice.
  while (InitializedLayers > 0) Layers[--InitializedLayers].finalize();
}

[[noreturn]] void TopLevelTrap(const RaisedFailure& raised) {
  // The cleanups between the failure and here have run by now.
  if (ReportHook != nullptr) ReportHook(*raised.failure, raised.location);
  // Both hooks come and go together, so no failure is raised while the
  // report hook is missing; a trap that meets one all the same stops as a
  // run-time error does without the hooks.
  ErrorLocation = raised.location;
  StopProgram(217);
}

// A write whose failure nothing could report any more.
void WriteUnchecked(StdStream stream, const char* bytes, std::size_t size) {
  Platform& platform = CurrentPlatform();
  platform.Write(platform.StandardHandle(stream), reinterpret_cast<const std::uint8_t*>(bytes),
                 static_cast<std::uint32_t>(size));
}

void WriteRunErrorLine() {
  const RunErrorLine line = ComposeRunErrorLine(ExitStatus, ErrorLocation);
  if (!ConsoleFlag) return;
  DrainOut();
  WriteUnchecked(StdStream::Output, line.text, line.size);
  WriteUnchecked(StdStream::Output, "\r\n", 2);
}

}  // namespace

void RunProgram(void (*conversation)()) {
  RaisedFailure raised;
  try {
    StartRuntime();
    conversation();
    // The last bytes leave here rather than in the stop, which could no
    // longer report their failure.
    DrainOut();
    IoCheck();
    StopProgram(0);
  } catch (const RaisedFailure& failure) {
    raised = failure;
  }
  // A failure raised while one is being reported is taken the same way.
  for (;;) {
    try {
      TopLevelTrap(raised);
    } catch (const RaisedFailure& failure) {
      raised = failure;
    }
  }
}

void StartRuntime() {
  InstallRunErrorStop(StopForRunError);
  Platform& platform = CurrentPlatform();
  OwnModule = platform.OwnModuleStart();
  platform.PrepareProcess();
  for (const Layer& layer : Layers) {
    ++InitializedLayers;
    layer.initialize();
  }
}

void StopProgram(int status) {
  ExitStatus = status;
  if (ErrorLocation != 0) {
    WriteRunErrorLine();
    ErrorLocation = 0;
  }
  FinalizeLayers();
  CurrentPlatform().Exit(ExitStatus);
  __builtin_unreachable();  // compilers do not carry [[noreturn]] through a virtual call
}

void StopForRunError(RunErrorKind kind, std::uintptr_t location) {
  if (RunErrorHook != nullptr) RunErrorHook(kind, location);
  // Without the hooks (while the library layer comes up or after it went
  // down) nothing checks for an I/O error, so only memory can run out; an
  // I/O error would stop with the low byte of its code, as an exit status
  // holds no more.
  ErrorLocation = location;
  StopProgram(kind == RunErrorKind::OutOfMemory ? 203 : IoErrorCode & 0xFF);
}

void ReportFailure(Exception& failure, std::uintptr_t location) {
  Platform& platform = CurrentPlatform();
  char modulePath[ModulePathBufferSize];
  std::uintptr_t moduleStart = 0;
  std::uintptr_t shownLocation;
  if (platform.ModuleStartOf(location, moduleStart) &&
      platform.ModuleFileName(moduleStart, modulePath) != 0) {
    shownLocation = location - moduleStart;
  } else {
    platform.ModuleFileName(OwnModule, modulePath);
    shownLocation = location == 0 ? 0 : location - OwnCodeOffset;
  }
  std::string_view moduleName(modulePath);
  moduleName.remove_prefix(moduleName.rfind(platform.PathSeparator()) + 1);

  FailureReport report;
  ComposeFailureReport(report, failure.ClassName(), moduleName, shownLocation, failure.Message());
  if (!ConsoleFlag) return;
  // Pending dialogue reaches standard output before the report is written.
  DrainOut();
  IoCheck();
  platform.ToConsoleCodePage(report.text);
  WriteUnchecked(StdStream::Error, report.text, report.size);
  WriteUnchecked(StdStream::Error, "\r\n", 2);
}

}  // namespace tarvomex
