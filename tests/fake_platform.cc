/*
 * Answers the runtime's system calls from queues and flags a test fills in, and keeps what was
 * asked for. Constructing the fake makes it current and resets global stream, error and random
 * state, so it has to come before any test step that relies on that state. Run drives a dialogue
 * until Exit throws ProcessExit, then builds the result from the recorded writes. Queued readings
 * are used up as they are taken, so a second run continues where the first stopped.
 */
#include "fake_platform.h"

#include <cstring>

#include "console/runtime.h"
#include "console/streams.h"
#include "conversation/reply_draw.h"

namespace tarvomex::testing {

namespace {

constexpr OsHandle Handles[] = {10, 11, 12};

// Inverts StandardHandle: handles are consecutive, so 11 - 10 gives stream 1. The handle must be
// one of the three in Handles.
StdStream StreamOf(OsHandle handle) { return static_cast<StdStream>(handle - Handles[0]); }

}  // namespace

FakePlatform::FakePlatform() {
  UsePlatform(*this);
  InstallRunErrorStop(StopForRunError);
  ConsoleFlag = true;
  ResetStreams();
  SetIoError(0, IoErrorOrigin::Runtime);
  RandomState = 0;
}

void* FakePlatform::Reallocate(void* block, std::size_t size) {
  ++allocations;
  // Every call counts, failed ones too. With failingAllocation 2, call 1 succeeds and all later
  // ones fail; with failOnce, call 3 succeeds again.
  const bool fails = failingAllocation != 0 && (failOnce ? allocations == failingAllocation
                                                         : allocations >= failingAllocation);
  if (!fails) return Platform::Reallocate(block, size);
  ++failedAllocations;
  return nullptr;
}

void FakePlatform::Release(void* block) {
  ++releases;
  Platform::Release(block);
}

ProgramRun FakePlatform::Run(void (*body)()) {
  try {
    RunProgram(body);
  } catch (const ProcessExit& exit) {
    // `writes` is not cleared here, so a second run on the same fake also returns the first run's
    // bytes.
    return {exit.status, Written(StdStream::Output), Written(StdStream::Error)};
  }
}

std::string FakePlatform::Written(StdStream stream) const {
  std::string all;
  for (const RecordedWrite& write : writes)
    if (write.stream == stream) all += write.bytes;
  return all;
}

std::vector<std::string> FakePlatform::WritesTo(StdStream stream) const {
  std::vector<std::string> calls;
  for (const RecordedWrite& write : writes)
    if (write.stream == stream) calls.push_back(write.bytes);
  return calls;
}

OsHandle FakePlatform::StandardHandle(StdStream stream) {
  if ((stream == StdStream::Input && inputHandleMissing) ||
      (stream == StdStream::Output && outputHandleMissing))
    return InvalidHandle;
  return Handles[static_cast<int>(stream)];
}

FileKind FakePlatform::KindOf(OsHandle handle) {
  return StreamOf(handle) == StdStream::Output ? outputKind : FileKind::CharDevice;
}

std::int32_t FakePlatform::Read(OsHandle, std::uint8_t* buffer, std::uint32_t capacity,
                                std::uint32_t& count) {
  readCapacities.push_back(capacity);
  if (fills.empty()) {
    count = 0;
    return 0;
  }
  Fill fill = std::move(fills.front());
  fills.pop_front();
  // The failing fill is already used up, so the next read goes on with the one after it.
  if (fill.failureCode != 0) return fill.failureCode;
  if (fill.bytes.size() > capacity) {
    // Deliver what fits; the rest stays for the next read.
    fills.push_front(Fill::Bytes(fill.bytes.substr(capacity)));
    // A fill of 300 bytes read with capacity 128 arrives as 128, 128 and 44.
    fill.bytes.resize(capacity);
  }
  std::memcpy(buffer, fill.bytes.data(), fill.bytes.size());
  count = static_cast<std::uint32_t>(fill.bytes.size());
  return 0;
}

std::int32_t FakePlatform::Write(OsHandle handle, const std::uint8_t* bytes, std::uint32_t size) {
  if (onWrite) onWrite();
  // Numbered after the hook has run, and recorded even when it fails, so failed writes keep their
  // number and show up in Written.
  const int number = static_cast<int>(writes.size()) + 1;
  writes.push_back({StreamOf(handle), std::string(reinterpret_cast<const char*>(bytes), size)});
  const auto failure = failingWrites.find(number);
  return failure == failingWrites.end() ? 0 : failure->second;
}

bool FakePlatform::ReadCounter(std::uint64_t& count) {
  // With nothing queued the counter reads 0 and succeeds; only a queued nullopt fails.
  std::optional<std::uint64_t> reading = 0;
  if (!counterReadings.empty()) {
    reading = counterReadings.front();
    counterReadings.pop_front();
  }
  if (!reading) return false;
  count = *reading;
  return true;
}

std::uint32_t FakePlatform::TickCount() {
  if (tickCounts.empty()) return 0;
  const std::uint32_t ticks = tickCounts.front();
  tickCounts.pop_front();
  return ticks;
}

bool FakePlatform::ModuleStartOf(std::uintptr_t address, std::uintptr_t& moduleStart) {
  for (const auto& [start, module] : modules) {
    // Subtracting avoids the overflow that start + size could have near the top of the address
    // range.
    if (address >= start && address - start < module.size) {
      moduleStart = start;
      return true;
    }
  }
  return false;
}

std::size_t FakePlatform::ModuleFileName(std::uintptr_t moduleStart,
                                         char (&path)[ModulePathBufferSize]) {
  const auto module = modules.find(moduleStart);
  return CopyModulePath(module == modules.end() ? nullptr : module->second.path.c_str(), path);
}

}  // namespace tarvomex::testing
