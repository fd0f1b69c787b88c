// The buffered console streams: ConsoleOut over standard output, ConsoleIn
// over standard input. Operations never fail outright: a failure leaves its
// code in IoErrorCode, and the caller's IoCheck after each statement stops
// the program.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/byte_string.h"
#include "console/platform.h"

namespace tarvomex {

inline constexpr std::uint32_t StreamBufferSize = 128;
static_assert(StreamBufferSize >= MinimumReadCapacity);
inline constexpr std::int32_t InputNotOpen = 104;
inline constexpr std::int32_t OutputNotOpen = 105;
// Ctrl+Z in the data, and the byte placed in ConsoleIn's buffer when the
// platform reports the end of input.
inline constexpr char EndOfInputMark = 0x1A;

struct OutputStream {
  OsHandle Handle;
  bool IsOpen;
  // Line ends and flushes hand bytes over at once only on a character device.
  bool IsDevice;
  std::uint32_t Pending;
  std::uint8_t Buffer[StreamBufferSize];
};

struct InputStream {
  OsHandle Handle;
  bool IsOpen;
  std::uint32_t ReadEnd;
  std::uint32_t ReadPos;
  std::uint8_t Buffer[StreamBufferSize];
};

extern OutputStream ConsoleOut;
extern InputStream ConsoleIn;

// Where a pending code came from. On some platforms the system's error
// numbers take the same values as the runtime's own codes.
enum class IoErrorOrigin { Runtime, Platform };

// The pending I/O error code, 0 when none is pending, and where it came
// from. Like the streams, they belong to the one thread that uses them.
extern std::int32_t IoErrorCode;
extern IoErrorOrigin IoErrorSource;
// Sets the pending code, overwriting any code already pending.
void SetIoError(std::int32_t code, IoErrorOrigin origin);

// Marks both streams as not open; they open on first use.
void ResetStreams();

void WriteText(std::string_view text);
void WriteChar(char byte);
// CR LF, then FlushOut.
void EndLine();
// Hands pending output over, on a character device only.
void FlushOut();
// Hands pending output over whatever the kind of output.
void DrainOut();

// Replaces `line` with the bytes up to the next line end or the end of
// input; the line end stays unread.
void ReadLineText(ByteString& line);
// Consumes the rest of the current line and its line end.
void SkipLine();

// Stops the program if a code is pending.
void IoCheck();
// End of run: hands pending output over.
void CloseStreams();

}  // namespace tarvomex
