#include "console/streams.h"

#include <cstring>

#include "console/run_error.h"

namespace tarvomex {

OutputStream ConsoleOut;
InputStream ConsoleIn;
std::int32_t IoErrorCode = 0;
IoErrorOrigin IoErrorSource = IoErrorOrigin::Runtime;

void SetIoError(std::int32_t code, IoErrorOrigin origin) {
  IoErrorCode = code;
  IoErrorSource = origin;
}

namespace {

constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr int EndOfInput = -1;

bool OpenOutput() {
  if (ConsoleOut.IsOpen) return true;
  Platform& platform = CurrentPlatform();
  const OsHandle handle = platform.StandardHandle(StdStream::Output);
  if (handle == InvalidHandle) {
    SetIoError(OutputNotOpen, IoErrorOrigin::Runtime);
    return false;
  }
  // Whatever the system said of an unusable handle, the opening fails with
  // OutputNotOpen.
  const FileKind kind = platform.KindOf(handle);
  if (kind == FileKind::Unknown) {
    platform.Close(handle);
    SetIoError(OutputNotOpen, IoErrorOrigin::Runtime);
    return false;
  }
  ConsoleOut.Handle = handle;
  ConsoleOut.IsDevice = kind == FileKind::CharDevice;
  ConsoleOut.Pending = 0;
  ConsoleOut.IsOpen = true;
  return true;
}

// The one way output reaches the platform. The pending bytes are gone
// afterwards whether the write succeeded or not.
bool HandOver() {
  if (ConsoleOut.Pending == 0) return true;
  const std::int32_t error =
      CurrentPlatform().Write(ConsoleOut.Handle, ConsoleOut.Buffer, ConsoleOut.Pending);
  ConsoleOut.Pending = 0;
  if (error != 0) SetIoError(error, IoErrorOrigin::Platform);
  return error == 0;
}

constexpr bool IsLineControl(char byte) { return byte == LF || byte == CR || byte == EndOfInputMark; }

// Sixteen bytes compared at once: the compiler turns this vector type into
// the machine's SIMD compares, or into plain ones where it has none.
using ByteBlock = char __attribute__((vector_size(16)));

// The first of the `Wanted` bytes in [begin, end), or end, in one pass: each
// block is tested for all of them, and the block that holds one is searched
// byte by byte.
template <char... Wanted>
char* FindFirstOf(char* begin, char* end) {
  char* at = begin;
  for (; end - at >= static_cast<std::ptrdiff_t>(sizeof(ByteBlock)); at += sizeof(ByteBlock)) {
    ByteBlock block;
    std::memcpy(&block, at, sizeof block);
    const auto found = ((block == Wanted) | ...);
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
  }
  while (at != end && ((*at != Wanted) && ...)) ++at;
  return at;
}

// The bytes that stop a line: its end, a CR that may begin one, and 0x1A.
char* FindLineControl(char* begin, char* end) {
  return FindFirstOf<LF, CR, EndOfInputMark>(begin, end);
}

bool OpenInput() {
  if (ConsoleIn.IsOpen) return true;
  const OsHandle handle = CurrentPlatform().StandardHandle(StdStream::Input);
  if (handle == InvalidHandle) {
    SetIoError(InputNotOpen, IoErrorOrigin::Runtime);
    return false;
  }
  ConsoleIn.Handle = handle;
  ConsoleIn.ReadPos = 0;
  ConsoleIn.ReadEnd = 0;
  ConsoleIn.IsOpen = true;
  return true;
}

// The next byte of input, filling the buffer when it is used up, or
// EndOfInput. A 0x1A is left in place, so the end is seen again; a failed
// read places no mark, so the next call asks the platform again.
int NextByte() {
  if (ConsoleIn.ReadPos == ConsoleIn.ReadEnd) {
    ConsoleIn.ReadPos = 0;
    ConsoleIn.ReadEnd = 0;
    std::uint32_t count = 0;
    const std::int32_t error =
        CurrentPlatform().Read(ConsoleIn.Handle, ConsoleIn.Buffer, StreamBufferSize, count);
    if (error != 0) {
      SetIoError(error, IoErrorOrigin::Platform);
      return EndOfInput;
    }
    if (count == 0) {
      ConsoleIn.Buffer[0] = EndOfInputMark;
      count = 1;
    }
    ConsoleIn.ReadEnd = count;
  }
  const char byte = static_cast<char>(ConsoleIn.Buffer[ConsoleIn.ReadPos]);
  if (byte == EndOfInputMark) return EndOfInput;
  ++ConsoleIn.ReadPos;
  return static_cast<unsigned char>(byte);
}

// Takes the next fill once the buffered bytes are used up, for a scan from
// its first byte; false at the end of input or a failed read, as NextByte
// reports them.
bool Refill() {
  ConsoleIn.ReadPos = ConsoleIn.ReadEnd;
  if (NextByte() == EndOfInput) return false;
  // Put the first byte of the new fill back and scan it with the rest.
  --ConsoleIn.ReadPos;
  return true;
}

}  // namespace

void ResetStreams() {
  ConsoleOut.IsOpen = false;
  ConsoleOut.Pending = 0;
  ConsoleIn.IsOpen = false;
}

void WriteText(std::string_view text) {
  if (!OpenOutput()) return;
  for (;;) {
    const std::size_t free = StreamBufferSize - ConsoleOut.Pending;
    if (free > text.size()) {
      std::memcpy(ConsoleOut.Buffer + ConsoleOut.Pending, text.data(), text.size());
      ConsoleOut.Pending += static_cast<std::uint32_t>(text.size());
      return;
    }
    std::memcpy(ConsoleOut.Buffer + ConsoleOut.Pending, text.data(), free);
    ConsoleOut.Pending = StreamBufferSize;
    if (!HandOver()) return;
    text.remove_prefix(free);
  }
}

void WriteChar(char byte) {
  if (!OpenOutput()) return;
  if (ConsoleOut.Pending == StreamBufferSize && !HandOver()) return;
  ConsoleOut.Buffer[ConsoleOut.Pending++] = static_cast<std::uint8_t>(byte);
}

void EndLine() {
  WriteText("\r\n");
  FlushOut();
}

void FlushOut() {
  if (ConsoleOut.IsOpen && ConsoleOut.IsDevice) HandOver();
}

void DrainOut() {
  if (ConsoleOut.IsOpen) HandOver();
}

void ReadLineText(ByteString& line) {
  line.Clear();
  if (!OpenInput()) return;
  for (;;) {
    // Scan the buffered bytes directly, taking the ordinary ones whole.
    char* const buffer = reinterpret_cast<char*>(ConsoleIn.Buffer);
    char* const end = buffer + ConsoleIn.ReadEnd;
    char* const start = buffer + ConsoleIn.ReadPos;
    char* stop = FindLineControl(start, end);
    // A CR not followed by LF is dropped, the bytes after it moved down over
    // it, so that the fill's part of the line is appended at once. One at
    // the end of the buffer is dropped too, and the next fill decides
    // whether an LF ends the line.
    char* kept = stop;
    while (stop != end && *stop == CR && !(stop + 1 < end && stop[1] == LF))
      for (++stop; stop != end && !IsLineControl(*stop); ++stop) *kept++ = *stop;
    line.Append({start, static_cast<std::size_t>(kept - start)});
    if (stop != end) {
      const auto position = static_cast<std::uint32_t>(stop - buffer);
      // The line end (LF, or CR LF) stays for SkipLine; a 0x1A is consumed.
      ConsoleIn.ReadPos = *stop == EndOfInputMark ? position + 1 : position;
      return;
    }
    if (!Refill()) return;
  }
}

// CR LF ends at its LF like a bare LF; a lone CR is skipped like any byte.
// Each fill is scanned at once for the LF, or for a 0x1A, which stays so
// that the end is seen again.
void SkipLine() {
  if (!OpenInput()) return;
  for (;;) {
    char* const buffer = reinterpret_cast<char*>(ConsoleIn.Buffer);
    char* const end = buffer + ConsoleIn.ReadEnd;
    char* const stop = FindFirstOf<LF, EndOfInputMark>(buffer + ConsoleIn.ReadPos, end);
    if (stop != end) {
      ConsoleIn.ReadPos = static_cast<std::uint32_t>(stop - buffer) + (*stop == LF ? 1 : 0);
      return;
    }
    if (!Refill()) return;
  }
}

__attribute__((noinline)) void IoCheck() {
  // The return address names the check that found the error.
  if (IoErrorCode != 0)
    RaiseRunError(RunErrorKind::Io, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void CloseStreams() { DrainOut(); }

}  // namespace tarvomex
