/*
 * Text bound for a Unicode terminal is converted in one pass that keeps nothing between calls,
 * each code page 866 byte yielding a complete character. Text coming in may be cut anywhere, so
 * Utf16Decoder keeps a waiting high surrogate and Cp866Encoder a letter that may take a mark.
 * Their input must therefore arrive in order, with a final Finish to let the held letter out. For
 * single-byte sets, ByteTranslation and ShownControls look bytes up in tables computed at compile
 * time, and their For functions only select one.
 */
#include "console/terminal_text.h"

#include "console/code_page_866.h"

namespace tarvomex {

namespace {

constexpr std::uint8_t Unmappable = '?';

std::uint8_t ToCp866(char32_t character) {
  const int byte = Cp866Byte(character);
  return byte < 0 ? Unmappable : static_cast<std::uint8_t>(byte);
}

constexpr char32_t Diaeresis = 0x0308;
constexpr char32_t Breve = 0x0306;

struct Composition {
  char32_t letter;
  char32_t mark;
  char32_t composed;
};

// The letters of the code page that are a letter and a combining mark.
constexpr Composition Compositions[] = {
    {U'е', Diaeresis, U'ё'}, {U'Е', Diaeresis, U'Ё'}, {U'и', Breve, U'й'},
    {U'И', Breve, U'Й'},     {U'у', Breve, U'ў'},     {U'У', Breve, U'Ў'},
    {U'і', Diaeresis, U'ї'}, {U'І', Diaeresis, U'Ї'},
};

bool TakesMark(char32_t character) {
  for (const Composition& composition : Compositions)
    if (composition.letter == character) return true;
  return false;
}

// The composed letter, or 0.
char32_t Composed(char32_t letter, char32_t mark) {
  for (const Composition& composition : Compositions)
    if (composition.letter == letter && composition.mark == mark) return composition.composed;
  return 0;
}

}  // namespace

std::size_t Cp866ToUnicode(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out) {
  std::uint8_t* const start = out;
  for (std::size_t index = 0; index < size; ++index) {
    const std::uint8_t byte = bytes[index];
    const char32_t character = TerminalObeys(byte) ? ControlGlyph(byte) : Cp866Character(byte);
    // Byte 0x80 is U+0410 and takes the two-byte branch: 0xC0 | 0x10 and 0x80 | 0x10 give D0 90.
    // Byte 0xC4 is U+2500 and takes three: E2 94 80.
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

std::size_t Cp866ToUnicode(const std::uint8_t* bytes, std::size_t size, char16_t* out) {
  for (std::size_t index = 0; index < size; ++index)
    out[index] = static_cast<char16_t>(Cp866Character(bytes[index]));
  return size;
}

// A held letter is settled first, then the new character is looked at. For U+0435 followed by
// U+0308, the first call writes nothing and the second writes the single byte of U+0451.
std::uint8_t* Cp866Encoder::Put(char32_t character, std::uint8_t* out) {
  if (held_ != 0) {
    const char32_t composed = Composed(held_, character);
    const char32_t letter = held_;
    held_ = 0;
    if (composed != 0) {
      *out++ = ToCp866(composed);
      return out;
    }
    *out++ = ToCp866(letter);
  }
  // This also runs just after a held letter was written, so two U+0435 in a row write the first
  // and hold the second. Output thus lags by at most one byte and never exceeds one byte per
  // character put.
  if (TakesMark(character))
    held_ = character;
  else
    *out++ = ToCp866(character);
  return out;
}

std::uint8_t* Cp866Encoder::Finish(std::uint8_t* out) {
  if (held_ != 0) *out++ = ToCp866(held_);
  held_ = 0;
  return out;
}

// The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, on the second call; the first
// returns 0.
int Utf16Decoder::Take(char16_t unit, char32_t* out) {
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  int made = 0;
  if (highSurrogate_ != 0) {
    const char16_t first = highSurrogate_;
    highSurrogate_ = 0;
    if (low) {
      out[made++] = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (unit - 0xDC00u);
      return made;
    }
    // The unit that broke the pair is still handled below, which is why `out` needs room for two:
    // D83D then 'A' gives IllFormed and 'A', while D83D twice gives one IllFormed and waits again.
    out[made++] = IllFormed;
  }
  if (high)
    highSurrogate_ = unit;
  else
    out[made++] = low ? IllFormed : unit;
  return made;
}

// Builds the translations at compile time from the sets' tables.
struct ByteTranslationMaker {
  static constexpr ByteTranslation Make(const UpperHalf& upperHalf) {
    ByteTranslation made{};
    // Positions that no character claims in the next loop keep this '?'.
    for (int index = 0; index < 128; ++index) {
      made.toTerminal_[index] = Unmappable;
      made.fromTerminal_[index] = Unmappable;
    }
    for (int index = 0; index < 128; ++index) {
      const char32_t character = upperHalf.characters[index];
      const int byte = character == NoCharacter ? -1 : Cp866Byte(character);
      // Skips unassigned positions and characters the code page lacks, both -1, and keeps the
      // index `byte - 0x80` from going negative. In KOI8-R, 0xC1 is U+0430, byte 0xA0 here, so
      // fromTerminal_[0x41] becomes 0xA0 and toTerminal_[0x20] becomes 0xC1.
      if (byte < 0x80) continue;
      made.fromTerminal_[index] = static_cast<std::uint8_t>(byte);
      made.toTerminal_[byte - 0x80] = static_cast<std::uint8_t>(0x80 + index);
    }
    return made;
  }
};

// The tables are static, so the pointer stays valid for the whole run and the caller frees
// nothing. TerminalInput and TerminalOutput take null as "no byte translation".
const ByteTranslation* ByteTranslation::For(CharacterSet set) {
  static constexpr ByteTranslation koi8R = ByteTranslationMaker::Make(Koi8RUpperHalf);
  static constexpr ByteTranslation koi8U = ByteTranslationMaker::Make(Koi8UUpperHalf);
  static constexpr ByteTranslation windows1251 = ByteTranslationMaker::Make(Windows1251UpperHalf);
  static constexpr ByteTranslation iso8859_5 = ByteTranslationMaker::Make(Iso8859_5UpperHalf);
  switch (set) {
    case CharacterSet::Koi8R: return &koi8R;
    case CharacterSet::Koi8U: return &koi8U;
    case CharacterSet::Windows1251: return &windows1251;
    case CharacterSet::Iso8859_5: return &iso8859_5;
    default: return nullptr;
  }
}

// Builds the single-byte terminals' glyph bytes at compile time from the
// sets' tables.
struct ShownControlsMaker {
  // Searches the set's upper half in order, the lowest match winning: U+00B6 in windows-1251 is
  // found at index 0x36 and gives 0xB6.
  static constexpr std::uint8_t ByteOf(char32_t character, const char32_t (&upperHalf)[128]) {
    if (character < 0x80) return static_cast<std::uint8_t>(character);
    for (int index = 0; index < 128; ++index)
      if (upperHalf[index] == character) return static_cast<std::uint8_t>(0x80 + index);
    return Unmappable;
  }

  static constexpr ShownControls Make(const char32_t (&upperHalf)[128]) {
    ShownControls made{};
    // Slots 0 to 0x1F are indexed by the control byte itself; Delete, 0x7F, would fall outside the
    // array and so takes the extra slot 0x20, as ByteFor expects.
    for (std::size_t control = 0; control < ShownControls::DeleteIndex; ++control)
      made.bytes_[control] = ByteOf(LowControlGlyphs[control], upperHalf);
    made.bytes_[ShownControls::DeleteIndex] = ByteOf(DeleteGlyph, upperHalf);
    return made;
  }
};

const ShownControls& ShownControls::For(CharacterSet set) {
  static constexpr ShownControls koi8R = ShownControlsMaker::Make(Koi8RUpperHalf.characters);
  static constexpr ShownControls koi8U = ShownControlsMaker::Make(Koi8UUpperHalf.characters);
  static constexpr ShownControls windows1251 =
      ShownControlsMaker::Make(Windows1251UpperHalf.characters);
  static constexpr ShownControls iso8859_5 = ShownControlsMaker::Make(Iso8859_5UpperHalf.characters);
  static constexpr ShownControls cp866 = ShownControlsMaker::Make(Cp866UpperHalf);
  switch (set) {
    case CharacterSet::Koi8R: return koi8R;
    case CharacterSet::Koi8U: return koi8U;
    case CharacterSet::Windows1251: return windows1251;
    case CharacterSet::Iso8859_5: return iso8859_5;
    // UTF-8 would land here too, but TerminalOutput leaves its pointer null for that set and does
    // not call this.
    default: return cp866;
  }
}

}  // namespace tarvomex
