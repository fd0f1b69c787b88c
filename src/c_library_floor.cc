// Linked into the program beside the static C++ runtime and the editing
// library's archive. Both were compiled against the builder's C library:
// from glibc 2.38 on (Debian 13's), their calls of strtoul, strtol and
// wcstol are to C23's versions, __isoc23_*, which older C libraries lack.
// Defined here, they make the program import the entry points that every
// glibc exports instead, so that it still runs on the oldest systems it is
// packaged for.
#include <features.h>

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 38)
extern "C" {
// Part of glibc's ABI (and the LSB's) on every processor it supports.
unsigned long __strtoul_internal(const char* text, char** end, int base, int group);
long __strtol_internal(const char* text, char** end, int base, int group);
long __wcstol_internal(const wchar_t* text, wchar_t** end, int base, int group);

// C23 adds only the 0b prefix of base 0 and 2. The C++ runtime and the
// editing library's terminal settings convert in base 10; its history
// command, in base 0, is one the program never runs. Hidden, so that no
// library the program loads calls them in place of the C library's own.
__attribute__((visibility("hidden"))) unsigned long __isoc23_strtoul(const char* text,
                                                                     char** end, int base) {
  return __strtoul_internal(text, end, base, 0);
}
__attribute__((visibility("hidden"))) long __isoc23_strtol(const char* text, char** end,
                                                           int base) {
  return __strtol_internal(text, end, base, 0);
}
__attribute__((visibility("hidden"))) long __isoc23_wcstol(const wchar_t* text, wchar_t** end,
                                                           int base) {
  return __wcstol_internal(text, end, base, 0);
}
}
#endif
