// The Linux calls behind the POSIX platform's system part: the loader's list
// of modules (which knows the program's own segments in a fully static
// program too), and the program's own file from /proc or, where /proc is not
// mounted, from what the kernel handed the program at its start.
#pragma once

#include <link.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tarvomex {

// As PosixSystemCalls: one entry per call, with the C library's signature.
struct LinuxSystemCalls {
  int (*dl_iterate_phdr)(int (*callback)(dl_phdr_info* info, std::size_t size, void* data),
                         void* data);
  ssize_t (*readlink)(const char* path, char* target, std::size_t size);
  int (*stat)(const char* path, struct stat* status);
  unsigned long (*getauxval)(unsigned long type);
  long (*sysconf)(int name);
};

LinuxSystemCalls RealLinuxSystemCalls();
extern LinuxSystemCalls LinuxCalls;

}  // namespace tarvomex
