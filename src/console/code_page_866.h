// DOS Cyrillic, code page 866: the character of every byte, and texts
// written in UTF-8 in the source turned into its bytes at compile time. The
// lower half is ASCII, control bytes included, as a console passes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/utf8_decoder.h"

namespace tarvomex {

inline constexpr char32_t Cp866UpperHalf[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

constexpr char32_t Cp866Character(std::uint8_t byte) {
  return byte < 0x80 ? byte : Cp866UpperHalf[byte - 0x80];
}

// The byte of a character, or -1 when the code page lacks it.
constexpr int Cp866Byte(char32_t character) {
  if (character < 0x80) return static_cast<int>(character);
  for (int index = 0; index < 128; ++index)
    if (Cp866UpperHalf[index] == character) return 0x80 + index;
  return -1;
}

template <std::size_t Capacity>
struct Cp866Text {
  char bytes[Capacity] = {};
  std::size_t size = 0;

  constexpr std::string_view View() const { return {bytes, size}; }
  constexpr operator std::string_view() const { return View(); }
};

// The code page 866 bytes of a UTF-8 literal. Ill-formed UTF-8, or a
// character the code page lacks, fails the compilation.
template <std::size_t Size>
consteval Cp866Text<Size> Cp866(const char8_t (&utf8)[Size]) {
  Cp866Text<Size> text;
  Utf8Decoder decoder;
  for (std::size_t at = 0; at + 1 < Size; ++at) {
    char32_t characters[2];
    const int made = decoder.Take(static_cast<std::uint8_t>(utf8[at]), characters);
    for (int index = 0; index < made; ++index) {
      if (characters[index] == IllFormed) throw "ill-formed UTF-8";
      const int byte = Cp866Byte(characters[index]);
      if (byte < 0) throw "no such character in code page 866";
      text.bytes[text.size++] = static_cast<char>(byte);
    }
  }
  if (decoder.InSequence()) throw "UTF-8 cut short";
  return text;
}

}  // namespace tarvomex
