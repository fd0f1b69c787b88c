/*
 * Holds back the unended tail of the output as the editor's prompt, and hands out a line read
 * whole in pieces across several reads.
 */
#include "console/line_editor_posix.h"

#include <cstring>

namespace tarvomex {

std::int32_t LineEditor::WriteBeforeLine(const std::uint8_t* bytes, std::size_t size,
                                         TerminalWriter write) {
  std::size_t lineEnd = size;
  while (lineEnd > 0 && bytes[lineEnd - 1] != '\n') --lineEnd;
  const std::size_t unended = size - lineEnd;
  if (lineEnd == 0 && held_ + unended <= PromptCapacity) {
    std::memcpy(prompt_ + held_, bytes, unended);
    held_ += unended;
    return 0;
  }
  // Held bytes come before the new ones, so they go first: with 200 held and 100 more unended, 300
  // exceeds 255, and the 200 are written before the 100 are held.
  if (const std::int32_t error = ReleaseHeld(write)) return error;
  if (unended > PromptCapacity) return write(bytes, size);
  if (lineEnd > 0)
    if (const std::int32_t error = write(bytes, lineEnd)) return error;
  std::memcpy(prompt_, bytes + lineEnd, unended);
  held_ = unended;
  return 0;
}

std::int32_t LineEditor::ReleaseHeld(TerminalWriter write) {
  if (held_ == 0) return 0;
  const std::size_t size = held_;
  // Emptied before the write, so a failed write does not offer the same bytes again.
  held_ = 0;
  return write(reinterpret_cast<const std::uint8_t*>(prompt_), size);
}

std::int32_t LineEditor::Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) {
  count = 0;
  // Still nothing left without an error is the end of input, returned as a count of 0.
  if (lineLeft_ == 0)
    if (const std::int32_t error = ReadNextLine(); error != 0 || lineLeft_ == 0) return error;
  const std::size_t piece = lineLeft_ < capacity ? lineLeft_ : capacity;
  std::memcpy(buffer, line_, piece);
  line_ += piece;
  lineLeft_ -= piece;
  count = static_cast<std::uint32_t>(piece);
  return 0;
}

}  // namespace tarvomex
