// Converts UTF-8 typed on a terminal to code page 866 in arbitrary pieces and
// compares the bytes with a model that converts the whole input at once.
// Any difference aborts.
//
// Input: one byte N, then N piece sizes of one byte each, then the UTF-8. The
// pieces are cut in order; whatever remains is the last piece.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/code_page_866.h"
#include "console/terminal_text.h"

namespace {

// The length of the well-formed sequence at `at` (the Unicode standard's
// table 3-7), or, when there is none, the length of its longest start that
// some well-formed sequence begins with (at least 1): the maximal subpart
// that becomes one '?'.
struct Scan {
  std::size_t length;
  bool wellFormed;
  char32_t character;
};

Scan ScanAt(const std::string& in, std::size_t at) {
  const auto byte = [&](std::size_t offset) -> int {
    return at + offset < in.size() ? static_cast<unsigned char>(in[at + offset]) : -1;
  };
  const int lead = byte(0);
  if (lead < 0x80) return {1, true, static_cast<char32_t>(lead)};
  struct Row {
    int first, last, length, secondLow, secondHigh;
  };
  static constexpr Row rows[] = {{0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
                                 {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
                                 {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
                                 {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};
  for (const Row& row : rows) {
    if (lead < row.first || lead > row.last) continue;
    char32_t character = static_cast<char32_t>(lead & (0xFF >> (row.length + 1)));
    for (int index = 1; index < row.length; ++index) {
      const int next = byte(static_cast<std::size_t>(index));
      const int low = index == 1 ? row.secondLow : 0x80;
      const int high = index == 1 ? row.secondHigh : 0xBF;
      if (next < low || next > high) return {static_cast<std::size_t>(index), false, 0};
      character = (character << 6) | static_cast<char32_t>(next & 0x3F);
    }
    return {static_cast<std::size_t>(row.length), true, character};
  }
  return {1, false, 0};
}

// A letter followed by a combining diaeresis (U+0308) or breve (U+0306)
// that together are a letter of the code page.
char32_t Composed(char32_t letter, char32_t mark) {
  static constexpr char32_t pairs[][3] = {
      {0x0435, 0x0308, 0x0451}, {0x0415, 0x0308, 0x0401}, {0x0438, 0x0306, 0x0439},
      {0x0418, 0x0306, 0x0419}, {0x0443, 0x0306, 0x045E}, {0x0423, 0x0306, 0x040E},
      {0x0456, 0x0308, 0x0457}, {0x0406, 0x0308, 0x0407}};
  for (const auto& pair : pairs)
    if (pair[0] == letter && pair[1] == mark) return pair[2];
  return 0;
}

std::string Model(const std::string& in) {
  constexpr char32_t NoCharacter = 0xFFFFFFFF;
  std::vector<char32_t> characters;
  for (std::size_t at = 0; at < in.size();) {
    const Scan scan = ScanAt(in, at);
    characters.push_back(scan.wellFormed ? scan.character : NoCharacter);
    at += scan.length;
  }
  std::string out;
  for (std::size_t at = 0; at < characters.size(); ++at) {
    char32_t character = characters[at];
    if (at + 1 < characters.size()) {
      if (const char32_t composed = Composed(character, characters[at + 1])) {
        character = composed;
        ++at;
      }
    }
    const int byte = character == NoCharacter ? -1 : tarvomex::Cp866Byte(character);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

void Check(bool same) {
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieces = data[0] < size - 1 ? data[0] : size - 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1 + pieces, size - 1 - pieces);

  tarvomex::Utf8ToCp866 converter;
  std::string converted;
  std::size_t at = 0;
  for (std::size_t piece = 0; piece <= pieces; ++piece) {
    const std::size_t wanted = piece < pieces ? data[1 + piece] : text.size();
    const std::size_t length = wanted < text.size() - at ? wanted : text.size() - at;
    const std::size_t bound = length + converter.Held();
    std::vector<std::uint8_t> out(bound);
    const std::size_t made = converter.Convert(
        reinterpret_cast<const std::uint8_t*>(text.data()) + at, length, out.data());
    Check(made <= bound);
    converted.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
    at += length;
  }
  std::uint8_t last[2];
  const std::size_t bound = converter.Held();
  const std::size_t made = converter.Finish(last);
  Check(made <= bound);
  converted.append(last, last + made);
  Check(converted == Model(text));
  return 0;
}
