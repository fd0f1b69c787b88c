// Compile-time conversion of UTF-8 literals to DOS Cyrillic (code page 866)
// bytes, so the dialogue's texts read as Russian in the source while the
// program holds exactly the bytes it writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvomex {

template <std::size_t Capacity>
struct Cp866Text {
  char bytes[Capacity] = {};
  std::size_t size = 0;

  constexpr std::string_view View() const { return {bytes, size}; }
  constexpr operator std::string_view() const { return View(); }
};

// ASCII passes unchanged; Cyrillic letters map to their code-page bytes. Any
// other character fails the compilation.
template <std::size_t Size>
consteval Cp866Text<Size> Cp866(const char8_t (&utf8)[Size]) {
  Cp866Text<Size> text;
  for (std::size_t at = 0; at + 1 < Size; ++at) {
    const unsigned lead = utf8[at];
    if (lead < 0x80) {
      text.bytes[text.size++] = static_cast<char>(lead);
      continue;
    }
    if ((lead & 0xE0) != 0xC0 || at + 2 >= Size) throw "not a two-byte UTF-8 character";
    const unsigned letter = ((lead & 0x1F) << 6) | (utf8[++at] & 0x3F);
    unsigned byte;
    if (letter >= 0x410 && letter <= 0x43F) byte = letter - 0x410 + 0x80;  // А..Я, а..п
    else if (letter >= 0x440 && letter <= 0x44F) byte = letter - 0x440 + 0xE0;  // р..я
    else if (letter == 0x401) byte = 0xF0;  // Ё
    else if (letter == 0x451) byte = 0xF1;  // ё
    else throw "no such letter in code page 866";
    text.bytes[text.size++] = static_cast<char>(byte);
  }
  return text;
}

}  // namespace tarvomex
