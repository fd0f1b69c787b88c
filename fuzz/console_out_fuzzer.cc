// Runs a sequence of output operations through the real ConsoleOut over the
// fake platform, with writes failing on chosen calls, and compares every
// hand-over, the pending bytes and the pending code with a plain model.
//
// Input: the output kind, eight bytes of a mask of failing write calls,
// then operations: WriteText of a length and the bytes that follow,
// WriteChar, EndLine, FlushOut, DrainOut, CloseStreams.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/streams.h"
#include "fake_platform.h"

namespace {

using tarvomex::FileKind;
using tarvomex::StdStream;

constexpr std::size_t kBlock = 128;

// The code a failing write call (numbered from 0) fails with.
std::int32_t FailureCode(std::size_t call) { return call % 2 == 0 ? 28 : 32; }

struct OutputModel {
  bool open = false;
  bool device = false;
  FileKind kind;
  std::uint64_t failingCalls;
  std::string pending;
  std::vector<std::string> handOvers;
  std::int32_t code = 0;

  bool Open() {
    if (open) return true;
    if (kind == FileKind::Unknown) {
      code = tarvomex::OutputNotOpen;
      return false;
    }
    open = true;
    device = kind == FileKind::CharDevice;
    return true;
  }

  // True when the write succeeded.
  bool HandOver() {
    if (pending.empty()) return true;
    const std::size_t call = handOvers.size();
    handOvers.push_back(pending);
    pending.clear();
    const bool fails = call < 64 && ((failingCalls >> call) & 1) != 0;
    if (fails) code = FailureCode(call);
    return !fails;
  }

  void WriteText(std::string text) {
    if (!Open()) return;
    for (;;) {
      const std::size_t room = kBlock - pending.size();
      if (text.size() < room) {
        pending += text;
        return;
      }
      pending += text.substr(0, room);
      text.erase(0, room);
      if (!HandOver()) return;
    }
  }

  void WriteChar(char byte) {
    if (!Open()) return;
    if (pending.size() == kBlock && !HandOver()) return;
    pending += byte;
  }

  void Flush() {
    if (open && device) HandOver();
  }

  void Drain() {
    if (open) HandOver();
  }
};

void Check(bool same) {
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  tarvomex::testing::FakePlatform platform;
  OutputModel model;
  model.kind = input.PickValueInArray({FileKind::CharDevice, FileKind::Other, FileKind::Unknown});
  model.failingCalls = input.ConsumeIntegral<std::uint64_t>();
  platform.outputKind = model.kind;
  for (std::size_t call = 0; call < 64; ++call)
    if ((model.failingCalls >> call) & 1) platform.failingWrites[static_cast<int>(call) + 1] = FailureCode(call);

  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0: {
        const std::string text = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 400));
        tarvomex::WriteText(text);
        model.WriteText(text);
        break;
      }
      case 1: {
        const char byte = input.ConsumeIntegral<char>();
        tarvomex::WriteChar(byte);
        model.WriteChar(byte);
        break;
      }
      case 2:
        tarvomex::EndLine();
        model.WriteText("\r\n");
        model.Flush();
        break;
      case 3:
        tarvomex::FlushOut();
        model.Flush();
        break;
      case 4:
        tarvomex::DrainOut();
        model.Drain();
        break;
      default:
        tarvomex::CloseStreams();
        model.Drain();
        break;
    }
    Check(tarvomex::IoErrorCode == model.code);
    Check(tarvomex::ConsoleOut.IsOpen == model.open);
    if (model.open) {
      Check(tarvomex::ConsoleOut.Pending == model.pending.size());
      Check(std::string(reinterpret_cast<const char*>(tarvomex::ConsoleOut.Buffer),
                        tarvomex::ConsoleOut.Pending) == model.pending);
    }
  }
  Check(platform.WritesTo(StdStream::Output) == model.handOvers);
  return 0;
}
