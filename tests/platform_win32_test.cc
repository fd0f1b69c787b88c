// The real Win32 platform over scripted system calls: the answers a running
// Windows gives only now and then (a closed pipe, a full buffer, a failed
// write, a program in a folder of another language), on demand.
#include "console/platform_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "console/streams.h"

namespace tarvomex {
namespace {

// Thrown by the scripted ExitProcess, so a test sees the end of the process.
struct ProcessExit {
  UINT status;
};

struct FileRead {
  const char* bytes;
  DWORD error = 0;  // non-zero: the call fails with this code
};

// Answers for one write call: at most `takes` units, or a failure.
struct WriteAnswer {
  DWORD takes;
  DWORD error = 0;
};

const HANDLE InputHandle = reinterpret_cast<HANDLE>(0x10);
const HANDLE OutputHandle = reinterpret_cast<HANDLE>(0x14);
const HANDLE ErrorHandle = reinterpret_cast<HANDLE>(0x18);
constexpr std::uintptr_t OwnModule = 0x400000;

// What the scripted system answers, and what it was asked.
struct ScriptedSystem {
  DWORD lastError = 0;
  std::set<HANDLE> consoles;
  UINT inputCodePage = 866;
  UINT outputCodePage = 866;
  DWORD fileType = FILE_TYPE_PIPE;
  DWORD fileTypeError = 0;

  std::vector<FileRead> fileReads;  // in order; after the last, the end
  std::size_t nextFileRead = 0;
  std::u16string typed;  // what the console holds for ReadConsoleW
  DWORD consoleReadError = 0;
  std::vector<DWORD> consoleRequests;

  std::map<HANDLE, std::vector<WriteAnswer>> writeAnswers;  // in order; then all taken
  std::map<HANDLE, std::string> written;
  std::u16string writtenToConsole;
  std::vector<HANDLE> closed;

  bool counterWorks = true;
  DWORD regionState = MEM_COMMIT;
  std::string modulePath;         // of OwnModule
  bool terminatesCutPath = true;  // newer systems do; older ones leave it open
};

ScriptedSystem* scripted = nullptr;

BOOL Fail(DWORD error) {
  scripted->lastError = error;
  return FALSE;
}

HANDLE WINAPI ScriptedGetStdHandle(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE: return InputHandle;
    case STD_OUTPUT_HANDLE: return OutputHandle;
    case STD_ERROR_HANDLE: return ErrorHandle;
  }
  scripted->lastError = ERROR_INVALID_PARAMETER;
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI ScriptedGetConsoleMode(HANDLE console, DWORD* mode) {
  if (scripted->consoles.count(console) == 0) return Fail(ERROR_INVALID_HANDLE);
  *mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  return TRUE;
}

UINT WINAPI ScriptedGetConsoleCP() { return scripted->inputCodePage; }
UINT WINAPI ScriptedGetConsoleOutputCP() { return scripted->outputCodePage; }

DWORD WINAPI ScriptedGetFileType(HANDLE) {
  scripted->lastError = scripted->fileTypeError;
  return scripted->fileType;
}

BOOL WINAPI ScriptedReadFile(HANDLE, void* buffer, DWORD size, DWORD* read, OVERLAPPED*) {
  *read = 0;
  if (scripted->nextFileRead == scripted->fileReads.size()) return TRUE;
  const FileRead& next = scripted->fileReads[scripted->nextFileRead++];
  if (next.error != 0) return Fail(next.error);
  const std::size_t length = std::min<std::size_t>(size, std::strlen(next.bytes));
  std::memcpy(buffer, next.bytes, length);
  *read = static_cast<DWORD>(length);
  return TRUE;
}

// Hands over at most what was asked for, as a console does, but never more
// than the platform's buffer holds, so that a request too large fails the
// test instead of overrunning the stack.
BOOL WINAPI ScriptedReadConsoleW(HANDLE, void* units, DWORD count, DWORD* read, void*) {
  scripted->consoleRequests.push_back(count);
  *read = 0;
  if (scripted->consoleReadError != 0) return Fail(scripted->consoleReadError);
  const std::size_t length = std::min<std::size_t>({count, TerminalPiece, scripted->typed.size()});
  std::memcpy(units, scripted->typed.data(), length * sizeof(char16_t));
  scripted->typed.erase(0, length);
  *read = static_cast<DWORD>(length);
  return TRUE;
}

// Takes what the next answer for the handle allows, or all.
BOOL Taken(HANDLE handle, DWORD offered, DWORD* written) {
  *written = 0;
  auto& answers = scripted->writeAnswers[handle];
  DWORD takes = offered;
  if (!answers.empty()) {
    const WriteAnswer answer = answers.front();
    answers.erase(answers.begin());
    if (answer.error != 0) return Fail(answer.error);
    takes = std::min(offered, answer.takes);
  }
  *written = takes;
  return TRUE;
}

BOOL WINAPI ScriptedWriteFile(HANDLE file, const void* bytes, DWORD size, DWORD* written,
                              OVERLAPPED*) {
  if (!Taken(file, size, written)) return FALSE;
  scripted->written[file].append(static_cast<const char*>(bytes), *written);
  return TRUE;
}

BOOL WINAPI ScriptedWriteConsoleW(HANDLE console, const void* units, DWORD count, DWORD* written,
                                  void*) {
  if (!Taken(console, count, written)) return FALSE;
  scripted->writtenToConsole.append(static_cast<const char16_t*>(units), *written);
  return TRUE;
}

BOOL WINAPI ScriptedCloseHandle(HANDLE handle) {
  scripted->closed.push_back(handle);
  return TRUE;
}

DWORD WINAPI ScriptedGetLastError() { return scripted->lastError; }

BOOL WINAPI ScriptedQueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!scripted->counterWorks) return Fail(ERROR_NOT_SUPPORTED);
  count->QuadPart = 0x123456789;
  return TRUE;
}

DWORD WINAPI ScriptedGetTickCount() { return 4242; }

HMODULE WINAPI ScriptedGetModuleHandleA(const char* name) {
  return name == nullptr ? reinterpret_cast<HMODULE>(OwnModule) : nullptr;
}

// All code lies in one region of the own module.
SIZE_T WINAPI ScriptedVirtualQuery(const void*, MEMORY_BASIC_INFORMATION* region, SIZE_T size) {
  *region = {};
  region->AllocationBase = reinterpret_cast<void*>(OwnModule);
  region->State = scripted->regionState;
  return size;
}

// As the system: a path that does not fit is cut to the buffer's size, and
// the size is returned.
DWORD WINAPI ScriptedGetModuleFileNameA(HMODULE module, char* path, DWORD size) {
  if (reinterpret_cast<std::uintptr_t>(module) != OwnModule || scripted->modulePath.empty()) {
    scripted->lastError = ERROR_MOD_NOT_FOUND;
    return 0;
  }
  const std::string& whole = scripted->modulePath;
  if (whole.size() < size) {
    std::memcpy(path, whole.c_str(), whole.size() + 1);
    return static_cast<DWORD>(whole.size());
  }
  if (scripted->terminatesCutPath) {
    std::memcpy(path, whole.data(), size - 1);
    path[size - 1] = '\0';
  } else {
    std::memcpy(path, whole.data(), size);
  }
  scripted->lastError = ERROR_INSUFFICIENT_BUFFER;
  return size;
}

// windows-1251 to code page 866 for the Cyrillic letters; the rest stays.
BOOL WINAPI ScriptedCharToOemA(const char* text, char* converted) {
  for (;; ++text, ++converted) {
    const auto byte = static_cast<unsigned char>(*text);
    *converted = static_cast<char>(byte >= 0xC0 && byte <= 0xEF ? byte - 0x40
                                   : byte >= 0xF0               ? byte - 0x10
                                                                : byte);
    if (byte == 0) return TRUE;
  }
}

void WINAPI ScriptedExitProcess(UINT status) { throw ProcessExit{status}; }

// Filled by name, as the real table is: each field holds the scripted call
// of its own name.
#define SCRIPTED_CALL(call) .call = Scripted##call
Win32SystemCalls ScriptedCalls() {
  return {SCRIPTED_CALL(GetStdHandle),
          SCRIPTED_CALL(GetConsoleMode),
          SCRIPTED_CALL(GetConsoleCP),
          SCRIPTED_CALL(GetConsoleOutputCP),
          SCRIPTED_CALL(GetFileType),
          SCRIPTED_CALL(ReadFile),
          SCRIPTED_CALL(ReadConsoleW),
          SCRIPTED_CALL(WriteFile),
          SCRIPTED_CALL(WriteConsoleW),
          SCRIPTED_CALL(CloseHandle),
          SCRIPTED_CALL(GetLastError),
          SCRIPTED_CALL(QueryPerformanceCounter),
          SCRIPTED_CALL(GetTickCount),
          SCRIPTED_CALL(GetModuleHandleA),
          SCRIPTED_CALL(VirtualQuery),
          SCRIPTED_CALL(GetModuleFileNameA),
          SCRIPTED_CALL(CharToOemA),
          SCRIPTED_CALL(ExitProcess)};
}
#undef SCRIPTED_CALL

OsHandle Os(HANDLE handle) { return reinterpret_cast<OsHandle>(handle); }

class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted = &system_;
    Win32Calls = ScriptedCalls();
  }
  void TearDown() override {
    Win32Calls = RealWin32SystemCalls();
    scripted = nullptr;
  }

  // A fresh platform prepared over the script as it stands.
  Win32Platform& Prepared() {
    platform_ = Win32Platform();
    platform_.PrepareProcess();
    return platform_;
  }

  // Reads standard input until the end, `capacity` bytes at most a call.
  std::string ReadAll(Win32Platform& platform, std::uint32_t capacity) {
    std::string all;
    std::vector<std::uint8_t> buffer(capacity);
    for (;;) {
      std::uint32_t count = 0;
      EXPECT_EQ(platform.Read(Os(InputHandle), buffer.data(), capacity, count), 0);
      if (count == 0) return all;
      EXPECT_LE(count, capacity);
      all.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
  }

  ScriptedSystem system_;
  Win32Platform platform_;
};

TEST_F(Win32PlatformTest, StandardStreamsAreTheSystemsHandles) {
  Win32Platform& platform = Prepared();
  EXPECT_EQ(platform.StandardHandle(StdStream::Input), Os(InputHandle));
  EXPECT_EQ(platform.StandardHandle(StdStream::Output), Os(OutputHandle));
  EXPECT_EQ(platform.StandardHandle(StdStream::Error), Os(ErrorHandle));
  platform.Close(Os(OutputHandle));
  EXPECT_EQ(system_.closed, std::vector<HANDLE>{OutputHandle});
}

TEST_F(Win32PlatformTest, KindOfAHandle) {
  const struct {
    DWORD fileType;
    DWORD error;
    FileKind kind;
  } cases[] = {
      {FILE_TYPE_CHAR, 0, FileKind::CharDevice},
      {FILE_TYPE_DISK, 0, FileKind::Other},
      {FILE_TYPE_PIPE, 0, FileKind::Other},
      // A failed query, and a handle of no known kind, with no error.
      {FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE, FileKind::Unknown},
      {FILE_TYPE_UNKNOWN, 0, FileKind::Unknown},
  };
  Win32Platform& platform = Prepared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileType);
    system_.fileType = c.fileType;
    system_.fileTypeError = c.error;
    EXPECT_EQ(platform.KindOf(Os(OutputHandle)), c.kind);
  }
}

// A pipe whose writer has closed is the end of input; every other failure
// gives its own code.
TEST_F(Win32PlatformTest, FileReadsAndTheirFailures) {
  const struct {
    const char* what;
    FileRead read;
    std::int32_t code;
    std::string delivered;
  } cases[] = {
      {"bytes", {"abc"}, 0, "abc"},
      {"the end of a file", {""}, 0, ""},
      {"a broken pipe", {"", ERROR_BROKEN_PIPE}, 0, ""},
      {"access denied", {"", ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED, ""},
      {"an invalid handle", {"", ERROR_INVALID_HANDLE}, ERROR_INVALID_HANDLE, ""},
      {"a pipe being closed", {"", ERROR_NO_DATA}, ERROR_NO_DATA, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_.fileReads = {c.read};
    system_.nextFileRead = 0;
    Win32Platform& platform = Prepared();
    std::uint8_t buffer[128];
    std::uint32_t count = 99;
    EXPECT_EQ(platform.Read(Os(InputHandle), buffer, sizeof buffer, count), c.code);
    if (c.code == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), c.delivered);
    }
  }
}

// Whatever a write call takes, the rest is offered again; a call that takes
// nothing is a failure, and a failed call's code is the result.
TEST_F(Win32PlatformTest, WritesToAFileOrAConsole) {
  const struct {
    const char* what;
    std::vector<WriteAnswer> answers;
    std::int32_t code;
    std::size_t taken;  // of the 200 bytes offered
  } cases[] = {
      {"all at once", {}, 0, 200},
      {"in parts", {{3}, {150}, {1}}, 0, 200},
      {"nothing taken", {{0}}, ERROR_WRITE_FAULT, 0},
      {"nothing taken after a part", {{50}, {0}}, ERROR_WRITE_FAULT, 50},
      {"a pipe being closed", {{0, ERROR_NO_DATA}}, ERROR_NO_DATA, 0},
      {"a full disk after a part", {{120}, {0, ERROR_DISK_FULL}}, ERROR_DISK_FULL, 120},
  };
  std::string bytes;
  for (int index = 0; index < 200; ++index) bytes += static_cast<char>('A' + index % 23);
  std::u16string units(bytes.begin(), bytes.end());
  for (const bool console : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (console ? ", console" : ", file"));
      system_ = {};
      if (console) system_.consoles = {OutputHandle};
      system_.outputCodePage = 437;
      system_.writeAnswers[OutputHandle] = c.answers;
      Win32Platform& platform = Prepared();
      EXPECT_EQ(
          platform.Write(Os(OutputHandle), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::uint32_t>(bytes.size())),
          c.code);
      if (console)
        EXPECT_EQ(system_.writtenToConsole, units.substr(0, c.taken));
      else
        EXPECT_EQ(system_.written[OutputHandle], bytes.substr(0, c.taken));
    }
  }
}

// A console of code page 866 takes the bytes as they are; any other is
// spoken to in UTF-16, and only the standard handle that is such a console.
TEST_F(Win32PlatformTest, OnlyAConsoleOfAnotherCodePageIsSpokenToInUnicode) {
  const struct {
    bool inputIsConsole;
    UINT inputCodePage;
    bool outputIsConsole;
    UINT outputCodePage;
    bool readsUnicode;
    bool writesUnicode;
  } cases[] = {
      {true, 866, true, 866, false, false},       {true, 1251, true, 65001, true, true},
      {true, 866, true, 437, false, true},        {true, 1251, true, 866, true, false},
      {false, 65001, false, 65001, false, false},
  };
  const std::string zhe = "\xA6";  // ж in code page 866
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "input " << c.inputCodePage << (c.inputIsConsole ? "" : " pipe") << ", output "
                 << c.outputCodePage << (c.outputIsConsole ? "" : " pipe"));
    system_ = {};
    if (c.inputIsConsole) system_.consoles.insert(InputHandle);
    if (c.outputIsConsole) system_.consoles.insert(OutputHandle);
    system_.inputCodePage = c.inputCodePage;
    system_.outputCodePage = c.outputCodePage;
    system_.typed = u"ж\r\n";
    system_.fileReads = {{"\xA6\r\n"}};
    Win32Platform& platform = Prepared();
    for (const HANDLE handle : {OutputHandle, ErrorHandle})
      EXPECT_EQ(platform.Write(Os(handle), reinterpret_cast<const std::uint8_t*>(zhe.data()), 1),
                0);
    EXPECT_EQ(ReadAll(platform, 128), zhe + "\r\n");
    EXPECT_EQ(system_.written[OutputHandle], c.writesUnicode ? "" : zhe);
    EXPECT_EQ(system_.writtenToConsole, c.writesUnicode ? u"ж" : u"");
    EXPECT_EQ(system_.written[ErrorHandle], zhe) << "standard error is never converted";
    EXPECT_EQ(system_.consoleRequests.empty(), !c.readsUnicode);
  }
}

// A typed line longer than the platform's buffer arrives whole, a piece at a
// time, and no request asks for more characters than the buffer or the
// caller's room holds.
TEST_F(Win32PlatformTest, ALongTypedLineNeverOverrunsTheBuffer) {
  for (const std::uint32_t capacity : {128u, 129u, 5u}) {
    SCOPED_TRACE(capacity);
    system_ = {};
    system_.consoles = {InputHandle};
    system_.inputCodePage = 65001;
    system_.typed = std::u16string(300, u'ж') + u"\r\n";
    Win32Platform& platform = Prepared();
    EXPECT_EQ(ReadAll(platform, capacity), std::string(300, '\xA6') + "\r\n");
    ASSERT_FALSE(system_.consoleRequests.empty());
    for (const DWORD requested : system_.consoleRequests) {
      EXPECT_LE(requested, TerminalPiece);
      EXPECT_LE(requested, capacity);
    }
  }
}

TEST_F(Win32PlatformTest, AFailedConsoleReadGivesItsCode) {
  system_.consoles = {InputHandle};
  system_.inputCodePage = 437;
  system_.consoleReadError = ERROR_OPERATION_ABORTED;
  Win32Platform& platform = Prepared();
  std::uint8_t buffer[128];
  std::uint32_t count = 0;
  EXPECT_EQ(platform.Read(Os(InputHandle), buffer, sizeof buffer, count), ERROR_OPERATION_ABORTED);
}

// A path of 260 characters or more is cut to 260 and terminated inside the
// buffer, whether the system terminated what it cut or not.
TEST_F(Win32PlatformTest, AModulePathIsCutInsideItsBuffer) {
  const struct {
    std::size_t length;
    bool terminatesCutPath;
    std::size_t shown;
  } cases[] = {{0, true, 0},     {12, true, 12},    {259, true, 259}, {260, true, 260},
               {261, true, 260}, {261, false, 260}, {400, true, 260}, {400, false, 260}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.terminatesCutPath ? "" : ", unterminated"));
    system_ = {};
    system_.modulePath = "C:\\" + std::string(c.length < 3 ? 0 : c.length - 3, 'p');
    system_.modulePath.resize(c.length);
    system_.terminatesCutPath = c.terminatesCutPath;
    Win32Platform& platform = Prepared();
    char path[ModulePathBufferSize + 16];
    std::memset(path, '#', sizeof path);
    auto& buffer = *reinterpret_cast<char(*)[ModulePathBufferSize]>(path);
    EXPECT_EQ(platform.ModuleFileName(OwnModule, buffer), c.shown);
    EXPECT_EQ(std::strlen(path), c.shown);
    EXPECT_EQ(std::string(path, std::strlen(path)), system_.modulePath.substr(0, c.shown));
    for (std::size_t at = ModulePathBufferSize; at < sizeof path; ++at)
      EXPECT_EQ(path[at], '#') << "written beyond the buffer at " << at;
  }
}

TEST_F(Win32PlatformTest, ModulesAndClocks) {
  Win32Platform& platform = Prepared();
  EXPECT_EQ(platform.OwnModuleStart(), OwnModule);
  std::uintptr_t start = 0;
  EXPECT_TRUE(platform.ModuleStartOf(OwnModule + 0x1234, start));
  EXPECT_EQ(start, OwnModule);
  std::uint64_t count = 0;
  EXPECT_TRUE(platform.ReadCounter(count));
  EXPECT_EQ(count, 0x123456789u);
  EXPECT_EQ(platform.TickCount(), 4242u);

  // Memory that is only reserved or free holds no module's code, and a
  // counter that cannot be read gives no reading.
  for (const DWORD state : {DWORD{MEM_RESERVE}, DWORD{MEM_FREE}}) {
    system_.regionState = state;
    EXPECT_FALSE(platform.ModuleStartOf(OwnModule + 0x1234, start)) << state;
  }
  system_.counterWorks = false;
  EXPECT_FALSE(platform.ReadCounter(count));
}

// The status reaches the system unchanged: beside 0 and 1, the bare
// run-time errors (203 for memory exhausted at start) are exit statuses a
// user is told to look for.
TEST_F(Win32PlatformTest, ExitEndsTheProcessWithItsStatus) {
  Win32Platform& platform = Prepared();
  for (const UINT status : {0u, 1u, 203u, 217u}) {
    try {
      platform.Exit(static_cast<int>(status));
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, status);
    }
  }
}

// The whole program over the scripted system: its last output fails with a
// system error, and the report names the program as the console shows it.
class Win32FailureReport : public Win32PlatformTest {
 protected:
  void SetUp() override {
    Win32PlatformTest::SetUp();
    UsePlatform(platform_);
    ConsoleFlag = true;
    SetIoError(0, IoErrorOrigin::Runtime);
  }
  void TearDown() override {
    UsePlatform(SystemPlatform());
    Win32PlatformTest::TearDown();
  }

  UINT Run() {
    platform_ = Win32Platform();
    try {
      RunProgram([] {
        WriteText("Buy an elephant!");
        EndLine();
        IoCheck();
      });
    } catch (const ProcessExit& exit) {
      return exit.status;
    }
  }
};

TEST_F(Win32FailureReport, EachSystemErrorGivesItsCodesText) {
  const struct {
    DWORD error;
    const char* message;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "File not found"},
      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "File access denied"},
      // Semaphore errors that share their numbers with the runtime's own
      // codes keep their numbers.
      {ERROR_TOO_MANY_SEMAPHORES, "I/O error 100"},
      {ERROR_EXCL_SEM_ALREADY_OWNED, "I/O error 101"},
      {ERROR_SEM_USER_LIMIT, "I/O error 106"},
      {ERROR_BROKEN_PIPE, "I/O error 109"},
      {ERROR_NO_DATA, "I/O error 232"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    system_ = {};
    // The program's folder and name in the ANSI code page, windows-1251.
    system_.modulePath = "C:\\\xC8\xE3\xF0\xFB\\\xF1\xEB\xEE\xED.exe";  // C:\Игры\слон.exe
    system_.writeAnswers[OutputHandle] = {{0, c.error}};
    EXPECT_EQ(Run(), 1u);
    // слон in code page 866, as the console shows it.
    const std::regex report(
        "Exception EInOutError in module \xE1\xAB\xAE\xAD\\.exe at "
        "[0-9A-F]{8}\\.\r\n" +
        std::string(c.message) + "\\.\r\n\r\n");
    EXPECT_TRUE(std::regex_match(system_.written[ErrorHandle], report))
        << system_.written[ErrorHandle];
  }
}

}  // namespace
}  // namespace tarvomex
