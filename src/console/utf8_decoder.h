// A UTF-8 decoder that takes one byte at a time, usable at compile time.
#pragma once

#include <cstdint>

namespace tarvomex {

// Stands for input that is no character: a maximal ill-formed subsequence,
// a lone surrogate.
inline constexpr char32_t IllFormed = 0xFFFFFFFF;

// Follows the well-formed sequences of the Unicode standard (its table 3-7):
// the lead byte fixes the length and the range of the second byte, which
// keeps out overlong forms, surrogates and code points above U+10FFFF. Each
// maximal ill-formed subsequence yields one IllFormed.
class Utf8Decoder {
 public:
  // Takes the next byte and writes to `out` what it completes: nothing, a
  // character, IllFormed, or IllFormed for the broken sequence and then
  // the byte's own character. Returns the count written (0 to 2).
  constexpr int Take(std::uint8_t byte, char32_t* out) {
    int made = 0;
    if (needed_ != 0) {
      if (byte >= lowest_ && byte <= highest_) {
        character_ = (character_ << 6) | (byte & 0x3Fu);
        lowest_ = 0x80;
        highest_ = 0xBF;
        if (--needed_ == 0) out[made++] = character_;
        return made;
      }
      // The byte that broke the sequence starts afresh.
      out[made++] = IllFormed;
      needed_ = 0;
    }
    lowest_ = 0x80;
    highest_ = 0xBF;
    if (byte < 0x80) {
      out[made++] = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      Begin(byte & 0x1Fu, 1);
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      Begin(byte & 0x0Fu, 2);
      if (byte == 0xE0) lowest_ = 0xA0;
      if (byte == 0xED) highest_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      Begin(byte & 0x07u, 3);
      if (byte == 0xF0) lowest_ = 0x90;
      if (byte == 0xF4) highest_ = 0x8F;
    } else {
      out[made++] = IllFormed;  // a continuation byte without a lead, C0, C1, F5..FF
    }
    return made;
  }

  // True while a sequence has begun and not ended.
  constexpr bool InSequence() const { return needed_ != 0; }
  // Drops a begun sequence; true if there was one.
  constexpr bool Abandon() {
    const bool was = needed_ != 0;
    needed_ = 0;
    return was;
  }

 private:
  constexpr void Begin(char32_t bits, int continuations) {
    character_ = bits;
    needed_ = continuations;
  }

  char32_t character_ = 0;
  int needed_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must lie in.
  std::uint8_t lowest_ = 0x80;
  std::uint8_t highest_ = 0xBF;
};

}  // namespace tarvomex
