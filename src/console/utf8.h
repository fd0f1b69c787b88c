// Conversion between code page 866 bytes and UTF-8, for a terminal that
// speaks UTF-8 while the streams hold code page 866.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvomex {

// The most UTF-8 bytes one code page 866 byte becomes.
inline constexpr std::size_t kMaxUtf8PerByte = 3;

// Writes the UTF-8 form of `size` code page 866 bytes to `out`, which holds
// at least kMaxUtf8PerByte * size bytes; returns the count written.
std::size_t Cp866ToUtf8(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out);

// Turns UTF-8 arriving in pieces into code page 866. A character the code
// page lacks becomes '?', and so does each maximal ill-formed subsequence; a
// character split between pieces is completed by the next piece.
class Utf8ToCp866 {
 public:
  // Converts `size` bytes to at most size + 1 bytes in `out` (one more for a
  // sequence the piece shows to be ill-formed); returns the count written.
  // An incomplete sequence at the end is kept for the next piece.
  std::size_t Convert(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out);
  // At the end of input: '?' for a kept incomplete sequence; returns 0 or 1.
  std::size_t Finish(std::uint8_t* out);
  bool HasIncomplete() const { return needed_ != 0; }

 private:
  char32_t character_ = 0;
  int needed_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must lie in.
  std::uint8_t lowest_ = 0x80;
  std::uint8_t highest_ = 0xBF;
};

}  // namespace tarvomex
