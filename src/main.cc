/*
 * Sets ConsoleFlag first, then runs the whole conversation under RunProgram.
 */
#include "console/runtime.h"
#include "conversation/conversation.h"

int main() {
  tarvomex::ConsoleFlag = true;
  tarvomex::RunProgram(tarvomex::RunConversation);
}
