/*
 * Checks how text passes between code page 866 bytes and a terminal that uses UTF-8, UTF-16 or a
 * single-byte set. Converted feeds the Unicode converters piece by piece and then calls Finish,
 * which has to come last because a converter may still hold part of a character or a letter that a
 * mark could follow. ExpectTheSameWhereverSplit repeats this for every place a text can be cut in
 * two, so that what is held between calls is tested. For single-byte sets Spoken and Typed play
 * the terminal through callbacks given to TerminalOutput and TerminalInput.
 */
#include "console/terminal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/code_page_866.h"

namespace tarvomex::testing {
namespace {

std::string ToUtf8(const std::string& cp866) {
  std::vector<std::uint8_t> out(cp866.size() * MaxUnitsPerByte<std::uint8_t>);
  const std::size_t size =
      Cp866ToUnicode(reinterpret_cast<const std::uint8_t*>(cp866.data()), cp866.size(), out.data());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// Converts the pieces in order, then ends the input, checking each bound.
template <typename Converter, typename Text>
std::string Converted(const std::vector<Text>& pieces) {
  Converter converter;
  std::string all;
  for (const Text& piece : pieces) {
    // A call may give no more bytes than the piece has units plus what Held reports, and Held is
    // read first because Convert changes it. The 8 spare bytes let a small overrun fail the check
    // below instead of writing past the vector.
    const std::size_t bound = piece.size() + converter.Held();
    std::vector<std::uint8_t> out(bound + 8, '#');
    const std::size_t size = converter.Convert(
        reinterpret_cast<const typename Converter::Unit*>(piece.data()), piece.size(), out.data());
    EXPECT_LE(size, bound);
    all.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // Read before Finish, which gives up what is held and must leave Held at 0. A text cut short,
  // such as one ending in \xE2\x96, gets its '?' only here.
  const std::size_t bound = converter.Held();
  std::uint8_t last[4];
  const std::size_t size = converter.Finish(last);
  EXPECT_LE(size, bound);
  all.append(last, last + size);
  EXPECT_EQ(converter.Held(), 0u);
  return all;
}

std::string FromUtf8(const std::vector<std::string>& pieces) {
  return Converted<Utf8ToCp866>(pieces);
}

std::string FromUtf16(const std::vector<std::u16string>& pieces) {
  return Converted<Utf16ToCp866>(pieces);
}

// UTF-16 of well-formed UTF-8, split where the UTF-8 was split.
std::u16string Utf16Of(const std::string& utf8) {
  std::u16string units;
  Utf8Decoder decoder;
  for (const char byte : utf8) {
    char32_t characters[2];
    const int made = decoder.Take(static_cast<std::uint8_t>(byte), characters);
    for (int at = 0; at < made; ++at) {
      const char32_t character = characters[at];
      if (character < 0x10000) {
        units += static_cast<char16_t>(character);
      } else {
        // For U+1F600 the difference is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten
        // bits 0x200 give 0xDE00.
        units += static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
      }
    }
  }
  return units;
}

// The conversion of `text` whole and split in two at every unit.
template <typename Text>
void ExpectTheSameWhereverSplit(const Text& text, const std::string& cp866,
                                std::string (*convert)(const std::vector<Text>&)) {
  EXPECT_EQ(convert({text}), cp866);
  // The splits at 0 and at the full size pass an empty piece, which must change nothing.
  for (std::size_t split = 0; split <= text.size(); ++split)
    EXPECT_EQ(convert({text.substr(0, split), text.substr(split)}), cp866) << "split at " << split;
}

TEST(TerminalText, UpperHalfRoundTripsThroughBothForms) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string cp866(1, static_cast<char>(byte));
    const std::string utf8 = ToUtf8(cp866);
    // The upper half holds nothing below U+0080, so a character takes two bytes in UTF-8, or three
    // from U+0800 on, as the box drawing does.
    EXPECT_EQ(utf8.size(), Cp866Character(static_cast<std::uint8_t>(byte)) < 0x800 ? 2u : 3u);
    EXPECT_EQ(FromUtf8({utf8}), cp866) << "byte " << byte;
    char16_t unit;
    ASSERT_EQ(Cp866ToUnicode(reinterpret_cast<const std::uint8_t*>(cp866.data()), 1, &unit), 1u);
    EXPECT_EQ(FromUtf16({std::u16string(1, unit)}), cp866) << "byte " << byte;
  }
}

TEST(TerminalText, KnownCharacters) {
  // Fixed pairs are needed beside the round trip, which would also pass if both directions shared
  // the same wrong table.
  EXPECT_EQ(ToUtf8("\x8A\xE3\xAF\xA8 abc\r\n"), "Купи abc\r\n");
  EXPECT_EQ(ToUtf8("\xF0\xF1\xB0\xFC\xFF"), "Ёё░№\u00A0");
}

// Every byte below 0x20 and Delete as a UTF-8 terminal is given them: the
// console's pictures, but for tab, line feed, carriage return and backspace.
TEST(TerminalText, ControlBytesBecomeTheConsolesPictures) {
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls += static_cast<char>(byte);
  controls += '\x7F';
  EXPECT_EQ(ToUtf8(controls), " ☺☻♥♦♣♠•\b\t\n♂♀\r♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂");
}

struct CharacterCase {
  const char* what;
  std::string utf8;  // well-formed, so that its UTF-16 form is tried too
  std::string cp866;
};

// What a terminal's Unicode becomes, the same from UTF-8 and from UTF-16,
// whole and split at every unit.
TEST(TerminalText, CharactersBecomeTheSameBytesFromEitherForm) {
  // A letter that can take a mark is held until the next character decides. In the last case the
  // second е frees the first as \xA5, and the diaeresis then joins the second into \xF1. A
  // composed letter takes no further mark, so a second diaeresis becomes '?'. The letter і alone
  // is not in the code page, yet with a diaeresis it makes \xF5.
  const CharacterCase cases[] = {
      {"characters the code page lacks, one '?' each", "€é«»ÄŁ😀", "???????"},
      {"е, Е and і with a diaeresis", "е\u0308Е\u0308і\u0308І\u0308", "\xF1\xF0\xF5\xF4"},
      {"и, И, у and У with a breve", "и\u0306И\u0306у\u0306У\u0306", "\xA9\x89\xF7\xF6"},
      {"a mark that makes no letter of the code page", "а\u0308е\u0306", "\xA0?\xA5?"},
      {"other combining marks", "е\u0301x\u0308", "\xA5?x?"},
      {"a letter that takes a mark, without one", "еи у\n", "\xA5\xA8 \xE3\n"},
      {"a lone і", "і", "?"},
      {"a mark after a composed letter", "е\u0308\u0308", "\xF1?"},
      {"two letters, then the mark", "ее\u0308", "\xA5\xF1"},
  };
  for (const CharacterCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTheSameWhereverSplit(c.utf8, c.cp866, FromUtf8);
    ExpectTheSameWhereverSplit(Utf16Of(c.utf8), c.cp866, FromUtf16);
  }
}

TEST(TerminalText, MalformedUtf8BecomesQuestionMarks) {
  // The beginning of a valid sequence that breaks off gives one '?' for all its bytes, and the
  // byte that broke it is read afresh: \xE2\x96 and A give ?A. Bytes that cannot stand where they
  // are give one each: 0x80 may not follow \xE0, so \xE0\x80\xAF gives three. The literals are cut
  // before A because a hexadecimal escape would take it as another digit.
  const CharacterCase cases[] = {
      {"lead byte followed by ASCII", "\xD0" "A", "?A"},
      {"truncated 3-byte sequence", "\xE2\x96" "A", "?A"},
      {"truncated 4-byte sequence", "\xF0\x9F\x98" "A", "?A"},
      {"truncated at the end of input", "\xD0\x9F\xE2\x96", "\x8F?"},
      {"a held letter, then a truncated mark at the end", "е\xCC", "\xA5?"},
      {"overlong 2-byte form", "\xC0\xAF", "??"},
      {"overlong 3-byte form", "\xE0\x80\xAF", "???"},
      {"overlong 4-byte form", "\xF0\x80\x80\xAF", "????"},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"lone continuation bytes", "\x80\xBF", "??"},
      {"bytes F5 to FF", "\xF5\xF8\xFE\xFF", "????"},
      // Once a lead of a code point beyond U+10FFFF: no lead at all now.
      {"F5 before continuation bytes", "\xF5\x80\x80\x80", "????"},
      {"F7 before continuation bytes", "\xF7\xBF\xBF\xBF", "????"},
      {"a new lead inside a sequence", "\xE2\xD0\x9F", "?\x8F"},
      {"a broken sequence after a held letter", "и\xCC" "A", "\xA8?A"},
  };
  for (const CharacterCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTheSameWhereverSplit(c.utf8, c.cp866, FromUtf8);
  }
}

TEST(TerminalText, LoneSurrogatesBecomeQuestionMarks) {
  const struct {
    const char* what;
    std::u16string utf16;
    std::string cp866;
  } cases[] = {
      {"a lone low surrogate", u"a\xDC00" "b", "a?b"},
      {"a high surrogate before a letter", u"\xD83D" "b", "?b"},
      {"two high surrogates, then the low", u"\xD83D\xD83D\xDE00", "??"},
      {"a high surrogate at the end of input", u"и\xD83D", "\xA8?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTheSameWhereverSplit(c.utf16, c.cp866, FromUtf16);
  }
}

// Reads of the least capacity into a buffer with guard bytes, the terminal
// giving at most `step` bytes a read: kept input (a part of a character, a
// letter a mark may follow, both at once) never pushes a read past its
// capacity, and every byte arrives.
TEST(TerminalText, ReadsOfTheLeastCapacityStayInsideTheBuffer) {
  // In order: и with a breve is \xA9, е with a diaeresis \xF1, и with a mark broken off by A gives
  // \xA8?A, a \xD0 cut off by a new lead is one '?', U+1F600 another, and the last е is \xA5,
  // which comes out only once the end of input shows that no mark follows.
  const std::string typed = "и\xCC\x86е\xCC\x88и\xCC" "A\xD0\xF0\x9F\x98\x80е";
  const std::string expected = FromUtf8({typed});
  // The expected text comes from the converter itself, so it is pinned to known bytes first.
  ASSERT_EQ(expected, "\xA9\xF1\xA8?A??\xA5");
  for (const std::uint32_t capacity : {LeastConversionRoom, LeastConversionRoom + 1}) {
    for (const std::size_t step : {1u, 2u, 3u, 128u}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + ", step " + std::to_string(step));
      Utf8TerminalInput input;
      std::string rest = typed;
      std::string read;
      for (;;) {
        std::vector<std::uint8_t> buffer(capacity + 8, '#');
        std::uint32_t count = 0;
        ASSERT_EQ(input.Read(buffer.data(), capacity, count,
                             [&](std::uint8_t* units, std::uint32_t room, std::uint32_t& got) {
                               got = static_cast<std::uint32_t>(std::min({rest.size(), step,
                                                                          std::size_t{room}}));
                               rest.copy(reinterpret_cast<char*>(units), got);
                               rest.erase(0, got);
                               return std::int32_t{0};
                             }),
                  0);
        ASSERT_LE(count, capacity);
        EXPECT_EQ(std::count(buffer.begin() + capacity, buffer.end(), '#'), 8);
        // A count of 0 means the end, so Read must not return 0 when the terminal gave only part
        // of a character. With step 1 the very first byte is such a part, and the loop would stop
        // with nothing read.
        if (count == 0) break;
        read.append(buffer.begin(), buffer.begin() + count);
      }
      EXPECT_EQ(read, expected);
    }
  }
}

TEST(TerminalText, WritesInPiecesOfAtMost128Bytes) {
  std::string cp866;
  // A period prime to 128, so that a piece written again would show.
  for (int index = 0; index < 300; ++index) cp866 += static_cast<char>(0x80 + index % 127);
  // 300 bytes go out as 128, 128 and 44. Each byte becomes one char16_t, so counting units or
  // bytes gives the same numbers.
  std::vector<std::size_t> pieces;
  std::u16string written;
  const std::int32_t error = WriteAsUnicode<char16_t>(
      reinterpret_cast<const std::uint8_t*>(cp866.data()), static_cast<std::uint32_t>(cp866.size()),
      [&](const char16_t* units, std::size_t count) {
        pieces.push_back(count);
        written.append(units, count);
        return std::int32_t{0};
      });
  EXPECT_EQ(error, 0);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{128, 128, 44}));
  EXPECT_EQ(FromUtf16({written}), cp866);

  int calls = 0;
  EXPECT_EQ(WriteAsUnicode<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(cp866.data()),
                                         static_cast<std::uint32_t>(cp866.size()),
                                         [&](const std::uint8_t*, std::size_t) {
                                           ++calls;
                                           return std::int32_t{5};
                                         }),
            5);
  EXPECT_EQ(calls, 1) << "a failed piece ends the write";
}

// The Russian alphabet, capitals then small letters, each with Ё after Е:
// in code page 866, and in each set as its standard mapping (Python's codecs)
// gives it. KOI8-U keeps KOI8-R's Russian letters.
constexpr char8_t Alphabet[] =
    u8"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
// The letters stand in the order of Alphabet, so byte n of one string and letter n of the other
// belong together: the seventh, \xB3, is Ё. The bytes do not rise with the alphabet: В is \xF7,
// between \xE2 and \xE7.
constexpr const char* Koi8Alphabet =
    "\xE1\xE2\xF7\xE7\xE4\xE5\xB3\xF6\xFA\xE9\xEA\xEB\xEC\xED\xEE\xEF"
    "\xF0\xF2\xF3\xF4\xF5\xE6\xE8\xE3\xFE\xFB\xFD\xFF\xF9\xF8\xFC\xE0"
    "\xF1\xC1\xC2\xD7\xC7\xC4\xC5\xA3\xD6\xDA\xC9\xCA\xCB\xCC\xCD\xCE"
    "\xCF\xD0\xD2\xD3\xD4\xD5\xC6\xC8\xC3\xDE\xDB\xDD\xDF\xD9\xD8\xDC"
    "\xC0\xD1";
constexpr const char* Windows1251Alphabet =
    "\xC0\xC1\xC2\xC3\xC4\xC5\xA8\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE"
    "\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE"
    "\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED"
    "\xEE\xEF\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD"
    "\xFE\xFF";
constexpr const char* Iso8859_5Alphabet =
    "\xB0\xB1\xB2\xB3\xB4\xB5\xA1\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE"
    "\xBF\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE"
    "\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xF1\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD"
    "\xDE\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED"
    "\xEE\xEF";

struct SetCase {
  const char* name;
  CharacterSet set;
  const char* alphabet;
};

// CharacterSet::Other is left out: it has no alphabet of its own to compare with and is tested by
// itself below.
constexpr SetCase SingleByteSets[] = {
    {"KOI8-R", CharacterSet::Koi8R, Koi8Alphabet},
    {"KOI8-U", CharacterSet::Koi8U, Koi8Alphabet},
    {"windows-1251", CharacterSet::Windows1251, Windows1251Alphabet},
    {"ISO-8859-5", CharacterSet::Iso8859_5, Iso8859_5Alphabet},
};

// Everything `output` writes of `cp866`, and the sizes of its pieces.
std::string Spoken(TerminalOutput& output, const std::string& cp866,
                   std::vector<std::size_t>* pieces = nullptr) {
  std::string written;
  const std::int32_t error = output.Write(
      reinterpret_cast<const std::uint8_t*>(cp866.data()), static_cast<std::uint32_t>(cp866.size()),
      [&](const std::uint8_t* bytes, std::size_t count) {
        if (pieces != nullptr) pieces->push_back(count);
        written.append(reinterpret_cast<const char*>(bytes), count);
        return std::int32_t{0};
      });
  // Success is expected here, so tests of failing writes call Write directly with a callback of
  // their own.
  EXPECT_EQ(error, 0);
  return written;
}

// What `input` reads when the terminal gives `typed` in one piece.
std::string Typed(TerminalInput& input, const std::string& typed) {
  std::uint8_t buffer[TerminalPiece];
  std::uint32_t count = 0;
  const std::int32_t error =
      input.Read(buffer, sizeof buffer, count, [&](std::uint8_t* bytes, std::uint32_t room,
                                                   std::uint32_t& got) {
        // There is one read only, so a longer text would be cut at the room; the longest typed
        // here has 128 bytes.
        got = static_cast<std::uint32_t>(std::min<std::size_t>(room, typed.size()));
        std::copy(typed.begin(), typed.begin() + got, bytes);
        return std::int32_t{0};
      });
  EXPECT_EQ(error, 0);
  return std::string(buffer, buffer + count);
}

TEST(SingleByteTerminal, RussianAlphabetRoundTripsThroughEachSet) {
  const std::string alphabet(Cp866(Alphabet).View());
  // Each letter must have become one byte, 33 capitals and 33 small ones, before the sets are
  // compared with it.
  ASSERT_EQ(alphabet.size(), 66u);
  for (const SetCase& c : SingleByteSets) {
    SCOPED_TRACE(c.name);
    TerminalOutput output(c.set);
    TerminalInput input(c.set);
    EXPECT_EQ(Spoken(output, alphabet), c.alphabet);
    EXPECT_EQ(Typed(input, c.alphabet), alphabet);
  }
}

// The printable lower half passes as it is; what the other side lacks is
// one '?'.
TEST(SingleByteTerminal, WhatTheOtherSideLacksIsAQuestionMark) {
  // Typed control bytes come through unchanged, so input is tried with all 128 values. On output
  // they may be replaced, which has a test of its own below, so the text written is limited to
  // 0x20 to 0x7E.
  std::string ascii;
  for (int byte = 0; byte < 0x80; ++byte) ascii += static_cast<char>(byte);
  std::string printable;
  for (int byte = 0x20; byte < 0x7F; ++byte) printable += static_cast<char>(byte);
  // The same eight bytes are read twice to tell the KOI8 sets apart: \xA4 is є in KOI8-U and
  // arrives as \xF3, while in KOI8-R it is box drawing and arrives as \xD6. Windows-1251 has і and
  // ґ, but code page 866 does not, so they turn into '?' while є and ї are kept.
  const struct {
    const char* what;
    CharacterSet set;
    std::string typed;
    std::string read;
  } typedCases[] = {
      {"ASCII", CharacterSet::Windows1251, ascii, ascii},
      {"euro, low double quote, dje", CharacterSet::Windows1251, "\x88\x84\x90", "???"},
      {"the undefined byte", CharacterSet::Windows1251, "a\x98z", "a?z"},
      {"Ukrainian letters", CharacterSet::Windows1251, "\xAA\xBA\xAF\xBF\xB2\xB3\xA5\xB4",
       "\xF2\xF3\xF4\xF5????"},
      {"Belarusian short u", CharacterSet::Windows1251, "\xA1\xA2", "\xF6\xF7"},
      {"no-break space, degree, numero", CharacterSet::Windows1251, "\xA0\xB0\xB9",
       "\xFF\xF8\xFC"},
      {"KOI8-U's Ukrainian letters", CharacterSet::Koi8U, "\xA4\xA6\xA7\xAD\xB4\xB6\xB7\xBD",
       "\xF3?\xF5?\xF2?\xF4?"},
      {"KOI8-R's box drawing where KOI8-U has letters", CharacterSet::Koi8R,
       "\xA4\xA6\xA7\xAD\xB4\xB6\xB7\xBD", "\xD6\xB8\xB7\xBD\xB6\xD1\xD2\xD7"},
      {"KOI8-R's copyright sign and approximately", CharacterSet::Koi8R, "\xBF\x97", "??"},
      {"ISO-8859-5's control characters", CharacterSet::Iso8859_5, "\x80\x9B\x9F", "???"},
      {"ISO-8859-5's soft hyphen, section, Serbian letters", CharacterSet::Iso8859_5,
       "\xAD\xFD\xA2\xF9", "????"},
  };
  for (const auto& c : typedCases) {
    SCOPED_TRACE(c.what);
    TerminalInput input(c.set);
    EXPECT_EQ(Typed(input, c.typed), c.read);
  }
  // KOI8-U has letters where KOI8-R has some of its box drawing, so \xD6 becomes '?' there, while
  // \xB3 becomes \x81 in both. ISO-8859-5 has no box drawing but gives each Ukrainian and
  // Belarusian letter its byte.
  const struct {
    const char* what;
    CharacterSet set;
    std::string cp866;
    std::string spoken;
  } writtenCases[] = {
      {"printable ASCII", CharacterSet::Koi8R, printable, printable},
      {"box drawing and shades", CharacterSet::Windows1251, "\xB0\xB3\xC5\xCD\xDB", "?????"},
      {"box drawing and shades", CharacterSet::Koi8R, "\xB0\xB3\xC5\xCD\xDB", "\x90\x81\x8A\xA0\x8D"},
      {"box drawing", CharacterSet::Iso8859_5, "\xB3\xC4", "??"},
      {"the box drawing KOI8-U gave up", CharacterSet::Koi8U, "\xD6\xB8\xB7\xBD\xB3", "????\x81"},
      {"Ukrainian and Belarusian letters", CharacterSet::Koi8R, "\xF2\xF3\xF4\xF5\xF6\xF7",
       "??????"},
      {"Ukrainian and Belarusian letters", CharacterSet::Iso8859_5, "\xF2\xF3\xF4\xF5\xF6\xF7",
       "\xA4\xF4\xA7\xF7\xAE\xFE"},
      {"degree, bullet operator, middle dot, root, numero, currency, square, no-break space",
       CharacterSet::Windows1251, "\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF", "\xB0?\xB7?\xB9\xA4?\xA0"},
  };
  for (const auto& c : writtenCases) {
    SCOPED_TRACE(c.what);
    TerminalOutput output(c.set);
    EXPECT_EQ(Spoken(output, c.cp866), c.spoken);
  }
}

// Each set shows a control byte by the console's picture where it has that
// character, by '?' where it has not, and leaves tab, line feed, carriage
// return and backspace as they are; code page 866 and the sets the program
// does not convert for have none of the pictures.
TEST(SingleByteTerminal, ControlBytesAreShownNeverObeyed) {
  // A control byte found neither in the map nor among the four kept ones is expected as '?', and
  // Delete has no entry in any set. The bullet for 0x07 exists in windows-1251 as \x95, while
  // ISO-8859-5 has only the section sign of 0x15 besides the space for 0x00.
  const struct {
    const char* name;
    CharacterSet set;
    std::map<int, char> pictures;  // by control byte, those the set has
  } cases[] = {
      {"KOI8-R", CharacterSet::Koi8R, {{0x00, ' '}}},
      {"KOI8-U", CharacterSet::Koi8U, {{0x00, ' '}}},
      {"windows-1251", CharacterSet::Windows1251,
       {{0x00, ' '}, {0x07, '\x95'}, {0x14, '\xB6'}, {0x15, '\xA7'}}},
      {"ISO-8859-5", CharacterSet::Iso8859_5, {{0x00, ' '}, {0x15, '\xFD'}}},
      {"code page 866 and others", CharacterSet::Other, {{0x00, ' '}}},
  };
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls += static_cast<char>(byte);
  controls += '\x7F';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    for (const char control : controls) {
      const auto picture = c.pictures.find(control);
      // 0x00 is not found among the four, because the view made from the literal ends before its
      // terminator.
      if (std::string_view("\b\t\n\r").find(control) != std::string_view::npos)
        expected += control;
      else
        expected += picture == c.pictures.end() ? '?' : picture->second;
    }
    TerminalOutput output(c.set);
    EXPECT_EQ(Spoken(output, controls), expected);
  }
}

TEST(SingleByteTerminal, OtherSetsPassTheUpperHalf) {
  std::string upperHalf;
  for (int byte = 0x80; byte < 0x100; ++byte) upperHalf += static_cast<char>(byte);
  // Other converts nothing above 0x7F in either direction, though control bytes are still replaced
  // on output, as the test before shows.
  TerminalOutput output(CharacterSet::Other);
  TerminalInput input(CharacterSet::Other);
  EXPECT_EQ(Spoken(output, upperHalf), upperHalf);
  EXPECT_EQ(Typed(input, upperHalf), upperHalf);
}

// Pipes and files keep every byte.
TEST(SingleByteTerminal, WithoutATerminalEveryBytePasses) {
  std::string every;
  for (int byte = 0; byte < 0x100; ++byte) every += static_cast<char>(byte);
  // Made without a set, the output changes no byte at all, control bytes included, which Other
  // would turn into '?' or a space.
  TerminalOutput output;
  EXPECT_EQ(Spoken(output, every), every);
}

TEST(SingleByteTerminal, WritesInPiecesAndPassesOnFailures) {
  std::string cp866;
  std::string expected;
  // A period prime to 128, so that a piece written again would show.
  for (int index = 0; index < 300; ++index) {
    cp866 += static_cast<char>(0xA0 + index % 15);     // а to о
    expected += static_cast<char>(0xD0 + index % 15);  // the same in ISO-8859-5
  }
  TerminalOutput output(CharacterSet::Iso8859_5);
  std::vector<std::size_t> pieces;
  EXPECT_EQ(Spoken(output, cp866, &pieces), expected);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{128, 128, 44}));

  int calls = 0;
  EXPECT_EQ(output.Write(reinterpret_cast<const std::uint8_t*>(cp866.data()),
                         static_cast<std::uint32_t>(cp866.size()),
                         [&](const std::uint8_t*, std::size_t) {
                           ++calls;
                           return std::int32_t{28};
                         }),
            28);
  EXPECT_EQ(calls, 1) << "a failed piece ends the write";

  TerminalInput input(CharacterSet::Koi8R);
  std::uint8_t buffer[4];
  std::uint32_t count = 0;
  // Read offers the terminal exactly the room of the caller's buffer, here 4 bytes, and a failure
  // is returned as it came, without got having been set.
  EXPECT_EQ(input.Read(buffer, 4, count,
                       [](std::uint8_t*, std::uint32_t room, std::uint32_t&) {
                         EXPECT_EQ(room, 4u);
                         return std::int32_t{5};
                       }),
            5);
}

}  // namespace
}  // namespace tarvomex::testing
