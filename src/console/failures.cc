/*
 * Turns a pending I/O code into an exception object and lays out the texts that report a stop.
 * Numbers pass through Digits and text through BoundedText into fixed buffers, so the two report
 * composers allocate nothing. MakeIoFailure does allocate its object, which Exception::Release
 * later destroys.
 */
#include "console/failures.h"

#include <cstring>

#include "console/memory.h"
#include "console/streams.h"

namespace tarvomex {

namespace {

// Appends to a fixed buffer, keeping room for the terminating zero and
// dropping whatever does not fit.
class BoundedText {
 public:
  BoundedText(char* buffer, std::size_t capacity) : buffer_(buffer), limit_(capacity - 1) {}

  void Append(std::string_view text) {
    // `size_` never passes `limit_`, so this cannot wrap; once the room is zero, later appends add
    // nothing.
    const std::size_t room = limit_ - size_;
    const std::size_t taken = text.size() < room ? text.size() : room;
    std::memcpy(buffer_ + size_, text.data(), taken);
    size_ += taken;
    buffer_[size_] = '\0';
  }

  std::size_t size() const { return size_; }

 private:
  char* buffer_;
  std::size_t limit_;
  std::size_t size_ = 0;
};

// The digits of `value` in `base`, padded on the left with `pad` to at least
// `minimumWidth` characters.
class Digits {
 public:
  // Writes backwards from the array's end, and the do loop gives zero its one digit. `base` may be
  // at most 16 and `minimumWidth` at most 32. Hex(0x4A2F) yields 00004A2F.
  Digits(std::uintmax_t value, unsigned base, std::size_t minimumWidth, char pad) {
    do {
      *--start_ = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value != 0);
    while (View().size() < minimumWidth) *--start_ = pad;
  }
  // `start_` points into this object's own array, so a copied pointer would still refer to the
  // source object.
  Digits(const Digits&) = delete;
  Digits& operator=(const Digits&) = delete;

  std::string_view View() const {
    return {start_, static_cast<std::size_t>(digits_ + sizeof digits_ - start_)};
  }

 private:
  char digits_[32];
  char* start_ = digits_ + sizeof digits_;
};

// Code addresses are shown with at least eight upper-case hex digits.
Digits Hex(std::uintptr_t value) { return Digits(value, 16, 8, '0'); }

}  // namespace

void Exception::Release() {
  // The virtual destructor must run first, while the object's block still exists, because it also
  // frees the message's block.
  this->~Exception();
  ReleaseBlock(this);
}

PlatformIoMessages FileIoMessages(const FileErrorCodes& fileErrors) {
  return {{{fileErrors.notFound, "File not found"},
           {fileErrors.invalidName, "Invalid filename"},
           {fileErrors.tooManyOpenFiles, "Too many open files"},
           {fileErrors.accessDenied, "File access denied"}}};
}

EInOutError* MakeIoFailure() {
  const std::int32_t code = IoErrorCode;
  const bool fromPlatform = IoErrorSource == IoErrorOrigin::Platform;
  SetIoError(0, IoErrorOrigin::Runtime);
  if (fromPlatform)
    for (const IoMessage& row : FileIoMessages(CurrentPlatform().FileErrors()).rows)
      if (row.code == code) return MakeObject<EInOutError>(row.text, code);
  // Code 101 from the runtime gives "Disk full"; from the platform it is tried only against the
  // four file rows and, unmatched, becomes "I/O error 101".
  if (!fromPlatform)
    for (const IoMessage& row : RuntimeIoMessages)
      if (row.code == code) return MakeObject<EInOutError>(row.text, code);

  // Widened so that the lowest code, -2147483648, can be negated without overflow.
  const std::int64_t wide = code;
  const Digits magnitude(static_cast<std::uintmax_t>(wide < 0 ? -wide : wide), 10, 1, ' ');
  char message[32];
  BoundedText text(message, sizeof message);
  text.Append(wide < 0 ? "I/O error -" : "I/O error ");
  text.Append(magnitude.View());
  return MakeObject<EInOutError>(std::string_view(message, text.size()), code);
}

void ComposeFailureReport(FailureReport& report, std::string_view className,
                          std::string_view moduleName, std::uintptr_t shownLocation,
                          std::string_view message) {
  // An empty message gets no period, leaving a bare CR LF as the second line.
  const bool needsPeriod = !message.empty() && message.back() != '.';
  const Digits location = Hex(shownLocation);
  BoundedText text(report.text, sizeof report.text);
  for (std::string_view part : {std::string_view("Exception "), className,
                                std::string_view(" in module "), moduleName,
                                std::string_view(" at "), location.View(),
                                std::string_view(".\r\n"), message,
                                std::string_view(needsPeriod ? "." : ""),
                                std::string_view("\r\n")})
    text.Append(part);
  report.size = text.size();
}

RunErrorLine ComposeRunErrorLine(int status, std::uintptr_t location) {
  RunErrorLine line;
  BoundedText text(line.text, sizeof line.text);
  // These 13 characters and a number padded to 4 reach column 17; a status of five or more digits
  // runs past it.
  text.Append("Runtime error");
  // Right-aligned so that the last digit stands on column 17.
  text.Append(Digits(static_cast<unsigned>(status), 10, 4, ' ').View());
  text.Append(" at ");
  text.Append(Hex(location).View());
  // Ten status digits and 16 hex digits make 43 characters, so the zero still fits in 48.
  line.size = text.size() + 1;  // the terminating zero is written with the line
  return line;
}

}  // namespace tarvomex
