// Compile-time conversion of UTF-8 literals to DOS Cyrillic (code page 866)
// bytes, so the dialogue's texts read as Russian in the source while the
// program holds exactly the bytes it writes.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/code_page_866.h"

namespace tarvomex {

template <std::size_t Capacity>
struct Cp866Text {
  char bytes[Capacity] = {};
  std::size_t size = 0;

  constexpr std::string_view View() const { return {bytes, size}; }
  constexpr operator std::string_view() const { return View(); }
};

// A character the code page lacks, or a literal that is not UTF-8, fails the
// compilation.
template <std::size_t Size>
consteval Cp866Text<Size> Cp866(const char8_t (&utf8)[Size]) {
  Cp866Text<Size> text;
  for (std::size_t at = 0; at + 1 < Size;) {
    const unsigned lead = utf8[at++];
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length - 1) >= Size) throw "not UTF-8";
    char32_t character = length == 1 ? lead : lead & (0x7F >> length);
    for (int more = 1; more < length; ++more) character = (character << 6) | (utf8[at++] & 0x3F);
    const int byte = Cp866Byte(character);
    if (byte < 0) throw "no such character in code page 866";
    text.bytes[text.size++] = static_cast<char>(byte);
  }
  return text;
}

}  // namespace tarvomex
