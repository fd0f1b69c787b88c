// Reads lines the way the dialogue does, through the real ConsoleIn over the
// fake platform, and compares every line and pending code with a model of the
// input rules that holds the whole input at once. Any difference aborts.
//
// Input: one byte N, then N fill directives, then the bytes standard input
// delivers. A directive below 128 delivers up to that many plus one bytes,
// 128 makes the read fail, 129 and above report the end of input. When the
// directives are used up the rest arrives in fills of 128.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "console/streams.h"
#include "fake_platform.h"

namespace {

using tarvomex::testing::Fill;

constexpr std::int32_t ReadFailure = 5;
constexpr int Turns = 24;

std::deque<Fill> ParseFills(const std::uint8_t* data, std::size_t size) {
  std::deque<Fill> fills;
  if (size == 0) return fills;
  const std::size_t directives = data[0] < size - 1 ? data[0] : size - 1;
  std::string stream(reinterpret_cast<const char*>(data) + 1 + directives, size - 1 - directives);
  std::size_t at = 0;
  for (std::size_t d = 0; d < directives; ++d) {
    const std::uint8_t directive = data[1 + d];
    if (directive == 128) {
      fills.push_back(Fill::Failure(ReadFailure));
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

// The input rules over the whole input at once: every fill is a run of
// tokens (bytes, an end-of-input mark, a failed read). A 0x1A or a mark ends
// a line; the read that meets it consumes it, unless it begins a fill that
// this read had to fetch. Only a later read finds it buffered and consumes it.
class InputModel {
 public:
  explicit InputModel(const std::deque<Fill>& fills) {
    for (const Fill& fill : fills) {
      if (fill.failureCode != 0) Add({Token::Failure, 0, fill_, true, fill.failureCode});
      else if (fill.bytes.empty()) Add({Token::Mark, 0, fill_, true, 0});
      for (std::size_t index = 0; index < fill.bytes.size(); ++index)
        Add({Token::Byte, fill.bytes[index], fill_, index == 0, 0});
      ++fill_;
    }
  }

  std::string ReadLine() {
    const std::size_t fetchedBefore = fetched_;
    std::string line;
    for (;; ++at_) {
      const Token& token = Take(at_);
      if (token.kind == Token::Failure) return Fail(token), line;
      if (IsEnd(token)) {
        if (!(token.first && token.fill >= fetchedBefore)) ++at_;
        return line;
      }
      if (token.byte == '\n') return line;
      if (token.byte != '\r') line += token.byte;
      else if (IsLineFeed(Take(at_ + 1))) return line;  // CR LF, even across fills
    }
  }

  void SkipLine() {
    for (;; ++at_) {
      const Token& token = Take(at_);
      if (token.kind == Token::Failure) return Fail(token);
      if (IsEnd(token)) return;  // never consumed here
      if (token.byte == '\n') {
        ++at_;
        return;
      }
      if (token.byte == '\r') {
        const Token& next = Take(at_ + 1);
        if (IsLineFeed(next) || next.kind == Token::Failure) {
          ++at_;
          if (next.kind == Token::Failure) return Fail(next);
          ++at_;
          return;
        }
      }
    }
  }

  std::int32_t code = 0;

 private:
  struct Token {
    enum Kind { Byte, Mark, Failure } kind;
    char byte;
    std::size_t fill;
    bool first;  // the first token of its fill
    std::int32_t failureCode;
  };

  static bool IsEnd(const Token& token) {
    return token.kind == Token::Mark || (token.kind == Token::Byte && token.byte == '\x1A');
  }
  static bool IsLineFeed(const Token& token) {
    return token.kind == Token::Byte && token.byte == '\n';
  }

  void Add(const Token& token) { tokens_.push_back(token); }

  // The token at `index`, fetching its fill if that has not been read yet.
  // Past the script every read reports the end of input.
  const Token& Take(std::size_t index) {
    while (index >= tokens_.size()) Add({Token::Mark, 0, fill_++, true, 0});
    const Token& token = tokens_[index];
    if (token.fill >= fetched_) fetched_ = token.fill + 1;
    return token;
  }

  void Fail(const Token& token) {
    code = token.failureCode;
    ++at_;
  }

  std::vector<Token> tokens_;
  std::size_t fill_ = 0;
  std::size_t fetched_ = 0;
  std::size_t at_ = 0;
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
  for (int turn = 0; turn < Turns; ++turn) {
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
