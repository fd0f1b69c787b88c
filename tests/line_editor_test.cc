// The line editor over scripted editing-library and system calls: when it
// starts, what it shows as the prompt, how it hands a line out, what it
// remembers, and the terminal's modes on each way out.
#include "console/line_editor_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "console/line_editor_libedit.h"
#include "console/platform_posix.h"

namespace tarvomex::testing {
namespace {

// What the editor is given to answer: each line read is a call of the
// library's line reader, which may read characters through the editor's
// own reader and meet signals.
struct Line {
  std::string text;  // what the library returns; empty: none
  int count;         // the count it gives
  // Called while the line is read, before it returns.
  void (*during)() = nullptr;
};

// Both the script and the record of one test: the scripted calls below take their answers from it
// and note in it what the editor did. The defaults describe a terminal on which the editor starts,
// so a test changes only what it is about.
struct ScriptedEditing {
  // The terminal the editor finds.
  std::map<std::string, std::string> environment{{"TERM", "tarvomex-ansi"}};
  int descriptionFound = 1;
  bool movesBack = true;
  const char* codeset = "UTF-8";
  // ScriptedFstat gives every other descriptor device 7, so input and output are one terminal
  // until a test changes this.
  dev_t outputDevice = 7;
  bool editorMade = true;

  std::deque<Line> lines;
  std::deque<std::string> typed;  // the editor's reader's bytes, a read each
  int readError = 0;              // once `typed` is used up; 0: the end

  // What the editor did.
  std::vector<std::string> prompts;    // the prompt of each line read
  std::vector<std::string> remembered; // each line the history was given
  std::vector<std::string> modesSet;   // "found" or "editing", each time
  // The latest handler installed for each signal, SIG_DFL included; tests call these directly
  // instead of sending signals.
  std::map<int, void (*)(int)> handlers;
  std::vector<int> raised;
  std::string written;
  int edits = 0;  // lines the library was asked for
  // True while ScriptedElGets runs a line's `during`; it decides which modes ScriptedTcgetattr
  // reports.
  bool inLine = false;

  // The callbacks the editor registers through el_set. ScriptedElGets calls the prompt itself,
  // while the character reader runs only when a line's `during` calls it.
  char* (*prompt)(EditLine*) = nullptr;
  el_rfunc_t readCharacter = nullptr;
};

// The library and system calls are plain function pointers with no room for a context, so they
// find the current script here. It must point to a live object whenever one of them runs.
ScriptedEditing* scripted = nullptr;

// Modes are told apart by their input speed, which no code changes.
constexpr speed_t ModesAsFound = B9600;
constexpr speed_t EditingModes = B38400;

// Made-up addresses that stand for the library's objects. The scripted calls compare them or
// ignore them, and must not dereference them.
EditLine* const Editor = reinterpret_cast<EditLine*>(0x1000);
History* const Remembered = reinterpret_cast<History*>(0x2000);

EditLine* ScriptedElInit(const char*, FILE*, FILE*, FILE*) {
  return scripted->editorMade ? Editor : nullptr;
}

// Only the two callbacks are taken from the argument list; for other operations the arguments stay
// unread, since their types depend on the operation.
int ScriptedElSet(EditLine*, int operation, ...) {
  va_list arguments;
  va_start(arguments, operation);
  if (operation == EL_PROMPT) scripted->prompt = va_arg(arguments, char* (*)(EditLine*));
  if (operation == EL_GETCFN) scripted->readCharacter = va_arg(arguments, el_rfunc_t);
  va_end(arguments);
  return 0;
}

// Plays one el_gets call: asks for the prompt, runs the line's `during` as if the user were
// typing, then returns the text. Each call uses up one entry of `lines`, so a test must queue one
// for every line it makes the editor read. Count and text are set separately, which lets a null
// result come with 0 or with -1.
const char* ScriptedElGets(EditLine* editor, int* count) {
  EXPECT_EQ(editor, Editor);
  ++scripted->edits;
  scripted->prompts.push_back(scripted->prompt(editor));
  static std::string returned;
  Line line = scripted->lines.front();
  scripted->lines.pop_front();
  scripted->inLine = true;
  if (line.during != nullptr) line.during();
  scripted->inLine = false;
  *count = line.count;
  // The result must outlive this call, as the library's own buffer does, so it is kept in a static
  // string until the next line.
  returned = line.text;
  return line.text.empty() ? nullptr : returned.c_str();
}

void ScriptedElResize(EditLine*) {}
void ScriptedElEnd(EditLine*) {}
History* ScriptedHistoryInit() { return Remembered; }

int ScriptedHistory(History* history, HistEvent*, int operation, ...) {
  EXPECT_EQ(history, Remembered);
  va_list arguments;
  va_start(arguments, operation);
  if (operation == H_ENTER) scripted->remembered.push_back(va_arg(arguments, const char*));
  va_end(arguments);
  return 0;
}

int ScriptedTgetent(char*, const char* name) {
  EXPECT_STREQ(name, scripted->environment["TERM"].c_str());
  return scripted->descriptionFound;
}

char* ScriptedTgetstr(const char* capability, char**) {
  static char left[] = "\b";
  return std::strcmp(capability, "le") == 0 && scripted->movesBack ? left : nullptr;
}

// Reports the editing modes inside a line and the found ones outside it, as if the library
// switched the terminal for the length of el_gets.
int ScriptedTcgetattr(int descriptor, termios* modes) {
  EXPECT_EQ(descriptor, STDIN_FILENO);
  *modes = {};
  cfsetispeed(modes, scripted->inLine ? EditingModes : ModesAsFound);
  return 0;
}

int ScriptedTcsetattr(int descriptor, int, const termios* modes) {
  EXPECT_EQ(descriptor, STDIN_FILENO);
  scripted->modesSet.push_back(cfgetispeed(modes) == ModesAsFound ? "found" : "editing");
  return 0;
}

// Blocks nothing and leaves the old set unwritten; signals here are direct calls of the handlers,
// so there is nothing to hold back.
int ScriptedSigprocmask(int, const sigset_t*, sigset_t*) { return 0; }

// Records the signal without delivering it, so a handler that raises its own signal returns and
// the test can look at what it did.
int ScriptedKill(pid_t process, int signal) {
  EXPECT_EQ(process, 4242);
  scripted->raised.push_back(signal);
  return 0;
}

pid_t ScriptedGetpid() { return 4242; }

int ScriptedFstat(int descriptor, struct stat* status) {
  *status = {};
  status->st_mode = S_IFCHR;
  status->st_rdev = descriptor == STDOUT_FILENO ? scripted->outputDevice : 7;
  return 0;
}

char* ScriptedGetenv(const char* name) {
  const auto found = scripted->environment.find(name);
  return found == scripted->environment.end() ? nullptr : found->second.data();
}

// A null locale is a query and gets a name; a request to change the locale fails. The name is a
// static array because the result is a non-const pointer.
char* ScriptedSetlocale(int, const char* locale) {
  static char name[] = "ru_RU.KOI8-R";
  return locale == nullptr ? name : nullptr;
}

char* ScriptedNlLanginfo(nl_item) { return const_cast<char*>(scripted->codeset); }

// The previous action comes back zeroed, which reads as the default one. A call with a null action
// only asks, and leaves the record alone.
int ScriptedSigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  if (previous != nullptr) *previous = {};
  if (action != nullptr) scripted->handlers[signal] = action->sa_handler;
  return 0;
}

// Input is reported ready at once, so the character reader goes straight on to read and no test
// waits.
int ScriptedPoll(pollfd*, nfds_t, int) { return 1; }

// Hands out one byte per call, so a string of two bytes in `typed` takes two reads. Once all are
// used up it returns 0 for the end, or -1 with errno set to readError.
ssize_t ScriptedRead(int descriptor, void* buffer, std::size_t size) {
  EXPECT_EQ(descriptor, STDIN_FILENO);
  EXPECT_EQ(size, 1u);
  if (scripted->typed.empty()) {
    errno = scripted->readError;
    return scripted->readError != 0 ? -1 : 0;
  }
  std::string& bytes = scripted->typed.front();
  std::memcpy(buffer, bytes.data(), 1);
  bytes.erase(0, 1);
  if (bytes.empty()) scripted->typed.pop_front();
  return 1;
}

std::int32_t RecordWritten(const std::uint8_t* bytes, std::size_t size) {
  scripted->written.append(reinterpret_cast<const char*>(bytes), size);
  return 0;
}

// Puts the scripted calls into the two global tables for the length of a test, and gives the tests
// short forms for starting, writing and reading.
class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted = &editing_;
    // Starts from the real calls, so any system call not replaced below still reaches the system.
    SystemCalls = RealSystemCalls();
    SystemCalls.fstat = ScriptedFstat;
    SystemCalls.getenv = ScriptedGetenv;
    SystemCalls.setlocale = ScriptedSetlocale;
    SystemCalls.nl_langinfo = ScriptedNlLanginfo;
    SystemCalls.sigaction = ScriptedSigaction;
    SystemCalls.poll = ScriptedPoll;
    SystemCalls.read = ScriptedRead;
    EditorCalls = {.el_init = ScriptedElInit,
                   .el_set = ScriptedElSet,
                   .el_gets = ScriptedElGets,
                   .el_resize = ScriptedElResize,
                   .el_end = ScriptedElEnd,
                   .history_init = ScriptedHistoryInit,
                   .history = ScriptedHistory,
                   .tgetent = ScriptedTgetent,
                   .tgetstr = ScriptedTgetstr,
                   .tcgetattr = ScriptedTcgetattr,
                   .tcsetattr = ScriptedTcsetattr,
                   .sigprocmask = ScriptedSigprocmask,
                   .kill = ScriptedKill,
                   .getpid = ScriptedGetpid};
  }
  void TearDown() override {
    // The tables are restored before `scripted` becomes null, so that no call through them can
    // reach a scripted function without a script.
    SystemCalls = RealSystemCalls();
    EditorCalls = RealLineEditorCalls();
    scripted = nullptr;
  }

  void Started() {
    ASSERT_TRUE(editor_.Start(CharacterSet::Utf8));
    // Start sets the modes once itself, as the first test shows; clearing that entry leaves only
    // what the lines add.
    editing_.modesSet.clear();
  }

  void Write(const std::string& bytes) {
    ASSERT_EQ(editor_.WriteBeforeLine(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size(), RecordWritten),
              0);
  }

  // One read of at most `capacity` bytes; the bytes, or "error N".
  std::string Read(std::uint32_t capacity = 128) {
    std::vector<std::uint8_t> buffer(capacity);
    std::uint32_t count = 0;
    // The end of input comes back as an empty string, which keeps it apart from a failure,
    // reported as "error N".
    if (const std::int32_t error = editor_.Read(buffer.data(), capacity, count))
      return "error " + std::to_string(error);
    return std::string(buffer.begin(), buffer.begin() + count);
  }

  ScriptedEditing editing_;
  LineEditor editor_;
};

TEST_F(LineEditorTest, StartsOnlyOnOneTerminalThatCanShowAnEditedLine) {
  const struct {
    const char* what;
    void (*arrange)(ScriptedEditing&);
    CharacterSet set;
  } cases[] = {
      {"no terminal named", [](ScriptedEditing& s) { s.environment.clear(); }, CharacterSet::Utf8},
      {"no description", [](ScriptedEditing& s) { s.descriptionFound = 0; }, CharacterSet::Utf8},
      {"no terminal database", [](ScriptedEditing& s) { s.descriptionFound = -1; },
       CharacterSet::Utf8},
      {"no cursor left", [](ScriptedEditing& s) { s.movesBack = false; }, CharacterSet::Utf8},
      {"output on another terminal", [](ScriptedEditing& s) { s.outputDevice = 8; },
       CharacterSet::Utf8},
      {"a UTF-8 terminal the locale cannot decode",
       [](ScriptedEditing& s) { s.codeset = "ANSI_X3.4-1968"; }, CharacterSet::Utf8},
      {"the library cannot start", [](ScriptedEditing& s) { s.editorMade = false; },
       CharacterSet::Utf8},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.what);
    // A new script and a new editor for each case, so the empty records checked below can only
    // come from this one refused start.
    ScriptedEditing editing;
    scripted = &editing;
    failing.arrange(editing);
    LineEditor editor;
    EXPECT_FALSE(editor.Start(failing.set));
    EXPECT_FALSE(editor.Active());
    // A refused start must leave no trace: no handler installed and no terminal modes set.
    EXPECT_TRUE(editing.handlers.empty());
    EXPECT_TRUE(editing.modesSet.empty());
  }
  // The last case's script is gone with its loop pass, so the pointer has to return to the
  // fixture's before the next start.
  scripted = &editing_;
  // The scripted codeset is still UTF-8 here, and a KOI8-R start is accepted all the same.
  EXPECT_TRUE(editor_.Start(CharacterSet::Koi8R));
  EXPECT_TRUE(editor_.Active());
  EXPECT_EQ(editing_.modesSet, std::vector<std::string>{"found"});
}

TEST_F(LineEditorTest, TheUnendedOutputIsTheNextLinesPromptAndIsWrittenOnce) {
  Started();
  editing_.lines = {{"a\n", 2}, {"b\n", 2}, {"c\n", 2}};
  // Everything up to the last line end is written at once; the "> " after it is held back for the
  // next line's prompt.
  Write("banner\r\n \r\n> ");
  EXPECT_EQ(editing_.written, "banner\r\n \r\n");
  EXPECT_EQ(Read(), "a\n");
  Write(" \r\nreply\r\n");
  Write(" \r\n");
  // The held part may arrive in pieces: ">" and " " join into the prompt "> ".
  Write(">");
  Write(" ");
  EXPECT_EQ(Read(), "b\n");
  // Nothing was written since the last read, so this line's prompt is empty instead of a repeated
  // "> ".
  EXPECT_EQ(Read(), "c\n");
  EXPECT_EQ(editing_.prompts, (std::vector<std::string>{"> ", "> ", ""}));
  // Neither "> " appears here, because the library shows the prompt and writing it as well would
  // show it twice.
  EXPECT_EQ(editing_.written, "banner\r\n \r\n \r\nreply\r\n \r\n");

  // Output that goes on without a read shows what was held first, and an
  // unended line longer than a prompt is written as it comes.
  editing_.written.clear();
  Write("> ");
  ASSERT_EQ(editor_.ReleaseHeld(RecordWritten), 0);
  // The first release empties what was held, so the second writes nothing and "> " is seen once.
  ASSERT_EQ(editor_.ReleaseHeld(RecordWritten), 0);
  // One byte more than a prompt can hold, so it must be written without waiting for a read or a
  // release.
  const std::string longLine(LineEditor::PromptCapacity + 1, 'x');
  Write(longLine);
  EXPECT_EQ(editing_.written, "> " + longLine);
}

TEST_F(LineEditorTest, ALineIsHandedOutInPiecesOfTheSizeAskedFor) {
  Started();
  // 301 bytes in all, handed out as 128, 3, 128 and 42. The last piece stops at the line's end
  // even though more was asked for, and the library is asked for a new line only when this one is
  // used up.
  const std::string line = std::string(300, 'x') + "\n";
  editing_.lines = {{line, 301}, {"y\n", 2}};
  EXPECT_EQ(Read(128), line.substr(0, 128));
  EXPECT_EQ(Read(3), line.substr(128, 3));
  EXPECT_EQ(Read(128), line.substr(131, 128));
  EXPECT_EQ(Read(128), line.substr(259));
  EXPECT_EQ(editing_.edits, 1);
  EXPECT_EQ(Read(128), "y\n");
  EXPECT_EQ(editing_.edits, 2);
}

TEST_F(LineEditorTest, EachLineSentIsRememberedOnceAndEmptyOnesNot) {
  Started();
  // Counts are in bytes: six Cyrillic letters of two bytes each and the line end make 13. The lone
  // line end and the missing line must both stay out of the history.
  editing_.lines = {{"первая\n", 13}, {"\n", 1}, {"вторая\n", 13}, {"", 0}};
  for (int line = 0; line < 4; ++line) Read();
  EXPECT_EQ(editing_.remembered, (std::vector<std::string>{"первая\n", "вторая\n"}));
}

TEST_F(LineEditorTest, TheEndOfInputIsMomentaryAndAFailedReadIsReported) {
  Started();
  // Three ways to get no line: the library reports 0; it reports -1 after the reader met the end
  // of input; it reports -1 after the reader failed with EIO. Only the last is an error, and the
  // line after it is read normally.
  editing_.lines = {{"", 0},
                    {"", -1, [] { scripted->readCharacter(Editor, nullptr); }},
                    {"", -1,
                     [] {
                       wchar_t typed;
                       scripted->readError = EIO;
                       EXPECT_EQ(scripted->readCharacter(Editor, &typed), -1);
                     }},
                    {"again\n", 6}};
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Read(), "error " + std::to_string(EIO));
  EXPECT_EQ(Read(), "again\n");
  // The terminal has its modes back after each line, read or not.
  EXPECT_EQ(editing_.modesSet, std::vector<std::string>(4, "found"));
}

TEST_F(LineEditorTest, TheReaderDecodesCharactersTypedInPieces) {
  Started();
  // This sets the process's real locale, not the scripted one, because decoding the typed bytes
  // needs a working UTF-8 locale.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale here";
  // D1 91 is one character, ё, split over two reads. FF cannot occur in UTF-8, so the second call
  // has to pass over it and return the z behind it.
  editing_.typed = {"\xD1", "\x91", "\xFF" "z"};
  editing_.lines = {{"x\n", 2, [] {
                       wchar_t typed = 0;
                       EXPECT_EQ(scripted->readCharacter(Editor, &typed), 1);
                       EXPECT_EQ(typed, L'ё');
                       EXPECT_EQ(scripted->readCharacter(Editor, &typed), 1);
                       EXPECT_EQ(typed, L'z') << "a byte the set lacks is dropped";
                     }}};
  Read();
  // The locale belongs to the whole process, so it goes back to "C" for the tests that follow.
  std::setlocale(LC_CTYPE, "C");
}

TEST_F(LineEditorTest, AnEndingSignalGivesTheModesBackInALineOnlyAndEndsByTheSignal) {
  Started();
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(signal);
    ASSERT_NE(editing_.handlers[signal], nullptr);
    editing_.modesSet.clear();
    editing_.raised.clear();
    // `during` is a plain function pointer, so its lambda cannot capture the loop variable; a
    // static needs no capture.
    static int raisedSignal;
    raisedSignal = signal;
    editing_.lines = {{"x\n", 2, [] { scripted->handlers[raisedSignal](raisedSignal); }}};
    Read();
    // One "found" comes from the handler, the other from the normal end of the line, which is
    // reached because the scripted kill returns.
    EXPECT_EQ(editing_.modesSet, (std::vector<std::string>{"found", "found"}));
    EXPECT_EQ(editing_.raised, std::vector<int>{signal});
    // The default action must be back in place, or the raised signal would meet the handler again
    // instead of ending the process.
    EXPECT_EQ(editing_.handlers[signal], SIG_DFL);
  }
  editing_.modesSet.clear();
  // The loop left SIG_DFL here, which cannot be called; starting again installs the editor's
  // handler anew.
  editing_.handlers[SIGTERM] = nullptr;
  Started();
  editing_.handlers[SIGTERM](SIGTERM);
  EXPECT_TRUE(editing_.modesSet.empty()) << "between lines the modes are as found";
}

TEST_F(LineEditorTest, AStopGivesTheModesBackAndTheContinuedLineIsRedrawn) {
  Started();
  // The only typed byte. The two redraw keys below therefore cannot come from the input; the
  // reader makes them up after a signal.
  editing_.typed = {"a"};
  editing_.lines = {{"x\n", 2, [] {
                       wchar_t typed = 0;
                       EXPECT_EQ(scripted->readCharacter(Editor, &typed), 1);
                       // The scripted kill returns at once, which plays the moment when the
                       // stopped process is continued.
                       scripted->handlers[SIGTSTP](SIGTSTP);
                       EXPECT_EQ(scripted->readCharacter(Editor, &typed), 1);
                       EXPECT_EQ(typed, L'\x12') << "the key that redraws the line";
                       scripted->handlers[SIGWINCH](SIGWINCH);
                       EXPECT_EQ(scripted->readCharacter(Editor, &typed), 1);
                       EXPECT_EQ(typed, L'\x12');
                     }}};
  Read();
  EXPECT_EQ(editing_.raised, std::vector<int>{SIGTSTP});
  // Given back for the stop, set for editing again on continuing, and given back at the line's
  // end. The change of window size adds no entry.
  EXPECT_EQ(editing_.modesSet, (std::vector<std::string>{"found", "editing", "found"}));
  EXPECT_NE(editing_.handlers[SIGTSTP], SIG_DFL) << "handled again once continued";
}

}  // namespace
}  // namespace tarvomex::testing
