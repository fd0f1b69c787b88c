// A scripted platform for running the real streams and runtime in tests:
// input arrives in chosen chunks, writes are recorded call by call, the Nth
// read, write or allocation can be made to fail, and the clock returns chosen
// values.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/platform.h"
#include "console/posix_file_errors.h"

namespace tarvomex::testing {

// Thrown by the fake's Exit, so a test sees the end of the process.
struct ProcessExit {
  int status;
};

struct Fill {
  static Fill Bytes(std::string bytes) { return {std::move(bytes), 0}; }
  static Fill Failure(std::int32_t code) { return {{}, code}; }
  static Fill End() { return {{}, 0}; }

  std::string bytes;
  std::int32_t failureCode;  // non-zero: the read fails with this errno value
};

// How a program run over the fake ended.
struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

struct FakeModule {
  std::string path;
  std::uintptr_t size = 0x100000;
};

struct RecordedWrite {
  StdStream stream;
  std::string bytes;
};

class FakePlatform final : public Platform {
 public:
  // Installs itself as the current platform and resets the runtime's state.
  FakePlatform();
  ~FakePlatform() override { UsePlatform(SystemPlatform()); }

  // Input: each read takes the next fill; after the last, the end of input.
  std::deque<Fill> fills;
  std::vector<std::uint32_t> readCapacities;

  FileKind outputKind = FileKind::Other;
  bool inputHandleMissing = false;
  bool outputHandleMissing = false;
  int closedHandles = 0;

  // Writes are numbered from 1 across all streams; listed ones fail.
  std::map<int, std::int32_t> failingWrites;
  std::vector<RecordedWrite> writes;
  std::function<void()> onWrite;

  // Counter readings in order; nullopt makes the query fail. Tick counts too.
  std::deque<std::optional<std::uint64_t>> counterReadings;
  std::deque<std::uint32_t> tickCounts;

  // Allocations are numbered from 1; from `failingAllocation` on (or only
  // there, with failOnce) they fail.
  int allocations = 0;
  int failingAllocation = 0;
  bool failOnce = false;
  int failedAllocations = 0;
  int releases = 0;  // of heap blocks

  std::uintptr_t ownModule = 0x400000;
  std::map<std::uintptr_t, FakeModule> modules;  // by start
  char separator = '\\';

  FileErrorCodes fileErrors = PosixFileErrors;

  // Runs `body` as the program's dialogue to its exit.
  ProgramRun Run(void (*body)());

  // All bytes written to one stream, in order.
  std::string Written(StdStream stream) const;
  std::vector<std::string> WritesTo(StdStream stream) const;

  void PrepareProcess() override {}
  void* Reallocate(void* block, std::size_t size) override;
  void Release(void* block) override;
  OsHandle StandardHandle(StdStream stream) override;
  FileKind KindOf(OsHandle handle) override;
  std::int32_t Read(OsHandle handle, std::uint8_t* buffer, std::uint32_t capacity,
                    std::uint32_t& count) override;
  std::int32_t Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) override;
  void Close(OsHandle) override { ++closedHandles; }
  bool ReadCounter(std::uint64_t& count) override;
  std::uint32_t TickCount() override;
  std::uintptr_t OwnModuleStart() override { return ownModule; }
  bool ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) override;
  std::size_t ModuleFileName(std::uintptr_t moduleStart,
                             char (&path)[ModulePathBufferSize]) override;
  char PathSeparator() override { return separator; }
  FileErrorCodes FileErrors() override { return fileErrors; }
  void ToConsoleCodePage(char*) override {}
  [[noreturn]] void Exit(int status) override { throw ProcessExit{status}; }
};

}  // namespace tarvomex::testing
