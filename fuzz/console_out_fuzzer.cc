// Runs a sequence of output operations through the real ConsoleOut over the
// fake platform, with writes failing on chosen calls, and compares every
// hand-over, the pending bytes and the pending code with a model of the
// output rules.
//
// Input, read from the front: one byte choosing the output kind (its value
// modulo 3: device, other, unknown), eight bytes of a little-endian mask of
// failing write calls, then operations, each one byte modulo 6: 0 WriteText
// of a length (two little-endian bytes, modulo 401) and the bytes that follow,
// 1 WriteChar of the next byte, 2 EndLine, 3 FlushOut, 4 DrainOut,
// 5 CloseStreams. Missing bytes read as zero.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/streams.h"
#include "fake_platform.h"

namespace {

using tarvomex::FileKind;
using tarvomex::StdStream;

constexpr std::size_t Block = 128;

// The code a failing write call (numbered from 0) fails with.
std::int32_t FailureCode(std::size_t call) { return call % 2 == 0 ? 28 : 32; }

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t Integer(int bytes) {
    std::uint64_t value = 0;
    for (int index = 0; index < bytes; ++index) value |= std::uint64_t{Byte()} << (8 * index);
    return value;
  }
  std::string Bytes(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count && !Empty()) bytes += static_cast<char>(Byte());
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The output rules: bytes gather in a 128-byte block that leaves when it is
// full and more is written, in full at a flush on a device, and at a drain.
struct OutputModel {
  FileKind kind;
  std::uint64_t failingCalls;
  bool open = false;
  std::string pending;
  std::vector<std::string> handOvers;
  std::int32_t code = 0;

  bool Open() {
    if (kind == FileKind::Unknown) code = tarvomex::OutputNotOpen;
    open = kind != FileKind::Unknown;
    return open;
  }

  // Hands `bytes` over; false when the write fails.
  bool Leave(std::string bytes) {
    const std::size_t call = handOvers.size();
    handOvers.push_back(std::move(bytes));
    const bool fails = call < 64 && ((failingCalls >> call) & 1) != 0;
    if (fails) code = FailureCode(call);
    return !fails;
  }

  // A text joins the block; every full block leaves, until one fails and
  // takes the rest of the text with it.
  void WriteText(const std::string& text) {
    if (!Open()) return;
    pending += text;
    while (pending.size() >= Block) {
      const std::string block = pending.substr(0, Block);
      pending.erase(0, Block);
      if (!Leave(block)) {
        pending.clear();
        return;
      }
    }
  }

  // A byte may fill the block; it leaves only before the next byte.
  void WriteChar(char byte) {
    if (!Open()) return;
    if (pending.size() == Block) {
      const bool written = Leave(pending);
      pending.clear();
      if (!written) return;
    }
    pending += byte;
  }

  void Drain() {
    if (!open || pending.empty()) return;
    Leave(pending);
    pending.clear();
  }

  void Flush() {
    if (kind == FileKind::CharDevice) Drain();
  }
};

void Check(bool same) {
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  tarvomex::testing::FakePlatform platform;
  OutputModel model;
  constexpr FileKind kinds[] = {FileKind::CharDevice, FileKind::Other, FileKind::Unknown};
  model.kind = kinds[input.Byte() % 3];
  model.failingCalls = input.Integer(8);
  platform.outputKind = model.kind;
  for (std::size_t call = 0; call < 64; ++call)
    if ((model.failingCalls >> call) & 1) platform.failingWrites[static_cast<int>(call) + 1] = FailureCode(call);

  while (!input.Empty()) {
    switch (input.Byte() % 6) {
      case 0: {
        const std::string text = input.Bytes(input.Integer(2) % 401);
        tarvomex::WriteText(text);
        model.WriteText(text);
        break;
      }
      case 1: {
        const char byte = static_cast<char>(input.Byte());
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
