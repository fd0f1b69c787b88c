// The line editor over the editing library, which keeps the line, its keys
// and the lines sent before, and draws them from the terminal's description.
// Its signal handling is left off: the handlers here give the terminal its
// modes back and end or stop only this process, then let it go on.
#include <locale.h>
#include <poll.h>
#include <stdlib.h>
#include <termcap.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include "console/line_editor_libedit.h"
#include "console/line_editor_posix.h"
#include "console/locale_name.h"
#include "console/platform_posix.h"

namespace tarvomex {

LineEditorCalls RealLineEditorCalls() {
  return {TARVOMEX_SYSTEM_CALL(el_init),
          TARVOMEX_SYSTEM_CALL(el_set),
          TARVOMEX_SYSTEM_CALL(el_gets),
          TARVOMEX_SYSTEM_CALL(el_resize),
          TARVOMEX_SYSTEM_CALL(el_end),
          TARVOMEX_SYSTEM_CALL(history_init),
          TARVOMEX_SYSTEM_CALL(history),
          TARVOMEX_SYSTEM_CALL(tgetent),
          TARVOMEX_SYSTEM_CALL(tgetstr),
          TARVOMEX_SYSTEM_CALL(tcgetattr),
          TARVOMEX_SYSTEM_CALL(tcsetattr),
          TARVOMEX_SYSTEM_CALL(sigprocmask),
          TARVOMEX_SYSTEM_CALL(kill),
          TARVOMEX_SYSTEM_CALL(getpid)};
}

LineEditorCalls EditorCalls = RealLineEditorCalls();

namespace {

// The terminal's modes when editing started, which it has between lines and
// gets back on every way out.
termios modesAsFound;
// The modes the library reads a line in, taken once it has set them.
termios editingModes;
volatile sig_atomic_t inLine = 0;
volatile sig_atomic_t editingModesKnown = 0;
volatile sig_atomic_t redrawWanted = 0;
volatile sig_atomic_t resized = 0;

// How the last line's reading ended when the library gives no line.
std::int32_t readError = 0;
bool inputEnded = false;

const char* shownPrompt = "";

// The key the library redraws the prompt and the line on.
constexpr wchar_t RedrawKey = L'\x12';

// Signals that end the process, the crashes among them: the terminal gets
// its modes back first.
constexpr int EndingSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGILL, SIGTRAP,
                                 SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

void GiveModesBack() {
  if (inLine) EditorCalls.tcsetattr(STDIN_FILENO, TCSANOW, &modesAsFound);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  SystemCalls.sigaction(signal, &action, nullptr);
}

// Takes `signal` again as if no handler were there: the process ends, or
// stops until it is continued.
void TakeAsByDefault(int signal) {
  Handle(signal, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  EditorCalls.sigprocmask(SIG_UNBLOCK, &just, nullptr);
  EditorCalls.kill(EditorCalls.getpid(), signal);
}

// A crash returns to the faulting instruction, which faults again unhandled.
void OnEndingSignal(int signal) {
  GiveModesBack();
  TakeAsByDefault(signal);
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  GiveModesBack();
  TakeAsByDefault(signal);
  // Continued: the line is being edited again, and drawn anew.
  Handle(signal, OnStopSignal);
  if (inLine && editingModesKnown) {
    EditorCalls.tcsetattr(STDIN_FILENO, TCSANOW, &editingModes);
    redrawWanted = 1;
  }
  errno = savedErrno;
}

void OnResize(int) { resized = 1; }

// Signals someone set aside (nohup, a shell's background job) stay so.
bool Ignored(int signal) {
  struct sigaction current {};
  return SystemCalls.sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void HandleSignals() {
  for (const int signal : EndingSignals)
    if (!Ignored(signal)) Handle(signal, OnEndingSignal);
  if (!Ignored(SIGTSTP)) Handle(SIGTSTP, OnStopSignal);
  Handle(SIGWINCH, OnResize);
}

bool OneTerminal() {
  struct stat input;
  struct stat output;
  return SystemCalls.fstat(STDIN_FILENO, &input) == 0 &&
         SystemCalls.fstat(STDOUT_FILENO, &output) == 0 && S_ISCHR(input.st_mode) &&
         S_ISCHR(output.st_mode) && input.st_rdev == output.st_rdev;
}

// A terminal that cannot move its cursor left cannot show a line edited in
// place: a dumb one, a printing one, or one the system has no description
// of.
bool CanMoveBack(const char* terminal) {
  char entry[2048];
  if (EditorCalls.tgetent(entry, terminal) != 1) return false;
  char strings[256];
  char* free = strings;
  return EditorCalls.tgetstr("le", &free) != nullptr;
}

// The library decodes and encodes what is typed by the C library's locale,
// which must speak the terminal's set: UTF-8 (where the locale says nothing
// of its set, the C library's own UTF-8 one serves), or any single-byte set
// of a locale the system knows.
bool LocaleDecodes(CharacterSet set) {
  const auto speaksUtf8 = [] {
    return CharacterSetNamed(SystemCalls.nl_langinfo(CODESET)) == CharacterSet::Utf8;
  };
  if (set == CharacterSet::Utf8)
    return speaksUtf8() || (SystemCalls.setlocale(LC_CTYPE, "C.UTF-8") != nullptr && speaksUtf8());
  const std::string_view locale = SystemCalls.setlocale(LC_CTYPE, nullptr);
  return locale != "C" && locale != "POSIX" && MB_CUR_MAX == 1;
}

char* ShownPrompt(::EditLine*) { return const_cast<char*>(shownPrompt); }

int Failed(int error) {
  readError = error;
  return -1;
}

// The library's character reader: one character from the terminal, decoded
// by the locale as the library does (a byte sequence the locale rejects is
// dropped). A resize or a continue after a stop is answered by the key that
// redraws the line.
int ReadTypedCharacter(::EditLine* editor, wchar_t* character) {
  if (!editingModesKnown)
    editingModesKnown = EditorCalls.tcgetattr(STDIN_FILENO, &editingModes) == 0;
  char bytes[MB_LEN_MAX];
  std::size_t taken = 0;
  for (;;) {
    if (resized) {
      resized = 0;
      EditorCalls.el_resize(editor);
      redrawWanted = 1;
    }
    if (redrawWanted) {
      redrawWanted = 0;
      *character = RedrawKey;
      return 1;
    }
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (SystemCalls.poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    char byte;
    const ssize_t got = SystemCalls.read(STDIN_FILENO, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Failed(errno);
    }
    if (got == 0) {
      inputEnded = true;
      return 0;
    }
    bytes[taken++] = byte;
    std::mbstate_t state{};
    const std::size_t made = std::mbrtowc(character, bytes, taken, &state);
    if (made == static_cast<std::size_t>(-2) && taken < MB_LEN_MAX) continue;
    if (made == static_cast<std::size_t>(-1) || made == static_cast<std::size_t>(-2)) {
      taken = 0;
      continue;
    }
    return 1;
  }
}

}  // namespace

bool LineEditor::Start(CharacterSet set) {
  if (!OneTerminal()) return false;
  const char* terminal = SystemCalls.getenv("TERM");
  if (terminal == nullptr || !CanMoveBack(terminal) || !LocaleDecodes(set)) return false;
  if (EditorCalls.tcgetattr(STDIN_FILENO, &modesAsFound) != 0) return false;
  ::EditLine* editor = EditorCalls.el_init("tarvomex", stdin, stdout, stderr);
  if (editor == nullptr) return false;
  History* history = EditorCalls.history_init();
  if (history == nullptr) {
    EditorCalls.el_end(editor);
    return false;
  }
  HistEvent event;
  EditorCalls.history(history, &event, H_SETSIZE, RememberedLines);
  EditorCalls.el_set(editor, EL_EDITOR, "emacs");
  EditorCalls.el_set(editor, EL_PROMPT, ShownPrompt);
  EditorCalls.el_set(editor, EL_GETCFN, ReadTypedCharacter);
  EditorCalls.el_set(editor, EL_HIST, EditorCalls.history, history);
  EditorCalls.el_set(editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  EditorCalls.el_set(editor, EL_BIND, "^R", "ed-redisplay", nullptr);
  // The library may have set modes of its own while it started.
  EditorCalls.tcsetattr(STDIN_FILENO, TCSADRAIN, &modesAsFound);
  HandleSignals();
  editor_ = editor;
  history_ = history;
  return true;
}

std::int32_t LineEditor::ReadNextLine() {
  prompt_[held_] = '\0';
  held_ = 0;
  shownPrompt = prompt_;
  readError = 0;
  inputEnded = false;
  editingModesKnown = 0;
  inLine = 1;
  // The editing modes before the prompt shows: a key pressed on seeing it
  // reaches the editor, never the terminal's own line editing.
  EditorCalls.el_set(static_cast<::EditLine*>(editor_), EL_PREP_TERM, 1);
  int count = 0;
  const char* line = EditorCalls.el_gets(static_cast<::EditLine*>(editor_), &count);
  inLine = 0;
  EditorCalls.tcsetattr(STDIN_FILENO, TCSADRAIN, &modesAsFound);
  if (line == nullptr || count <= 0) {
    if (count == 0 || inputEnded) return 0;
    return readError != 0 ? readError : EIO;
  }
  // An empty line is not worth recalling.
  if (count > 1 || line[0] != '\n') {
    HistEvent event;
    EditorCalls.history(static_cast<History*>(history_), &event, H_ENTER, line);
  }
  line_ = line;
  lineLeft_ = static_cast<std::size_t>(count);
  return 0;
}

}  // namespace tarvomex
