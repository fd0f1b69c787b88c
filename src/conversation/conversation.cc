#include "conversation/conversation.h"

#include <cstdint>
#include <string_view>

#include "console/streams.h"
#include "conversation/messages.h"
#include "conversation/reply_draw.h"

namespace tarvomex {

namespace {

// The line most recently read, without its line end; it lives as long as the
// program.
ByteString UserLine;

constexpr int LastTurnIndex = 20;
constexpr std::uint32_t InsistentDraw = 2;

// Empty, or one to five spaces and nothing else.
bool IsBlank(std::string_view line) {
  return line.size() <= 5 && line.find_first_not_of(' ') == std::string_view::npos;
}

// The reply to a line that is not the threat. The tests run in this order,
// so a blank line or a draw of 2 on the last turn still wins over giving up.
std::string_view ChooseReply(std::string_view line, int TurnIndex, std::uint32_t ReplyDraw,
                             ByteString& insistEcho, ByteString& plainEcho) {
  if (IsBlank(line)) return BuyCall;
  if (ReplyDraw == InsistentDraw) {
    Compose(insistEcho, EchoOpening, line, InsistClosing);
    return insistEcho;
  }
  if (TurnIndex >= LastTurnIndex) return FedUpReply;
  Compose(plainEcho, EchoOpening, line, PlainClosing);
  return plainEcho;
}

}  // namespace

void RunConversation() {
  // Released on the way out, also when a failure unwinds through here.
  ByteString insistEcho;
  ByteString plainEcho;

  // Each banner line is a statement of its own, with its own check.
  WriteText(TitleLine);
  EndLine();
  IoCheck();
  WriteText(VersionLine);
  EndLine();
  IoCheck();
  EndLine();
  IoCheck();
  EndLine();
  IoCheck();
  EndLine();
  IoCheck();
  WriteText(BuyCall);
  EndLine();
  IoCheck();

  for (int TurnIndex = 0; TurnIndex <= LastTurnIndex; ++TurnIndex) {
    WriteChar(' ');
    EndLine();
    IoCheck();
    WriteText(PromptMark);
    FlushOut();
    IoCheck();
    ReadLineText(UserLine);
    SkipLine();
    IoCheck();
    WriteChar(' ');
    EndLine();
    IoCheck();

    // Drawn every turn, whether or not the reply uses it.
    ReseedFromClock();
    const std::uint32_t ReplyDraw = DrawBelow(4);

    if (UserLine.View() == TauntPhrase.View()) {
      WriteText(TruceReply);
      EndLine();
      IoCheck();
      break;
    }
    WriteText(ChooseReply(UserLine, TurnIndex, ReplyDraw, insistEcho, plainEcho));
    EndLine();
    IoCheck();
  }

  SkipLine();
  IoCheck();
}

}  // namespace tarvomex
