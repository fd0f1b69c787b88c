/*
 * Checks the UTF-8 conversions to and from code page 866 in memory. The helpers turn strings into
 * buffers and back, and FromUtf8 keeps one converter over all its pieces before ending the input,
 * so that splits can be tested.
 */
#include "console/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/code_page_866.h"

namespace tarvomex::testing {
namespace {

std::string ToUtf8(const std::string& cp866) {
  // Sized for the longest form of every byte, then cut to the size returned.
  std::vector<std::uint8_t> out(cp866.size() * kMaxUtf8PerByte);
  const std::size_t size =
      Cp866ToUtf8(reinterpret_cast<const std::uint8_t*>(cp866.data()), cp866.size(), out.data());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// Converts the pieces in order, then ends the input.
std::string FromUtf8(const std::vector<std::string>& pieces) {
  Utf8ToCp866 converter;
  std::string all;
  for (const std::string& piece : pieces) {
    // The extra byte is for a sequence left open by an earlier piece: with \xD0 pending, the
    // one-byte piece "A" gives "?A".
    std::vector<std::uint8_t> out(piece.size() + 1);
    const std::size_t size = converter.Convert(
        reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), out.data());
    EXPECT_LE(size, piece.size() + 1);
    all.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // At the end an open sequence gives a single '?', however many of its bytes had arrived, so one
  // byte is enough.
  std::uint8_t last;
  if (converter.Finish(&last) == 1) all += static_cast<char>(last);
  return all;
}

TEST(Utf8, UpperHalfRoundTrips) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string cp866(1, static_cast<char>(byte));
    const std::string utf8 = ToUtf8(cp866);
    EXPECT_EQ(utf8.size(), Cp866Character(static_cast<std::uint8_t>(byte)) < 0x800 ? 2u : 3u);
    EXPECT_EQ(FromUtf8({utf8}), cp866) << "byte " << byte;
  }
}

TEST(Utf8, KnownCharacters) {
  EXPECT_EQ(ToUtf8("\x8A\xE3\xAF\xA8 abc\r\n"), "Купи abc\r\n");
  EXPECT_EQ(ToUtf8("\xF0\xF1\xB0\xFC\xFF"), "Ёё░№\u00A0");
  EXPECT_EQ(ToUtf8(std::string("\x00\x1A\x7F", 3)), std::string("\x00\x1A\x7F", 3));
}

struct MalformedCase {
  const char* what;
  std::string utf8;
  std::string cp866;
};

TEST(Utf8, UnmappableAndMalformedInputBecomesQuestionMarks) {
  const MalformedCase cases[] = {
      {"characters the code page lacks", "€é😀", "???"},
      {"lead byte followed by ASCII", "\xD0" "A", "?A"},
      {"truncated 3-byte sequence", "\xE2\x96" "A", "?A"},
      {"truncated 4-byte sequence", "\xF0\x9F\x98" "A", "?A"},
      {"truncated at the end of input", "\xD0\x9F\xE2\x96", "\x8F?"},
      {"overlong 2-byte form", "\xC0\xAF", "??"},
      {"overlong 3-byte form", "\xE0\x80\xAF", "???"},
      {"overlong 4-byte form", "\xF0\x80\x80\xAF", "????"},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"lone continuation bytes", "\x80\xBF", "??"},
      {"bytes F5 to FF", "\xF5\xF8\xFE\xFF", "????"},
      {"a new lead inside a sequence", "\xE2\xD0\x9F", "?\x8F"},
  };
  for (const MalformedCase& c : cases) EXPECT_EQ(FromUtf8({c.utf8}), c.cp866) << c.what;
}

TEST(Utf8, SplitAtEveryPositionGivesTheSameBytes) {
  // Mixes good, unmappable and broken sequences and ends on a bare lead, so Finish has work too.
  // The expected value comes from the converter itself: this shows only that splits do not matter,
  // and the tables above fix the actual bytes.
  const std::string input = "Щас \xE2\x96\x91 \xF0\x9F\x98\x80 \xE0\x80 \xED\xA0\x80 \xD0 x\xC3";
  const std::string whole = FromUtf8({input});
  for (std::size_t split = 0; split <= input.size(); ++split)
    EXPECT_EQ(FromUtf8({input.substr(0, split), input.substr(split)}), whole) << "split at " << split;
}

}  // namespace
}  // namespace tarvomex::testing
