#include "console/memory.h"

#include <cstdlib>

#include "console/runtime.h"

namespace tarvomex {

__attribute__((noinline)) void* ResizeBlock(void* block, std::size_t size) {
  void* resized = std::realloc(block, size == 0 ? 1 : size);
  if (resized == nullptr)
    RaiseRunError(RunErrorKind::OutOfMemory,
                  reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  return resized;
}

void ReleaseBlock(void* block) { std::free(block); }

}  // namespace tarvomex
