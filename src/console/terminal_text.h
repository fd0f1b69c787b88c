// Conversion between the code page 866 bytes that the streams hold and what
// a terminal speaks: UTF-8 or another single-byte set on a POSIX terminal,
// UTF-16 on a Windows console.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/character_sets.h"
#include "console/control_glyphs.h"
#include "console/utf8_decoder.h"

namespace tarvomex {

// The most units of UTF-8 (bytes) or UTF-16 one code page 866 byte becomes;
// every character of the code page lies in the Basic Multilingual Plane.
template <typename Unit>
inline constexpr std::size_t MaxUnitsPerByte = sizeof(Unit) == 1 ? 3 : 1;

// Write the UTF-8 or UTF-16 form of `size` code page 866 bytes to `out`,
// which holds MaxUnitsPerByte * size units; return the count written. UTF-8
// is what a POSIX terminal is given, so a control byte that it would obey
// becomes its ControlGlyph; the Windows console, given UTF-16, draws those
// bytes itself.
std::size_t Cp866ToUnicode(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out);
std::size_t Cp866ToUnicode(const std::uint8_t* bytes, std::size_t size, char16_t* out);

// Turns characters into code page 866 bytes; one the code page lacks, or
// IllFormed, becomes '?'. A letter and a combining mark that together make
// a letter of the code page become that letter (е and U+0308 are ё), so a
// letter that can take a mark is held until the next character shows whether
// one follows.
class Cp866Encoder {
 public:
  // Writes 0 to 2 bytes at `out` and returns the end of what it wrote.
  std::uint8_t* Put(char32_t character, std::uint8_t* out);
  // Writes the held letter, if any.
  std::uint8_t* Finish(std::uint8_t* out);
  bool Holding() const { return held_ != 0; }

 private:
  char32_t held_ = 0;
};

// Decodes UTF-16 one unit at a time; a lone surrogate is IllFormed, and a
// high surrogate waits for the low one, which may come in the next piece.
class Utf16Decoder {
 public:
  // As Utf8Decoder::Take: writes 0 to 2 characters and returns the count.
  int Take(char16_t unit, char32_t* out);
  bool InSequence() const { return highSurrogate_ != 0; }
  bool Abandon() {
    const bool was = highSurrogate_ != 0;
    highSurrogate_ = 0;
    return was;
  }

 private:
  char16_t highSurrogate_ = 0;
};

// Turns Unicode arriving in pieces into code page 866: what a piece leaves
// unfinished (part of a character, a letter that a mark may follow) is
// completed by the next piece.
template <typename Decoder, typename UnitType>
class UnicodeToCp866 {
 public:
  using Unit = UnitType;

  // Converts `size` units to at most size + Held() bytes in `out`; returns
  // the count written.
  std::size_t Convert(const Unit* units, std::size_t size, std::uint8_t* out) {
    std::uint8_t* end = out;
    for (std::size_t index = 0; index < size; ++index) {
      char32_t characters[2];
      const int made = decoder_.Take(units[index], characters);
      for (int at = 0; at < made; ++at) end = encoder_.Put(characters[at], end);
    }
    return static_cast<std::size_t>(end - out);
  }

  // At the end of input: the held letter, and '?' for a kept part of a
  // character; at most Held() bytes.
  std::size_t Finish(std::uint8_t* out) {
    std::uint8_t* end = out;
    if (decoder_.Abandon()) end = encoder_.Put(IllFormed, end);
    end = encoder_.Finish(end);
    return static_cast<std::size_t>(end - out);
  }

  // How many bytes the kept input may add beyond one per unit of the next
  // piece.
  std::size_t Held() const {
    return (decoder_.InSequence() ? 1u : 0u) + (encoder_.Holding() ? 1u : 0u);
  }

 private:
  Decoder decoder_;
  Cp866Encoder encoder_;
};

using Utf8ToCp866 = UnicodeToCp866<Utf8Decoder, std::uint8_t>;
using Utf16ToCp866 = UnicodeToCp866<Utf16Decoder, char16_t>;

// The size of the pieces read from and written to a Unicode terminal.
inline constexpr std::uint32_t TerminalPiece = 128;

// The least room a read through a conversion takes: the bytes that held
// input may add (two at most: see Held()) and at least one more.
inline constexpr std::uint32_t LeastConversionRoom = 3;

// Standard input from a terminal that speaks Unicode, as code page 866
// bytes. A piece that completes nothing yields no byte and is followed by
// another read, so that a count of 0 still means the end of input; an end
// that let held input out is reported by the next read.
template <typename Decoder, typename Unit>
class UnicodeTerminalInput {
 public:
  // Reads at most `capacity` bytes, which is LeastConversionRoom or more.
  // `readPiece(units, room, got)` reads at most `room` units from the
  // terminal, setting `got` (0 at the end of input), and returns 0 or the
  // platform's error code, which is returned.
  template <typename ReadPiece>
  std::int32_t Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count,
                    ReadPiece&& readPiece) {
    if (endAfterHeld_) {
      endAfterHeld_ = false;
      count = 0;
      return 0;
    }
    Unit units[TerminalPiece];
    for (;;) {
      // Room for the bytes that held input may still add; at least one
      // unit, since Held() is 2 at most.
      std::uint32_t room = capacity - static_cast<std::uint32_t>(converter_.Held());
      if (room > TerminalPiece) room = TerminalPiece;
      std::uint32_t got = 0;
      if (const std::int32_t error = readPiece(units, room, got)) return error;
      if (got == 0) {
        count = static_cast<std::uint32_t>(converter_.Finish(buffer));
        endAfterHeld_ = count > 0;
        return 0;
      }
      count = static_cast<std::uint32_t>(converter_.Convert(units, got, buffer));
      if (count > 0) return 0;
    }
  }

 private:
  UnicodeToCp866<Decoder, Unit> converter_;
  bool endAfterHeld_ = false;
};

using Utf8TerminalInput = UnicodeTerminalInput<Utf8Decoder, std::uint8_t>;
using Utf16ConsoleInput = UnicodeTerminalInput<Utf16Decoder, char16_t>;

// Writes code page 866 bytes in the terminal's units, a piece at a time:
// `convert(bytes, count, units)` turns a piece into at most UnitsPerByte
// units a byte and returns how many; `writeUnits(units, count)` writes them
// all and returns 0 or the platform's error code, which ends the write and
// is returned.
template <typename Unit, std::size_t UnitsPerByte, typename Convert, typename WriteUnits>
std::int32_t WriteInPieces(const std::uint8_t* bytes, std::uint32_t size, Convert&& convert,
                           WriteUnits&& writeUnits) {
  Unit units[UnitsPerByte * TerminalPiece];
  while (size > 0) {
    const std::uint32_t piece = size < TerminalPiece ? size : TerminalPiece;
    if (const std::int32_t error = writeUnits(units, convert(bytes, piece, units))) return error;
    bytes += piece;
    size -= piece;
  }
  return 0;
}

// Writes code page 866 bytes to a terminal that speaks Unicode.
template <typename Unit, typename WriteUnits>
std::int32_t WriteAsUnicode(const std::uint8_t* bytes, std::uint32_t size,
                            WriteUnits&& writeUnits) {
  return WriteInPieces<Unit, MaxUnitsPerByte<Unit>>(
      bytes, size,
      [](const std::uint8_t* piece, std::uint32_t count, Unit* units) {
        return Cp866ToUnicode(piece, count, units);
      },
      writeUnits);
}

// Translation byte for byte between code page 866 and another single-byte
// set; a character that the other side lacks becomes '?'.
class ByteTranslation {
 public:
  constexpr std::uint8_t ToTerminal(std::uint8_t byte) const {
    return byte < 0x80 ? byte : toTerminal_[byte - 0x80];
  }
  constexpr std::uint8_t FromTerminal(std::uint8_t byte) const {
    return byte < 0x80 ? byte : fromTerminal_[byte - 0x80];
  }

  // The translation for KOI8-R, KOI8-U, windows-1251 and ISO-8859-5; null
  // for any other set.
  static const ByteTranslation* For(CharacterSet set);

 private:
  friend struct ByteTranslationMaker;
  std::uint8_t toTerminal_[128];    // by code page 866 byte, from 0x80
  std::uint8_t fromTerminal_[128];  // by the terminal's byte, from 0x80
};

// For a single-byte terminal: the byte of its set that shows each control
// byte the terminal would obey, '?' where the set lacks that ControlGlyph.
class ShownControls {
 public:
  constexpr std::uint8_t ByteFor(std::uint8_t control) const {
    return bytes_[control == Delete ? DeleteIndex : control];
  }

  // For KOI8-R, KOI8-U, windows-1251, ISO-8859-5, and code page 866 itself
  // for any other set.
  static const ShownControls& For(CharacterSet set);

 private:
  friend struct ShownControlsMaker;
  static constexpr std::size_t DeleteIndex = 0x20;
  std::uint8_t bytes_[DeleteIndex + 1];  // by control byte, Delete last
};

// How a terminal's set differs from the streams' code page 866: not at all
// (the default, and code page 866 itself), as UTF-8, or byte for byte.
class TerminalConversion {
 protected:
  TerminalConversion() = default;
  explicit TerminalConversion(CharacterSet set)
      : utf8_(set == CharacterSet::Utf8), translation_(ByteTranslation::For(set)) {}

  bool utf8_ = false;
  const ByteTranslation* translation_ = nullptr;
};

// What a terminal types, as the code page 866 bytes the streams hold.
class TerminalInput : private TerminalConversion {
 public:
  TerminalInput() = default;
  explicit TerminalInput(CharacterSet set) : TerminalConversion(set) {}

  // Reads at most `capacity` bytes (LeastConversionRoom or more);
  // `readBytes(buffer, room, got)` reads at most `room` bytes from the
  // terminal as UnicodeTerminalInput::Read asks.
  template <typename ReadBytes>
  std::int32_t Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count,
                    ReadBytes&& readBytes) {
    if (utf8_) return fromUtf8_.Read(buffer, capacity, count, readBytes);
    const std::int32_t error = readBytes(buffer, capacity, count);
    if (error == 0 && translation_ != nullptr)
      for (std::uint32_t index = 0; index < count; ++index)
        buffer[index] = translation_->FromTerminal(buffer[index]);
    return error;
  }

 private:
  Utf8TerminalInput fromUtf8_;
};

// The code page 866 bytes of the streams in the terminal's set, with the
// control bytes it would obey shown as characters. Without a terminal (the
// default) the bytes pass as they are.
class TerminalOutput : private TerminalConversion {
 public:
  TerminalOutput() = default;
  explicit TerminalOutput(CharacterSet set)
      : TerminalConversion(set), shownControls_(utf8_ ? nullptr : &ShownControls::For(set)) {}

  // `writeBytes(bytes, count)` writes them all and returns 0 or the
  // platform's error code, which ends the write and is returned.
  template <typename WriteBytes>
  std::int32_t Write(const std::uint8_t* bytes, std::uint32_t size, WriteBytes&& writeBytes) {
    if (utf8_) return WriteAsUnicode<std::uint8_t>(bytes, size, writeBytes);
    if (shownControls_ == nullptr) return writeBytes(bytes, std::size_t{size});
    return WriteInPieces<std::uint8_t, 1>(
        bytes, size,
        [this](const std::uint8_t* piece, std::uint32_t count, std::uint8_t* spoken) {
          for (std::uint32_t index = 0; index < count; ++index) spoken[index] = Spoken(piece[index]);
          return std::size_t{count};
        },
        writeBytes);
  }

 private:
  std::uint8_t Spoken(std::uint8_t byte) const {
    if (TerminalObeys(byte)) return shownControls_->ByteFor(byte);
    return translation_ != nullptr ? translation_->ToTerminal(byte) : byte;
  }

  const ShownControls* shownControls_ = nullptr;
};

}  // namespace tarvomex
