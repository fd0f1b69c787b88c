// What a terminal is shown of the control bytes in a typed line: the
// characters the code page 866 console draws for them (a face for 0x01, an
// arrow for 0x1B, a house for 0x7F), so that a quoted line can clear no
// screen, move no cursor and ring no bell.
#pragma once

#include <cstdint>

namespace tarvomex {

inline constexpr std::uint8_t Delete = 0x7F;

// The control bytes a terminal would act on. Tab, line feed, carriage return
// and backspace only move along the line or to the next, as on the console,
// and stay as they are.
constexpr bool TerminalObeys(std::uint8_t byte) {
  if (byte == Delete) return true;
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\b';
}

// The console's picture of each byte below 0x20. It draws 0x00 as an empty
// cell, which a space shows on any terminal.
inline constexpr char32_t LowControlGlyphs[0x20] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
};
inline constexpr char32_t DeleteGlyph = U'⌂';

// The character shown for a byte below 0x20 or for Delete.
constexpr char32_t ControlGlyph(std::uint8_t control) {
  return control == Delete ? DeleteGlyph : LowControlGlyphs[control];
}

}  // namespace tarvomex
