// The dialogue: a banner, at most 21 turns of urging the user to buy an
// elephant, and a final wait for Enter.
#pragma once

namespace tarvomex {

void RunConversation();

}  // namespace tarvomex
