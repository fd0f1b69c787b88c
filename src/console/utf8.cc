#include "console/utf8.h"

#include "console/code_page_866.h"

namespace tarvomex {

namespace {

constexpr std::uint8_t kUnmappable = '?';

std::uint8_t ToCp866(char32_t character) {
  const int byte = Cp866Byte(character);
  return byte < 0 ? kUnmappable : static_cast<std::uint8_t>(byte);
}

}  // namespace

std::size_t Cp866ToUtf8(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out) {
  std::uint8_t* const start = out;
  for (std::size_t index = 0; index < size; ++index) {
    const char32_t character = Cp866Character(bytes[index]);
    if (character < 0x80) {
      *out++ = static_cast<std::uint8_t>(character);
    } else if (character < 0x800) {
      *out++ = static_cast<std::uint8_t>(0xC0 | (character >> 6));
      *out++ = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
    } else {
      *out++ = static_cast<std::uint8_t>(0xE0 | (character >> 12));
      *out++ = static_cast<std::uint8_t>(0x80 | ((character >> 6) & 0x3F));
      *out++ = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
    }
  }
  return static_cast<std::size_t>(out - start);
}

// The well-formed sequences of the Unicode standard (its table 3-7): the
// lead byte fixes the length and the range of the second byte, which keeps
// out overlong forms, surrogates and code points above U+10FFFF.
std::size_t Utf8ToCp866::Convert(const std::uint8_t* bytes, std::size_t size,
                                 std::uint8_t* out) {
  std::uint8_t* const start = out;
  for (std::size_t index = 0; index < size; ++index) {
    const std::uint8_t byte = bytes[index];
    if (needed_ != 0) {
      if (byte >= lowest_ && byte <= highest_) {
        character_ = (character_ << 6) | (byte & 0x3F);
        lowest_ = 0x80;
        highest_ = 0xBF;
        if (--needed_ == 0) *out++ = ToCp866(character_);
        continue;
      }
      // The sequence so far is a maximal ill-formed subsequence; the byte
      // that broke it starts afresh.
      *out++ = kUnmappable;
      needed_ = 0;
    }
    lowest_ = 0x80;
    highest_ = 0xBF;
    if (byte < 0x80) {
      *out++ = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      character_ = byte & 0x1F;
      needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      character_ = byte & 0x0F;
      needed_ = 2;
      if (byte == 0xE0) lowest_ = 0xA0;
      if (byte == 0xED) highest_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      character_ = byte & 0x07;
      needed_ = 3;
      if (byte == 0xF0) lowest_ = 0x90;
      if (byte == 0xF4) highest_ = 0x8F;
    } else {
      *out++ = kUnmappable;  // a continuation byte without a lead, C0, C1, F5..FF
    }
  }
  return static_cast<std::size_t>(out - start);
}

std::size_t Utf8ToCp866::Finish(std::uint8_t* out) {
  if (needed_ == 0) return 0;
  needed_ = 0;
  *out = kUnmappable;
  return 1;
}

}  // namespace tarvomex
