/*
 * Runs small program bodies over a fake platform and compares the exit status and the written
 * bytes with the failure reports and run-time error lines expected. A body handed to Run leaves a
 * code pending, through SetIoError or a scripted fill or write that fails, and IoCheck turns that
 * code into a stop. The other tests call the composing functions, RaiseRunError or the block
 * functions directly, and the last one ends a real process. The pending code, the console flag and
 * the report hook live outside the platform object, so they are shared state, and a platform's
 * script has to be in place before its run starts.
 */
#include "console/runtime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <ostream>
#include <regex>
#include <string>

#include "console/memory.h"
#include "console/streams.h"
#include "console/win32_file_errors.h"
#include "fake_platform.h"

namespace tarvomex::testing {
namespace {

// The composed report; standard error receives it followed by CR LF.
std::string Report(std::string_view heading, std::string_view message) {
  // Adds the period of the heading but none to the message, so callers pass a message line that
  // already has its own.
  return "Exception " + std::string(heading) + ".\r\n" + std::string(message) + "\r\n";
}

std::string ReportOnStandardError(std::string_view heading, std::string_view message) {
  return Report(heading, message) + "\r\n";
}

// The origin of a code selects its text: 106 reads "Invalid numeric input" from the runtime but
// "I/O error 106" from the system.
constexpr IoErrorOrigin FromSystem = IoErrorOrigin::Platform;
constexpr IoErrorOrigin FromRuntime = IoErrorOrigin::Runtime;

struct MessageCase {
  IoErrorOrigin origin;
  std::int32_t code;
  const char* message;
  bool windows = false;  // the file conditions under Windows's numbers
  // GoogleTest finds this friend through the argument's type and prints a failing case in words
  // instead of as raw bytes.
  friend void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << (c.origin == FromSystem ? "system" : "runtime") << " code " << c.code
         << (c.windows ? ", Windows's numbers" : "");
  }
};

class IoFailureMessages : public ::testing::TestWithParam<MessageCase> {};

// The code pending at a check gives the report's message line.
TEST_P(IoFailureMessages, ReportTheCodesText) {
  FakePlatform platform;
  // One module that starts at 0 and spans every address makes the heading name "all" wherever the
  // failing check was linked. Only the location stays unpredictable, so the test compares what
  // stands before and after it.
  platform.modules = {{0, {"all", std::numeric_limits<std::uintptr_t>::max()}}};
  if (GetParam().windows) platform.fileErrors = Win32FileErrors;
  // The body captures nothing and reaches the case through this static. It keeps its value from
  // one case to the next, hence the separate assignment before each run.
  static MessageCase pending;
  pending = GetParam();
  const ProgramRun stop = platform.Run([] {
    SetIoError(pending.code, pending.origin);
    IoCheck();
  });
  EXPECT_EQ(stop.status, 1);
  EXPECT_TRUE(stop.err.starts_with("Exception EInOutError in module all at ")) << stop.err;
  // The tail holds the heading's period and line end, the message with its period, and the empty
  // line that closes the report on standard error.
  EXPECT_TRUE(stop.err.ends_with(".\r\n" + std::string(GetParam().message) + ".\r\n\r\n")) << stop.err;
}

// The smallest 32-bit value is here because its magnitude, 2147483648, does not fit the signed
// type: digits made by simply negating the code would overflow. EACCES from the runtime must come
// out as plain 13, since file texts belong to system codes.
INSTANTIATE_TEST_SUITE_P(
    IoMessages, IoFailureMessages,
    ::testing::Values(
        MessageCase{FromSystem, ENOENT, "File not found"},
        MessageCase{FromSystem, ENAMETOOLONG, "Invalid filename"},
        MessageCase{FromSystem, EMFILE, "Too many open files"},
        MessageCase{FromSystem, EACCES, "File access denied"},
        MessageCase{FromRuntime, 100, "Read beyond end of file"},
        MessageCase{FromRuntime, 101, "Disk full"}, MessageCase{FromRuntime, 106, "Invalid numeric input"},
        MessageCase{FromRuntime, 105, "I/O error 105"}, MessageCase{FromRuntime, 104, "I/O error 104"},
        // A system number that equals a runtime code keeps its number.
        MessageCase{FromSystem, 100, "I/O error 100"}, MessageCase{FromSystem, 101, "I/O error 101"},
        MessageCase{FromSystem, 106, "I/O error 106"}, MessageCase{FromRuntime, EACCES, "I/O error 13"},
        // Windows's numbers: its semaphore errors 100, 101 and 106 keep
        // their numbers too, and no runtime code takes a file text.
        MessageCase{FromSystem, 5, "File access denied", true},
        MessageCase{FromSystem, 100, "I/O error 100", true},
        MessageCase{FromSystem, 106, "I/O error 106", true},
        MessageCase{FromRuntime, 5, "I/O error 5", true},
        MessageCase{FromRuntime, 106, "Invalid numeric input", true},
        MessageCase{FromSystem, 109, "I/O error 109"}, MessageCase{FromSystem, 1, "I/O error 1"},
        MessageCase{FromSystem, -7, "I/O error -7"},
        MessageCase{FromSystem, std::numeric_limits<std::int32_t>::min(), "I/O error -2147483648"}));

// A period is added only to a message that is not empty and does not already end in one. An empty
// message still leaves its empty line.
TEST(FailureReport, PeriodRule) {
  struct {
    const char* message;
    const char* line;
  } const cases[] = {{"Disk full", "Disk full."}, {"Done.", "Done."}, {"", ""}, {".", "."}};
  for (const auto& c : cases) {
    FailureReport report;
    ComposeFailureReport(report, "EInOutError", "tarvomex.exe", 0x1A2B, c.message);
    EXPECT_EQ(std::string(report.text, report.size),
              Report("EInOutError in module tarvomex.exe at 00001A2B", c.line));
    // The terminating zero lies just behind the text and is not counted in size.
    EXPECT_EQ(report.text[report.size], '\0');
  }
}

TEST(FailureReport, LocationTakesMoreDigitsOnlyWhenNeeded) {
  FailureReport report;
  // Eight digits are a minimum, not a width: ten significant digits are all shown, where 0x1A2B
  // above is padded to 00001A2B.
  ComposeFailureReport(report, "E", "m", 0x123456789A, "x");
  EXPECT_EQ(std::string(report.text, report.size), Report("E in module m at 123456789A", "x."));
}

TEST(FailureReport, IsCutAt1023Bytes) {
  const std::string module(2000, 'm');
  FailureReport report;
  ComposeFailureReport(report, "EInOutError", module, 0, "Disk full");
  // The heading's first 32 bytes leave room for 991 of the 2000 letters, so the location and the
  // message are lost. With the zero at index 1023 the buffer needs 1024 bytes.
  EXPECT_EQ(report.size, 1023u);
  EXPECT_EQ(report.text[1023], '\0');
  EXPECT_EQ(std::string(report.text, 32), "Exception EInOutError in module ");
}

// Raises the error at an address the test chooses. Going through IoCheck would report the return
// address of that check instead. The location is static so that a body without captures can use
// it.
struct Failing {
  static inline std::uintptr_t location = 0;
  static void Raise() { RaiseRunError(RunErrorKind::Io, location); }
};

class ReportLocation : public ::testing::Test {
 protected:
  // One platform serves several runs within a test, so the pending code and the recorded writes of
  // the run before are cleared first.
  ProgramRun ReportAt(std::uintptr_t location) {
    Failing::location = location;
    IoErrorCode = 0;
    platform.writes.clear();
    return platform.Run([] {
      // The raise carries only a kind and a location; the message comes from the code left pending
      // here.
      SetIoError(EACCES, FromSystem);
      Failing::Raise();
    });
  }
  FakePlatform platform;
};

TEST_F(ReportLocation, InsideAModuleIsShownFromItsStart) {
  platform.modules = {{0x400000, {"C:\\Games\\tarvomex.exe"}}, {0x7C800000, {"C:\\W\\kernel32.dll"}}};
  // 0x7C801234 less the module's start 0x7C800000 gives 1234, and the name is what follows the
  // last separator of the path.
  EXPECT_EQ(ReportAt(0x7C801234).err,
            ReportOnStandardError("EInOutError in module kernel32.dll at 00001234", "File access denied."));
}

// The location less 4096 whatever the own module's start, under its name.
TEST_F(ReportLocation, OutsideAnyModuleIsShownLess4096UnderTheOwnModulesName) {
  platform.modules = {{0x400000, {"C:\\Games\\tarvomex.exe"}}};
  // 0x90000000 less 0x1000 is 0x8FFFF000; the own module's start 0x400000 is not subtracted.
  EXPECT_EQ(ReportAt(0x90000000).err,
            ReportOnStandardError("EInOutError in module tarvomex.exe at 8FFFF000", "File access denied."));
  // A location below 4096 must not wrap round to a huge address: 0 is shown as 0.
  EXPECT_EQ(ReportAt(0).err,
            ReportOnStandardError("EInOutError in module tarvomex.exe at 00000000", "File access denied."));
}

TEST_F(ReportLocation, PathWithoutSeparatorIsTheName) {
  platform.separator = '/';
  platform.modules = {{0x400000, {"tarvomex"}}};
  EXPECT_EQ(ReportAt(0x400010).err,
            ReportOnStandardError("EInOutError in module tarvomex at 00000010", "File access denied."));
}

// The cut applies to the whole path, before the name is taken from it. A folder therefore costs
// the name its own length: "C:\" and 259 letters make 262 characters, of which 260 stay, 3 for the
// folder and 257 for the name.
TEST_F(ReportLocation, ModulePathIsCutAt260Characters) {
  for (const std::size_t length : {259u, 260u, 261u, 400u}) {
    const std::string name(length, 'n');
    platform.modules = {{0x400000, {name}}};
    const std::string shown = name.substr(0, 260);
    EXPECT_EQ(ReportAt(0x400010).err,
              ReportOnStandardError("EInOutError in module " + shown + " at 00000010", "File access denied."))
        << "path of " << length;
    platform.modules = {{0x400000, {"C:\\" + name}}};
    EXPECT_EQ(ReportAt(0x400010).err,
              ReportOnStandardError("EInOutError in module " + name.substr(0, 257) + " at 00000010",
                     "File access denied."))
        << "path of 3 + " << length;
  }
}

TEST(FailureStop, PendingOutputIsDrainedBeforeTheReport) {
  FakePlatform platform;
  // The first attempt to read input fails with EBADF, whose number 9 appears in the report.
  platform.fills = {Fill::Failure(EBADF)};
  const ProgramRun stop = platform.Run([] {
    WriteText("banner");
    EndLine();
    IoCheck();
    ByteString line;
    ReadLineText(line);
    SkipLine();
    IoCheck();
    WriteText("never");
  });
  EXPECT_EQ(stop.status, 1);
  // Exactly three writes: the pending line, the report, and the closing CR LF as a write of its
  // own. The count also proves that the text after the failed check was not written.
  ASSERT_EQ(platform.writes.size(), 3u);
  EXPECT_EQ(platform.writes[0].stream, StdStream::Output);
  EXPECT_EQ(platform.writes[0].bytes, "banner\r\n");
  EXPECT_TRUE(platform.writes[1].bytes.ends_with("I/O error 9.\r\n"));
  EXPECT_EQ(platform.writes[2].bytes, "\r\n");
}

TEST(FailureStop, FailedDrainIsReportedInsteadOfTheFirstFailure) {
  FakePlatform platform;
  platform.fills = {Fill::Failure(EBADF)};
  // Write number 1, the one carrying the pending line, fails with EPIPE, so code 32 takes the
  // place of the fill's 9.
  platform.failingWrites = {{1, EPIPE}};
  const ProgramRun stop = platform.Run([] {
    WriteText("pending");
    EndLine();
    IoCheck();
    ByteString line;
    ReadLineText(line);
    IoCheck();
  });
  EXPECT_EQ(stop.status, 1);
  // A single entry shows that the lost bytes are not offered a second time when the streams close.
  EXPECT_EQ(platform.WritesTo(StdStream::Output), std::vector<std::string>{"pending\r\n"});
  // Two writes make up one report, so the first failure is not reported beside the second.
  ASSERT_EQ(platform.WritesTo(StdStream::Error).size(), 2u);
  EXPECT_TRUE(stop.err.ends_with(".\r\nI/O error 32.\r\n\r\n")) << stop.err;
}

TEST(FailureStop, WithoutTheConsoleFlagNothingIsReportedOnTheConsole) {
  FakePlatform platform;
  ConsoleFlag = false;
  const ProgramRun stop = platform.Run([] {
    WriteText("pending");
    SetIoError(5, FromSystem);
    IoCheck();
  });
  // The status still tells of the failure when the report is suppressed.
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.out, "pending") << "closing the streams still hands over";
}

// One module spans every address, so each shown location is the return
// address of the check that failed.
TEST(FailureStop, TwoChecksGiveTwoLocations) {
  std::string reports[2];
  for (int which = 0; which < 2; ++which) {
    FakePlatform platform;
    platform.modules = {{0, {"all", std::numeric_limits<std::uintptr_t>::max()}}};
    static int failingCheck;
    failingCheck = which;
    reports[which] = platform.Run([] {
      // In run 0 the first check finds EACCES and stops there. In run 1 it finds 0 and passes, so
      // the second check stops. Both runs execute the same body, which makes the two addresses
      // comparable.
      SetIoError(failingCheck == 0 ? EACCES : 0, FromSystem);
      IoCheck();
      SetIoError(EACCES, FromSystem);
      IoCheck();
    }).err;
  }
  // The digit count is open upwards because a 64-bit address may need more than eight.
  const std::regex heading("Exception EInOutError in module all at ([0-9A-F]{8,})\\.\r\n"
                           "File access denied\\.\r\n\r\n");
  std::smatch first;
  std::smatch second;
  ASSERT_TRUE(std::regex_match(reports[0], first, heading)) << reports[0];
  ASSERT_TRUE(std::regex_match(reports[1], second, heading)) << reports[1];
  EXPECT_NE(first[1], second[1]);
}

// The last bytes of a successful run leave while a failure can still be
// reported: their loss is not a success.
TEST(NormalEnd, FailedLastHandOverIsReported) {
  FakePlatform platform;
  // The 128 letters leave as write 1; the six bytes of "rest" and its line end are write 2, which
  // fails. Status 1 and code 32 show that this loss is noticed.
  platform.failingWrites = {{2, EPIPE}};
  const ProgramRun stop = platform.Run([] {
    WriteText(std::string(128, 'a'));
    WriteText("rest");
    EndLine();
    IoCheck();
  });
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(platform.WritesTo(StdStream::Output),
            (std::vector<std::string>{std::string(128, 'a'), "rest\r\n"}));
  EXPECT_TRUE(stop.err.ends_with(".\r\nI/O error 32.\r\n\r\n")) << stop.err;
}

TEST(NormalEnd, HandsOverTheRestAndExitsWithZero) {
  FakePlatform platform;
  const ProgramRun stop = platform.Run([] {
    WriteText("rest");
    EndLine();
    IoCheck();
  });
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(platform.WritesTo(StdStream::Output), std::vector<std::string>{"rest\r\n"});
  EXPECT_EQ(stop.err, "");
}

// Memory that runs out while the library layer comes up (its out-of-memory
// object, or that object's message) stops with the bare run-time error.
TEST(StartUp, OutOfMemoryBeforeTheHooksStopsWith203) {
  // The value is the number of the allocation that fails: 1 for the object, 2 for its message.
  for (const int failing : {1, 2}) {
    SCOPED_TRACE("failing allocation " + std::to_string(failing));
    FakePlatform platform;
    platform.failingAllocation = failing;
    static bool ran;
    ran = false;
    const ProgramRun stop = platform.Run([] { ran = true; });
    EXPECT_EQ(stop.status, 203);
    EXPECT_FALSE(ran);
    // The 21 characters reach up to the location, which differs between builds and is left out of
    // the comparison. The line goes to standard output, unlike a failure report.
    EXPECT_EQ(stop.out.substr(0, 21), "Runtime error 203 at ");
    // The length 3 is needed because the text begins with a zero byte; without it the string would
    // be empty and match anything.
    EXPECT_TRUE(stop.out.ends_with(std::string("\0\r\n", 3)));
    EXPECT_EQ(stop.err, "");
  }
}

// The C library may free a block resized to 0 bytes and answer null, which
// would read as memory running out: a request of 0 is one of 1 byte.
TEST(Memory, AZeroByteRequestGetsABlock) {
  FakePlatform platform;
  void* block = ResizeBlock(nullptr, 0);
  ASSERT_NE(block, nullptr);
  // Growing to 16 bytes and then shrinking to 0 is the risky case. Each call may move the block,
  // so only the pointer returned last is valid.
  block = ResizeBlock(ResizeBlock(block, 16), 0);
  ASSERT_NE(block, nullptr);
  *static_cast<char*>(block) = 'x';
  ReleaseBlock(block);
  EXPECT_EQ(platform.failedAllocations, 0);
}

TEST(FailureStop, OutOfMemoryReportsThePreMadeFailure) {
  FakePlatform platform;
  platform.modules = {{0x400000, {"tarvomex"}}};
  const ProgramRun stop = platform.Run([] {
    ByteString huge;
    // Half of the address range is more than an allocator can supply, so the request fails without
    // exhausting the machine.
    huge.Reserve(std::numeric_limits<std::size_t>::max() / 2);
  });
  // With the hooks installed, running out of memory ends in a full report and status 1, not in the
  // bare error 203.
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err.rfind("Exception EOutOfMemory in module ", 0), 0u) << stop.err;
  EXPECT_TRUE(stop.err.ends_with(".\r\nOut of memory.\r\n\r\n")) << stop.err;
}

// The status is right-aligned in three columns, so 5 is preceded by two extra spaces, and the
// location has at least eight digits. The zero byte at the end counts towards size.
TEST(RunErrorLine, DigitPositions) {
  struct {
    int status;
    std::uintptr_t location;
    const char* line;
  } const cases[] = {{203, 0x401A2B, "Runtime error 203 at 00401A2B"},
                     {5, 0, "Runtime error   5 at 00000000"},
                     {217, 0xFFFFFFFF, "Runtime error 217 at FFFFFFFF"},
                     {0, 0x7F0012345678, "Runtime error   0 at 7F0012345678"}};
  for (const auto& c : cases) {
    const RunErrorLine line = ComposeRunErrorLine(c.status, c.location);
    EXPECT_EQ(std::string(line.text, line.size), std::string(c.line) + '\0');
  }
}

// Without the hooks a run-time error stops at once: pending output, then
// the line and its zero byte and CR LF on standard output, then the number
// as exit code.
TEST(RunErrorLine, WrittenWhenNoHookIsInstalled) {
  struct {
    RunErrorKind kind;
    std::int32_t code;
    int status;
    const char* line;  // with its zero byte
  } const cases[] = {{RunErrorKind::OutOfMemory, 0, 203, "Runtime error 203 at 00001234"},
                     {RunErrorKind::Io, 0x105, 5, "Runtime error   5 at 00001234"}};
  for (const auto& c : cases) {
    FakePlatform platform;
    WriteText("pending");
    IoErrorCode = c.code;
    try {
      RaiseRunError(c.kind, 0x1234);
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, c.status);
    }
    // The 30 characters are the 29 visible ones and the literal's own terminating zero, which the
    // real line contains too.
    EXPECT_EQ(platform.Written(StdStream::Output), "pending" + std::string(c.line, 30) + "\r\n");
    EXPECT_EQ(ErrorLocation, 0u);
  }
}

TEST(RunErrorLine, FailureWithoutReportHookStopsWith217) {
  FakePlatform platform;
  const ProgramRun stop = platform.Run([] {
    // The hook is removed inside the body because the start of the program has installed it by
    // then. The failure then ends as run-time error 217 on standard output.
    ReportHook = nullptr;
    SetIoError(5, FromSystem);
    IoCheck();
  });
  EXPECT_EQ(stop.status, 217);
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.out.substr(0, 21), "Runtime error 217 at ");
  EXPECT_EQ(stop.out.substr(stop.out.size() - 3), std::string("\0\r\n", 3));
}

// Bytes still pending when the stop begins are handed over by the base
// layer as it goes down, after the library layer, the last one up, has
// released its out-of-memory failure.
TEST(Layers, GoDownInReverseOrder) {
  FakePlatform platform;
  static FakePlatform* running;
  running = &platform;
  static int releasedBeforeTheStop;
  // Stays at -1 if no write happens, which makes the final comparison fail.
  int releasedAtTheClose = -1;
  // Notes how many blocks had been released at the moment of the write. A count above the one
  // taken just before StopProgram means that the release came between the two.
  platform.onWrite = [&] { releasedAtTheClose = platform.releases; };
  const ProgramRun stop = platform.Run([] {
    WriteText("left for the close");
    releasedBeforeTheStop = running->releases;
    StopProgram(0);
  });
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "left for the close");
  EXPECT_GT(releasedAtTheClose, releasedBeforeTheStop)
      << "the library layer goes down before the streams close";
}

// On the real platform the stop ends the process with the report and code 1.
// (A sanitizer may warn about the failed request before the report.)
TEST(FailureStopDeathTest, EndsTheRealProcess) {
  // The statement runs in a child process, so setting the flag there leaves this process alone.
  // The pattern is anchored at its end only, and it contains the test program's file name, which
  // must change with it.
  EXPECT_EXIT(
      {
        ConsoleFlag = true;
        RunProgram([] {
          ByteString huge;
          huge.Reserve(std::numeric_limits<std::size_t>::max() / 2);
        });
      },
      ::testing::ExitedWithCode(1),
      "Exception EOutOfMemory in module tarvomex_tests at [0-9A-F]+\\.\r\nOut of memory\\.\r\n\r\n$");
}

}  // namespace
}  // namespace tarvomex::testing
