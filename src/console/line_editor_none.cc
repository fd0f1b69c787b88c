// A build without the editing library: input on a terminal stays cooked.
#include <cerrno>

#include "console/line_editor_posix.h"

namespace tarvomex {

bool LineEditor::Start(CharacterSet) { return false; }

std::int32_t LineEditor::ReadNextLine() { return ENOTTY; }

}  // namespace tarvomex
