// Linked into the program beside the static C++ runtime. That runtime was
// compiled against the builder's C library: from glibc 2.38 on (GCC 14's on
// Debian 13), its emergency exception pool reads its tunables with C23's
// strtoul, __isoc23_strtoul, which older C libraries lack. Defined here, it
// makes the program import the strtoul entry point that every glibc exports
// instead, so that it still runs on the oldest systems it is packaged for.
#include <features.h>

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 38)
extern "C" {
// Part of glibc's ABI (and the LSB's) on every processor it supports.
unsigned long __strtoul_internal(const char* text, char** end, int base, int group);

// C23 adds only the 0b prefix, which the runtime's tunables do not use.
// Hidden, so that no library the program loads calls it in place of the C
// library's own.
__attribute__((visibility("hidden"))) unsigned long __isoc23_strtoul(const char* text,
                                                                     char** end, int base) {
  return __strtoul_internal(text, end, base, 0);
}
}
#endif
