// The calls behind the POSIX platform's system part where the system offers
// no more than the dynamic loader's dladdr (the BSDs, macOS): a module and
// its path are what the loader answers for an address, and the program's own
// path is the name it was started by.
#pragma once

#include <dlfcn.h>

namespace tarvomex {

// As PosixSystemCalls: one entry per call, with the C library's signature.
struct DladdrSystemCalls {
  int (*dladdr)(const void* address, Dl_info* info);
};

DladdrSystemCalls RealDladdrSystemCalls();
extern DladdrSystemCalls DladdrCalls;

}  // namespace tarvomex
