// The dialogue's texts, as the code-page 866 bytes that are written and
// compared.
#pragma once

#include <string_view>

#include "console/code_page_866.h"

namespace tarvomex {

// Fixed texts held as compile-time constants, none with a line end, so the code that writes them
// adds it. RunConversation compares the user's line with TauntPhrase byte for byte.
inline constexpr auto TitleLine = Cp866(u8"\"Tarvomex\" (by Gulvaran)");
inline constexpr auto VersionLine = Cp866(u8"Version 1.0 - 2008, April 1");
inline constexpr auto BuyCall = Cp866(u8"Купи слона!");
inline constexpr std::string_view PromptMark = "> ";
inline constexpr auto TauntPhrase = Cp866(u8"Щас как дам по морде!");
inline constexpr auto TruceReply =
    Cp866(u8"Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.");
// An echo is EchoOpening, the user's line and one closing, which brings the second quote mark.
inline constexpr auto EchoOpening = Cp866(u8"Все говорят \"");
inline constexpr auto InsistClosing = Cp866(u8"\", а ты возьми и купи слона!");
inline constexpr auto PlainClosing = Cp866(u8"\", а ты купи слона!");
inline constexpr auto FedUpReply = Cp866(u8"Всё, мне надоело! Не хочешь покупать слона - не надо!");

}  // namespace tarvomex
