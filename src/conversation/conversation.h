// The dialogue: a banner, at most 21 turns of urging the user to buy an
// elephant, and a final wait for Enter.
#pragma once

#include "console/byte_string.h"

namespace tarvomex {

// The line most recently read, without its line end.
extern ByteString UserLine;

void RunConversation();

}  // namespace tarvomex
