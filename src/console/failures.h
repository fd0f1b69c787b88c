// The failure kinds, their messages, and the two fixed-format texts that
// report a stop: FailureReport on standard error and RunErrorLine on
// standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/byte_string.h"
#include "console/platform.h"

namespace tarvomex {

class Exception {
 public:
  explicit Exception(std::string_view message) { message_.Append(message); }
  virtual ~Exception() = default;
  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;

  // The kind's name, as reports print it.
  virtual std::string_view ClassName() const = 0;
  std::string_view Message() const { return message_; }
  // Destroys an object made with MakeObject.
  void Release();

 private:
  ByteString message_;
};

class EInOutError final : public Exception {
 public:
  EInOutError(std::string_view message, std::int32_t errorCode)
      : Exception(message), code(errorCode) {}
  std::string_view ClassName() const override { return "EInOutError"; }
  const std::int32_t code;
};

class EHeapException : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfMemory final : public EHeapException {
 public:
  EOutOfMemory() : EHeapException("Out of memory") {}
  std::string_view ClassName() const override { return "EOutOfMemory"; }
};

struct IoMessage {
  std::int32_t code;
  std::string_view text;
};

// The codes with a text of their own: the four file conditions carry the
// platform's numbers, the rest are the runtime's own codes.
struct PlatformIoMessages {
  IoMessage rows[4];
};
PlatformIoMessages FileIoMessages(const FileErrorCodes& fileErrors);
// The streams set none of these (their codes, 104 and 105, have no text of
// their own); the rows stay as the report's table of the runtime's codes,
// for a code that a caller sets with SetIoError.
inline constexpr IoMessage RuntimeIoMessages[] = {
    {100, "Read beyond end of file"}, {101, "Disk full"}, {106, "Invalid numeric input"}};

// Takes the pending IoErrorCode, clears it, and makes the failure for it. A
// code gets a text only from the rows of its own origin: a system's error
// that shares a number with one of the runtime's codes keeps its number.
EInOutError* MakeIoFailure();

inline constexpr std::size_t FailureReportBufferSize = 1024;

// "Exception <class> in module <module> at <location>." CR LF
// "<message><ending>" CR LF, cut at 1023 bytes and zero-terminated.
struct FailureReport {
  char text[FailureReportBufferSize];
  std::size_t size;
};
void ComposeFailureReport(FailureReport& report, std::string_view className,
                          std::string_view moduleName, std::uintptr_t shownLocation,
                          std::string_view message);

// "Runtime error" with the status ending on column 17, then "at" and the
// location in at least 8 upper-case hex digits, plus the zero byte that
// belongs to the line.
struct RunErrorLine {
  char text[48];
  std::size_t size;
};
RunErrorLine ComposeRunErrorLine(int status, std::uintptr_t location);

}  // namespace tarvomex
