// Reads lines the way the dialogue does, through the real ConsoleIn over the
// fake platform, and compares every line and pending code with a plain
// byte-at-a-time model of the input rules. Any difference aborts.
//
// Input: one byte N, then N fill directives, then the bytes standard input
// delivers. A directive below 128 delivers up to that many plus one bytes,
// 128 makes the read fail, 129 and above report the end of input. When the
// directives are used up the rest arrives in fills of 128.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "console/streams.h"
#include "fake_platform.h"

namespace {

using tarvomex::testing::Fill;

constexpr std::int32_t kReadFailure = 5;
constexpr int kTurns = 24;

std::deque<Fill> ParseFills(const std::uint8_t* data, std::size_t size) {
  std::deque<Fill> fills;
  if (size == 0) return fills;
  const std::size_t directives = data[0] < size - 1 ? data[0] : size - 1;
  std::string stream(reinterpret_cast<const char*>(data) + 1 + directives, size - 1 - directives);
  std::size_t at = 0;
  for (std::size_t d = 0; d < directives; ++d) {
    const std::uint8_t directive = data[1 + d];
    if (directive == 128) {
      fills.push_back(Fill::Failure(kReadFailure));
    } else if (directive > 128 || at == stream.size()) {
      fills.push_back(Fill::End());
    } else {
      const std::size_t count = std::min<std::size_t>(directive + 1u, stream.size() - at);
      fills.push_back(Fill::Bytes(stream.substr(at, count)));
      at += count;
    }
  }
  for (; at < stream.size(); at += 128) fills.push_back(Fill::Bytes(stream.substr(at, 128)));
  return fills;
}

// The input rules, one byte at a time, over the same fills.
class InputModel {
 public:
  explicit InputModel(std::deque<Fill> fills) : fills_(std::move(fills)) {}

  std::string ReadLine() {
    std::string line;
    for (;;) {
      while (pos_ < buffer_.size()) {
        const char byte = buffer_[pos_];
        if (byte == '\n') return line;
        if (byte == '\x1A') {
          ++pos_;
          return line;
        }
        if (byte == '\r' && pos_ + 1 < buffer_.size() && buffer_[pos_ + 1] == '\n') return line;
        if (byte != '\r') line += byte;
        ++pos_;
      }
      const int next = NextByte();
      if (next == kEnd) return line;
      if (next == '\n') {
        --pos_;
        return line;
      }
      if (next == '\r') {
        if (pos_ < buffer_.size() && buffer_[pos_] == '\n') {
          --pos_;
          return line;
        }
        continue;
      }
      line += static_cast<char>(next);
    }
  }

  void SkipLine() {
    for (;;) {
      const int byte = NextByte();
      if (byte == kEnd || byte == '\n') return;
      if (byte == '\r') {
        const int after = NextByte();
        if (after == kEnd || after == '\n') return;
        --pos_;
      }
    }
  }

  std::int32_t code = 0;

 private:
  static constexpr int kEnd = -1;

  int NextByte() {
    if (pos_ == buffer_.size()) {
      pos_ = 0;
      buffer_.clear();
      Fill fill = fills_.empty() ? Fill::End() : fills_.front();
      if (!fills_.empty()) fills_.pop_front();
      if (fill.failureCode != 0) {
        code = fill.failureCode;
        return kEnd;
      }
      buffer_ = fill.bytes.empty() ? std::string("\x1A") : fill.bytes;
    }
    if (buffer_[pos_] == '\x1A') return kEnd;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }

  std::deque<Fill> fills_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

void Check(bool same) {
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::deque<Fill> fills = ParseFills(data, size);
  tarvomex::testing::FakePlatform platform;
  platform.fills = fills;
  InputModel model(fills);
  tarvomex::ByteString line;
  for (int turn = 0; turn < kTurns; ++turn) {
    tarvomex::ReadLineText(line);
    tarvomex::SkipLine();
    const std::string expected = model.ReadLine();
    model.SkipLine();
    Check(line.View() == expected);
    Check(tarvomex::IoErrorCode == model.code);
    tarvomex::IoErrorCode = model.code = 0;
  }
  tarvomex::SkipLine();
  model.SkipLine();
  Check(tarvomex::IoErrorCode == model.code);
  return 0;
}
