// The real POSIX platform over a scripted table of system calls: faults,
// short transfers and the terminal's character set, beneath the real code.
#include "console/platform_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/streams.h"
#include "fake_platform.h"

namespace tarvomex::testing {
namespace {

// One answer of a scripted read or write: an errno value to fail with, or
// (for a read) the bytes, cut to the size asked, or (for a write) how many
// bytes it takes at most.
struct Step {
  static Step Fail(int error) { return {{}, error, 0}; }
  static Step Bytes(std::string bytes) { return {std::move(bytes), 0, 0}; }
  static Step Takes(std::size_t count) { return {{}, 0, count}; }

  std::string bytes;
  int error;
  std::size_t takes;
};

using SignalHandler = void (*)(int);

struct ScriptedSystem {
  // Reads of standard input in order; after the last, the end of input.
  std::deque<Step> reads;
  // Writes in order; after the last, every write takes all it is given.
  std::deque<Step> writes;
  std::deque<int> pollErrors;  // polls fail with these first
  // The descriptors that are terminals; the others are pipes.
  std::set<int> terminals{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  int fstatError = 0;
  std::map<std::string, std::string> environment;
  // What setlocale(LC_CTYPE, "") finds: null when the locale is unknown.
  const char* knownLocaleCodeset = nullptr;
  // Clock readings by clock; a clock without one fails with EINVAL.
  std::map<clockid_t, timespec> clocks;

  std::size_t localeQueries = 0;  // calls of getenv, setlocale and nl_langinfo
  std::vector<std::size_t> readSizes;
  std::map<int, std::string> written;  // by descriptor
  std::size_t polls = 0;
  std::vector<short> pollEvents;  // what each poll waited for
  std::vector<int> closed;
  std::map<int, SignalHandler> signalHandlers;
  std::vector<std::pair<int, int>> flushes;  // descriptor and queue
  std::vector<int> exits;
  std::size_t flushesAtExit = 0;
};

ScriptedSystem* scripted = nullptr;

ssize_t ScriptedRead(int descriptor, void* buffer, std::size_t size) {
  EXPECT_EQ(descriptor, STDIN_FILENO);
  scripted->readSizes.push_back(size);
  if (scripted->reads.empty()) return 0;
  Step& step = scripted->reads.front();
  if (step.error != 0) {
    errno = step.error;
    scripted->reads.pop_front();
    return -1;
  }
  const std::size_t count = std::min(size, step.bytes.size());
  std::memcpy(buffer, step.bytes.data(), count);
  step.bytes.erase(0, count);
  if (step.bytes.empty()) scripted->reads.pop_front();
  return static_cast<ssize_t>(count);
}

ssize_t ScriptedWrite(int descriptor, const void* bytes, std::size_t size) {
  std::size_t count = size;
  if (!scripted->writes.empty()) {
    const Step step = scripted->writes.front();
    scripted->writes.pop_front();
    if (step.error != 0) {
      errno = step.error;
      return -1;
    }
    count = std::min(size, step.takes);
  }
  scripted->written[descriptor].append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

int ScriptedPoll(pollfd* descriptors, nfds_t count, int timeout) {
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(timeout, -1) << "waits without a limit";
  scripted->pollEvents.push_back(descriptors[0].events);
  ++scripted->polls;
  if (scripted->pollErrors.empty()) return 1;
  errno = scripted->pollErrors.front();
  scripted->pollErrors.pop_front();
  return -1;
}

bool IsTerminal(int descriptor) { return scripted->terminals.contains(descriptor); }

int ScriptedIsatty(int descriptor) {
  if (IsTerminal(descriptor)) return 1;
  errno = ENOTTY;
  return 0;
}

int ScriptedFstat(int descriptor, struct stat* status) {
  if (scripted->fstatError != 0) {
    errno = scripted->fstatError;
    return -1;
  }
  *status = {};
  status->st_mode = IsTerminal(descriptor) ? S_IFCHR : S_IFIFO;
  return 0;
}

int ScriptedClose(int descriptor) {
  scripted->closed.push_back(descriptor);
  return 0;
}

char* ScriptedGetenv(const char* name) {
  ++scripted->localeQueries;
  const auto found = scripted->environment.find(name);
  return found == scripted->environment.end() ? nullptr : found->second.data();
}

char* ScriptedSetlocale(int category, const char* locale) {
  EXPECT_EQ(category, LC_CTYPE);
  EXPECT_STREQ(locale, "");
  ++scripted->localeQueries;
  if (scripted->knownLocaleCodeset == nullptr) return nullptr;
  // The name the C library gives a locale it knows: as the environment
  // spells it, or "C" where none is named.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const auto found = scripted->environment.find(variable);
    if (found != scripted->environment.end() && !found->second.empty())
      return found->second.data();
  }
  static char plain[] = "C";
  return plain;
}

char* ScriptedNlLanginfo(nl_item item) {
  EXPECT_EQ(item, CODESET);
  ++scripted->localeQueries;
  return const_cast<char*>(scripted->knownLocaleCodeset);
}

int ScriptedSigaction(int signal, const struct sigaction* action, struct sigaction*) {
  scripted->signalHandlers[signal] = action->sa_handler;
  return 0;
}

int ScriptedClockGettime(clockid_t clock, timespec* time) {
  const auto reading = scripted->clocks.find(clock);
  if (reading == scripted->clocks.end()) {
    errno = EINVAL;
    return -1;
  }
  *time = reading->second;
  return 0;
}

int ScriptedTcflush(int descriptor, int queue) {
  scripted->flushes.emplace_back(descriptor, queue);
  return 0;
}

void ScriptedExit(int status) {
  scripted->exits.push_back(status);
  scripted->flushesAtExit = scripted->flushes.size();
  throw ProcessExit{status};
}

// Each test runs a fresh PosixPlatform over the scripted calls.
class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted = &system_;
    SystemCalls = {.read = ScriptedRead,
                   .write = ScriptedWrite,
                   .poll = ScriptedPoll,
                   .isatty = ScriptedIsatty,
                   .fstat = ScriptedFstat,
                   .close = ScriptedClose,
                   .getenv = ScriptedGetenv,
                   .setlocale = ScriptedSetlocale,
                   .nl_langinfo = ScriptedNlLanginfo,
                   .sigaction = ScriptedSigaction,
                   .clock_gettime = ScriptedClockGettime,
                   .tcflush = ScriptedTcflush,
                   ._exit = ScriptedExit};
  }
  void TearDown() override {
    SystemCalls = RealSystemCalls();
    scripted = nullptr;
    UsePlatform(SystemPlatform());
  }

  // A terminal whose locale is a UTF-8 one the system knows.
  void OnUtf8Terminal() {
    system_.environment = {{"LANG", "C.UTF-8"}};
    system_.knownLocaleCodeset = "UTF-8";
    platform_.PrepareProcess();
  }

  // One read of standard input into a buffer with guard bytes after
  // `capacity`, which must stay untouched; the bytes, or "error N".
  std::string ReadOnce(std::uint32_t capacity = StreamBufferSize) {
    std::vector<std::uint8_t> buffer(capacity + 16, '#');
    std::uint32_t count = 0;
    const std::int32_t error = platform_.Read(STDIN_FILENO, buffer.data(), capacity, count);
    if (error != 0) return "error " + std::to_string(error);
    EXPECT_LE(count, capacity);
    for (std::size_t at = capacity; at < buffer.size(); ++at)
      EXPECT_EQ(buffer[at], '#') << "written beyond the capacity at " << at;
    return std::string(buffer.begin(), buffer.begin() + count);
  }

  // Everything read until the end of input, by reads of the stream's size.
  std::string ReadUntilTheEnd() {
    std::string all;
    for (std::string piece; !(piece = ReadOnce()).empty();) all += piece;
    return all;
  }

  std::int32_t Write(const std::string& bytes, int descriptor = STDOUT_FILENO) {
    return platform_.Write(descriptor, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size()));
  }

  std::string& Output() { return system_.written[STDOUT_FILENO]; }

  ScriptedSystem system_;
  PosixPlatform platform_;
};

// A fault at each call in turn: interruptions are retried, a descriptor
// that is not ready is waited for, anything else is returned at the call.
TEST_F(PosixPlatformTest, ReadRetriesInterruptionsAndWaitsUntilReady) {
  const struct {
    const char* what;
    std::vector<Step> before;
    std::vector<int> pollErrors;
    std::string result;
    std::size_t polls;
  } cases[] = {
      {"interrupted", {Step::Fail(EINTR), Step::Fail(EINTR)}, {}, "abc", 0},
      {"not ready", {Step::Fail(EAGAIN)}, {}, "abc", 1},
      {"would block, wait interrupted", {Step::Fail(EWOULDBLOCK)}, {EINTR, EINTR}, "abc", 3},
      {"interrupted, then not ready", {Step::Fail(EINTR), Step::Fail(EAGAIN), Step::Fail(EINTR)},
       {}, "abc", 1},
      {"failed", {Step::Fail(EIO)}, {}, "error 5", 0},
      {"interrupted, then failed", {Step::Fail(EINTR), Step::Fail(EBADF)}, {}, "error 9", 0},
      {"not ready, then the wait fails", {Step::Fail(EAGAIN)}, {ENOMEM}, "error 12", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    system_.terminals = {};
    system_.reads.assign(c.before.begin(), c.before.end());
    system_.reads.push_back(Step::Bytes("abc"));
    system_.pollErrors.assign(c.pollErrors.begin(), c.pollErrors.end());
    EXPECT_EQ(ReadOnce(), c.result);
    EXPECT_EQ(system_.polls, c.polls);
    EXPECT_EQ(system_.pollEvents, std::vector<short>(c.polls, POLLIN));
  }
}

TEST_F(PosixPlatformTest, WriteTakesEveryPartialSizeAndEveryFault) {
  std::string bytes;
  for (int index = 0; index < 300; ++index) bytes += static_cast<char>('a' + index % 26);
  for (std::size_t takes = 1; takes <= bytes.size(); ++takes) {
    system_ = {};
    for (std::size_t call = 0; call < bytes.size(); ++call) {
      system_.writes.push_back(Step::Takes(takes));
      if (call % 3 == 0) system_.writes.push_back(Step::Fail(call % 2 ? EINTR : EAGAIN));
    }
    ASSERT_EQ(Write(bytes), 0) << "taking " << takes;
    ASSERT_EQ(Output(), bytes) << "taking " << takes;
  }
  const struct {
    std::vector<Step> steps;
    std::vector<int> pollErrors;
    std::int32_t error;
    std::size_t written;
  } failures[] = {
      {{Step::Takes(10), Step::Fail(ENOSPC)}, {}, ENOSPC, 10},
      {{Step::Fail(EINTR), Step::Fail(EPIPE)}, {}, EPIPE, 0},
      {{Step::Takes(7), Step::Fail(EAGAIN)}, {EBADF}, EBADF, 7},
      // A write that takes nothing would be offered again for ever.
      {{Step::Takes(10), Step::Takes(0)}, {}, EIO, 10},
      {{Step::Fail(EINTR), Step::Takes(0)}, {}, EIO, 0},
  };
  for (const auto& c : failures) {
    system_ = {};
    system_.writes.assign(c.steps.begin(), c.steps.end());
    system_.pollErrors.assign(c.pollErrors.begin(), c.pollErrors.end());
    EXPECT_EQ(Write(bytes), c.error);
    EXPECT_EQ(Output().size(), c.written);
    EXPECT_EQ(system_.pollEvents, std::vector<short>(system_.polls, POLLOUT));
  }
}

// "Купи є" as each set has it; KOI8-R lacks є.
constexpr const char* Cp866Text = "\x8A\xE3\xAF\xA8 \xF3";
constexpr const char* Utf8Text = "Купи є";
constexpr const char* Koi8RText = "\xEB\xD5\xD0\xC9 ?";
constexpr const char* Koi8UText = "\xEB\xD5\xD0\xC9 \xA4";
constexpr const char* Windows1251Text = "\xCA\xF3\xEF\xE8 \xBA";
constexpr const char* Iso8859_5Text = "\xBA\xE3\xDF\xD8 \xF4";

// Reading the locale opens the system's locale files; a run over pipes and
// files has no use for it. Standard error alone does not count.
TEST_F(PosixPlatformTest, TheLocaleIsReadOnlyWhenInputOrOutputIsATerminal) {
  const struct {
    const char* what;
    std::set<int> terminals;
    bool readsLocale;
  } cases[] = {
      {"pipes and files", {}, false},
      {"only standard error on a terminal", {STDERR_FILENO}, false},
      {"input from a terminal", {STDIN_FILENO}, true},
      {"output to a terminal", {STDOUT_FILENO}, true},
  };
  for (const auto& c : cases) {
    system_ = {};
    system_.terminals = c.terminals;
    system_.environment = {{"LANG", "ru_RU.KOI8-R"}};
    system_.knownLocaleCodeset = "KOI8-R";
    platform_ = PosixPlatform();
    platform_.PrepareProcess();
    EXPECT_EQ(system_.localeQueries > 0, c.readsLocale) << c.what;
  }
}

// The terminal is written to and read from in the set that the locale, or
// its name, says; the same text typed in that set reads as code page 866.
TEST_F(PosixPlatformTest, TerminalSpeaksTheSetTheLocaleOrItsNameSays) {
  const struct {
    const char* what;
    std::map<std::string, std::string> environment;
    const char* knownLocaleCodeset;
    bool terminal;
    const char* spoken;
  } cases[] = {
      {"a known UTF-8 locale", {{"LANG", "C.UTF-8"}}, "UTF-8", true, Utf8Text},
      {"a known KOI8-R locale", {{"LANG", "ru_RU.KOI8-R"}}, "KOI8-R", true, Koi8RText},
      {"a known KOI8-U locale", {{"LC_CTYPE", "uk_UA.KOI8-U"}}, "KOI8-U", true, Koi8UText},
      {"a known windows-1251 locale", {{"LANG", "ru_RU.CP1251"}}, "CP1251", true, Windows1251Text},
      {"a known ISO-8859-5 locale", {{"LC_ALL", "ru_RU.ISO-8859-5"}}, "ISO-8859-5", true,
       Iso8859_5Text},
      {"a known code page 866 locale", {{"LANG", "ru_RU.IBM866"}}, "IBM866", true, Cp866Text},
      {"a known locale of another set", {{"LANG", "de_DE.ISO-8859-15"}}, "ISO-8859-15", true,
       Cp866Text},
      {"a known locale decides over its name", {{"LANG", "odd.UTF-8"}}, "ISO-8859-1", true,
       Cp866Text},
      {"a known locale's set decides over its name", {{"LANG", "ru_RU.KOI8-R"}}, "CP1251", true,
       Windows1251Text},
      {"a known locale that names ASCII", {{"LANG", "en_US.ANSI_X3.4-1968"}}, "ANSI_X3.4-1968",
       true, Cp866Text},
      {"no locale named: the C locale", {}, "ANSI_X3.4-1968", true, Utf8Text},
      {"LC_ALL=C", {{"LC_ALL", "C"}}, "ANSI_X3.4-1968", true, Utf8Text},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, "ANSI_X3.4-1968", true, Utf8Text},
      {"LC_ALL=C over a UTF-8 LANG", {{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}},
       "ANSI_X3.4-1968", true, Utf8Text},
      {"LC_ALL=C over a KOI8-R LANG", {{"LC_ALL", "C"}, {"LANG", "ru_RU.KOI8-R"}},
       "ANSI_X3.4-1968", true, Utf8Text},
      {"an unknown UTF-8 name", {{"LANG", "en_US.UTF-8"}}, nullptr, true, Utf8Text},
      {"an unknown bare UTF-8", {{"LC_CTYPE", "UTF-8"}}, nullptr, true, Utf8Text},
      {"an unknown name with a modifier", {{"LANG", "de_DE.UTF-8@euro"}}, nullptr, true, Utf8Text},
      {"an unknown KOI8-U name", {{"LANG", "ru_RU.KOI8-U"}}, nullptr, true, Koi8UText},
      {"an unknown windows-1251 name", {{"LANG", "be_BY.windows-1251"}}, nullptr, true,
       Windows1251Text},
      {"an unknown ISO-8859-5 name", {{"LC_CTYPE", "sr_RS.iso88595"}}, nullptr, true,
       Iso8859_5Text},
      {"an unknown name of another set", {{"LANG", "ru_RU.KOI8-RU"}}, nullptr, true, Cp866Text},
      {"LC_ALL first, an unknown IBM866", {{"LC_ALL", "ru_RU.IBM866"}, {"LANG", "en_US.UTF-8"}},
       nullptr, true, Cp866Text},
      {"an empty LC_ALL is passed over",
       {{"LC_ALL", ""}, {"LC_CTYPE", "xx_XX.KOI8-R"}, {"LANG", "C"}}, nullptr, true, Koi8RText},
      {"LC_CTYPE before LANG", {{"LC_CTYPE", "ru_RU.IBM866"}, {"LANG", "ru_RU.CP1251"}}, nullptr,
       true, Cp866Text},
      {"an unknown C before LANG", {{"LC_CTYPE", "C"}, {"LANG", "ru_RU.CP1251"}}, nullptr, true,
       Utf8Text},
      {"an unknown POSIX", {{"LANG", "POSIX"}}, nullptr, true, Utf8Text},
      {"nothing set and no locale data", {}, nullptr, true, Utf8Text},
      {"not a terminal", {{"LANG", "ru_RU.KOI8-R"}}, "KOI8-R", false, Cp866Text},
      {"not a terminal, the C locale", {}, "ANSI_X3.4-1968", false, Cp866Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    system_.environment = c.environment;
    system_.knownLocaleCodeset = c.knownLocaleCodeset;
    if (!c.terminal) system_.terminals = {};
    system_.reads = {Step::Bytes(c.spoken)};
    platform_ = PosixPlatform();
    platform_.PrepareProcess();
    ASSERT_EQ(Write(Cp866Text), 0);
    EXPECT_EQ(Output(), c.spoken);
    // What the set lacks was written, and so reads back, as '?'.
    const std::string typed(c.spoken);
    std::string read(Cp866Text);
    if (typed.back() == '?') read.back() = '?';
    EXPECT_EQ(ReadUntilTheEnd(), read);
  }
}

// Under a UTF-8 locale each standard stream is converted when it is a
// terminal itself, whatever the others are; standard error never is, since
// a report holds the module's path in the system's own bytes.
TEST_F(PosixPlatformTest, EachStreamIsConvertedOnlyWhereItIsATerminal) {
  const std::string typed = "Ку";
  const std::string held = "\x8A\xE3";
  const std::string modulePath = "/игры/слон";
  const struct {
    const char* what;
    std::set<int> terminals;
    bool input;
    bool output;
  } cases[] = {
      {"all three on the terminal", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, true, true},
      {"input from a pipe, output to the terminal", {STDOUT_FILENO, STDERR_FILENO}, false, true},
      {"input from the terminal, output to a file", {STDIN_FILENO, STDERR_FILENO}, true, false},
      {"only standard error on the terminal", {STDERR_FILENO}, false, false},
      {"no terminal", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    system_.terminals = c.terminals;
    system_.reads = {Step::Bytes(typed)};
    platform_ = PosixPlatform();
    OnUtf8Terminal();
    EXPECT_EQ(ReadUntilTheEnd(), c.input ? held : typed);
    ASSERT_EQ(Write(held), 0);
    EXPECT_EQ(Output(), c.output ? typed : held);
    ASSERT_EQ(Write(modulePath, STDERR_FILENO), 0);
    EXPECT_EQ(system_.written[STDERR_FILENO], modulePath);
  }
}

TEST_F(PosixPlatformTest, Utf8TerminalReadsACharacterSplitAtEveryByte) {
  const std::string line = "Щас ё й\xF0\x9F\x98\x80!\n";
  const std::string expected = "\x99\xA0\xE1 \xF1 \xA9?!\n";
  for (std::size_t split = 0; split <= line.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    system_ = {};
    system_.reads = {Step::Bytes(line.substr(0, split)), Step::Bytes(line.substr(split))};
    if (split == 0) system_.reads.pop_front();
    OnUtf8Terminal();
    EXPECT_EQ(ReadUntilTheEnd(), expected);
    platform_ = PosixPlatform();
  }
}

// Each piece of 128 bytes begins by breaking what the one before it kept:
// the read asks for less, so that what the kept input adds still fits.
TEST_F(PosixPlatformTest, Utf8TerminalLeavesRoomForWhatKeptInputAdds) {
  const struct {
    const char* what;
    std::string kept;
    std::string outcome;  // of the kept input when the next piece breaks it
  } cases[] = {
      {"a part of a character", "\xD0", "?"},
      {"a letter that takes a mark and part of a mark", "е\xCC", "\xA5?"},
      {"a letter that takes a mark", "и", "\xA8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    std::string expected;
    for (int piece = 0; piece < 128; ++piece) {
      system_.reads.push_back(Step::Bytes(c.kept));
      system_.reads.push_back(Step::Bytes(std::string(StreamBufferSize, 'A')));
      expected += c.outcome + std::string(StreamBufferSize, 'A');
    }
    OnUtf8Terminal();
    EXPECT_EQ(ReadUntilTheEnd(), expected);
    platform_ = PosixPlatform();
  }
}

// On a terminal the end of input is a moment: the read after it waits for
// more. The end that let kept input out must still reach the stream.
TEST_F(PosixPlatformTest, EndOfInputAfterKeptInputIsReportedByTheNextRead) {
  const struct {
    std::string input;
    std::string last;
  } cases[] = {{"ab\xD0", "?"}, {"abе", "\xA5"}, {"ab\xE2\x96", "?"}, {"abи\xCC", "\xA8?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    system_ = {};
    system_.reads = {Step::Bytes(c.input), Step::Bytes(""), Step::Bytes("typed later")};
    OnUtf8Terminal();
    EXPECT_EQ(ReadOnce(), "ab");
    EXPECT_EQ(ReadOnce(), c.last);
    EXPECT_EQ(ReadOnce(), "") << "the end of input follows";
    EXPECT_EQ(ReadOnce(), "typed later");
    platform_ = PosixPlatform();
  }
}

TEST_F(PosixPlatformTest, Utf8TerminalReturnsTheReadsFailure) {
  system_.reads = {Step::Bytes("\xD0"), Step::Fail(EIO)};
  OnUtf8Terminal();
  EXPECT_EQ(ReadOnce(), "error 5");
  system_.writes = {Step::Takes(3), Step::Fail(ENOSPC)};
  EXPECT_EQ(Write("\x8A\xE3"), ENOSPC);
  EXPECT_EQ(Output(), "К\xD1");
}

// The real streams over the real platform: output that cannot be queried
// does not open; a terminal takes each line as it ends, a pipe in blocks.
TEST_F(PosixPlatformTest, OutputOpensAsWhatTheSystemSaysItIs) {
  const struct {
    const char* what;
    int fstatError;
    std::set<int> terminals;
    std::int32_t error;
    std::string writtenAtTheLineEnd;
  } cases[] = {
      {"a failed query", EBADF, {STDOUT_FILENO}, OutputNotOpen, ""},
      {"a terminal", 0, {STDOUT_FILENO}, 0, "line\r\n"},
      {"a pipe", 0, {}, 0, ""},
  };
  UsePlatform(platform_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    system_.fstatError = c.fstatError;
    system_.terminals = c.terminals;
    ResetStreams();
    SetIoError(0, IoErrorOrigin::Runtime);
    WriteText("line");
    EndLine();
    EXPECT_EQ(IoErrorCode, c.error);
    EXPECT_EQ(Output(), c.writtenAtTheLineEnd);
    // Each use tries the opening again, closing what it could not use.
    EXPECT_EQ(system_.closed, std::vector<int>(c.error != 0 ? 2 : 0, STDOUT_FILENO));
  }
}

// Start-up changes the signals of the process it runs in: here, the
// scripted table's.
TEST_F(PosixPlatformTest, StartUpIgnoresTheSignalsThatWouldEndAFailedWrite) {
  platform_.PrepareProcess();
  EXPECT_EQ(system_.signalHandlers,
            (std::map<int, SignalHandler>{{SIGPIPE, SIG_IGN}, {SIGXFSZ, SIG_IGN}}));
}

TEST_F(PosixPlatformTest, ClocksAreReadFromTheirSystemClocks) {
  std::uint64_t count = 7;
  EXPECT_FALSE(platform_.ReadCounter(count)) << "no clock can be read";
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(platform_.TickCount(), 0u);
  // The same clock on a system whose monotonic clock counts from its start.
  system_.clocks[CLOCK_MONOTONIC] = {5, 123456789};
  system_.clocks[SinceStartClock] = {4295000, 999999999};
  ASSERT_TRUE(platform_.ReadCounter(count));
  const timespec counter = system_.clocks[CLOCK_MONOTONIC];
  EXPECT_EQ(count, static_cast<std::uint64_t>(counter.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(counter.tv_nsec));
  // 4295000999 ms since start, wrapped at 2^32.
  EXPECT_EQ(platform_.TickCount(), 4295000999u - 4294967296u);
}

TEST_F(PosixPlatformTest, CloseAndExitGoToTheSystem) {
  platform_.Close(STDOUT_FILENO);
  EXPECT_EQ(system_.closed, std::vector<int>{STDOUT_FILENO});
  EXPECT_THROW(platform_.Exit(3), ProcessExit);
  EXPECT_EQ(system_.exits, std::vector<int>{3});
}

// Whatever the status, what a terminal holds typed ahead is discarded before
// the process ends; input from anything else is left alone.
TEST_F(PosixPlatformTest, ExitDiscardsWhatATerminalHoldsTypedAhead) {
  for (const int status : {0, 1, 203}) {
    SCOPED_TRACE(status);
    system_ = {};
    system_.terminals = {STDIN_FILENO};
    platform_.PrepareProcess();
    EXPECT_THROW(platform_.Exit(status), ProcessExit);
    EXPECT_EQ(system_.flushes, (std::vector<std::pair<int, int>>{{STDIN_FILENO, TCIFLUSH}}));
    EXPECT_EQ(system_.flushesAtExit, 1u);
  }
  system_ = {};
  system_.terminals = {STDOUT_FILENO};
  platform_.PrepareProcess();
  EXPECT_THROW(platform_.Exit(0), ProcessExit);
  EXPECT_EQ(system_.flushes, (std::vector<std::pair<int, int>>{}));
}

// The real streams over the real platform: a line typed in UTF-8 in one-byte
// pieces, and one written back to the terminal.
TEST_F(PosixPlatformTest, StreamsReadAndWriteATerminalInUtf8) {
  const std::string typed = "Купи слона!\r\n";
  for (const char byte : typed) system_.reads.push_back(Step::Bytes(std::string(1, byte)));
  OnUtf8Terminal();
  UsePlatform(platform_);
  ResetStreams();
  SetIoError(0, IoErrorOrigin::Runtime);
  ByteString line;
  ReadLineText(line);
  SkipLine();
  EXPECT_EQ(line.View(), "\x8A\xE3\xAF\xA8 \xE1\xAB\xAE\xAD\xA0!");
  WriteText(line.View());
  EndLine();
  EXPECT_EQ(IoErrorCode, 0);
  EXPECT_EQ(Output(), "Купи слона!\r\n");
}

}  // namespace
}  // namespace tarvomex::testing
