// The calls the line editor makes: the editing library's, the terminal
// description's, and the system calls that give the terminal its modes back.
#pragma once

#include <histedit.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

namespace tarvomex {

// As PosixSystemCalls: one entry per call, with the library's signature and
// contract; a test replaces one at a time.
struct LineEditorCalls {
  EditLine* (*el_init)(const char* program, FILE* input, FILE* output, FILE* errors);
  int (*el_set)(EditLine* editor, int operation, ...);
  const char* (*el_gets)(EditLine* editor, int* count);
  void (*el_resize)(EditLine* editor);
  void (*el_end)(EditLine* editor);
  History* (*history_init)();
  int (*history)(History* history, HistEvent* event, int operation, ...);
  int (*tgetent)(char* entry, const char* name);
  char* (*tgetstr)(const char* capability, char** area);
  int (*tcgetattr)(int descriptor, termios* modes);
  int (*tcsetattr)(int descriptor, int when, const termios* modes);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* previous);
  int (*kill)(pid_t process, int signal);
  pid_t (*getpid)();
};

LineEditorCalls RealLineEditorCalls();
extern LineEditorCalls EditorCalls;

// What the editor keeps of the player's lines: the lines of this run.
inline constexpr int RememberedLines = 64;

}  // namespace tarvomex
