#include "console/runtime.h"
#include "conversation/conversation.h"

int main() {
  tarvomex::ConsoleFlag = 1;
  tarvomex::RunProgram(tarvomex::RunConversation);
}
