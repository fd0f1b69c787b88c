// Editing of the line being typed on a POSIX terminal: the cursor keys, the
// usual control keys and the lines sent before, where standard input and
// output are one terminal that can move its cursor. Elsewhere, or in a build
// without an editing library (line_editor_none.cc), input stays as the
// terminal's own cooked mode gives it.
//
// A line is read whole and handed out in pieces of the size each read asks
// for. What the program writes after its last line end (the prompt) is held
// back and shown by the editor as the line's prompt, so that it reaches the
// terminal once and is redrawn with the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/character_sets.h"

namespace tarvomex {

// Writes all the bytes to the terminal, returning 0 or the errno of the
// failure.
using TerminalWriter = std::int32_t (*)(const std::uint8_t* bytes, std::size_t size);

class LineEditor {
 public:
  // Starts editing when standard input and output are one terminal that
  // TERM describes as able to move its cursor back, and the C library's
  // locale (set by the caller) decodes the terminal's `set`. False leaves
  // the terminal and the signals as they were.
  bool Start(CharacterSet set);
  bool Active() const { return editor_ != nullptr; }

  // Output to standard output while editing: up to its last line end now,
  // the rest held as the next line's prompt.
  std::int32_t WriteBeforeLine(const std::uint8_t* bytes, std::size_t size, TerminalWriter write);
  // Writes what is held, before output goes elsewhere or the program ends.
  std::int32_t ReleaseHeld(TerminalWriter write);

  // At most `capacity` bytes of the edited line in the terminal's own bytes,
  // its LF included; a count of 0 is an end of input typed on an empty line.
  std::int32_t Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count);

  // The longest prompt the editor shows; a longer unended line is written
  // as it comes.
  static constexpr std::size_t PromptCapacity = 255;

 private:
  // Reads the next line, showing `prompt_` before it.
  std::int32_t ReadNextLine();

  void* editor_ = nullptr;
  void* history_ = nullptr;
  char prompt_[PromptCapacity + 1] = {};
  std::size_t held_ = 0;  // bytes of prompt_ not yet shown
  const char* line_ = nullptr;
  std::size_t lineLeft_ = 0;
};

}  // namespace tarvomex
