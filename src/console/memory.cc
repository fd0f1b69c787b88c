/*
 * Routes heap requests to the current platform and raises a run error when one yields null.
 */
#include "console/memory.h"

#include "console/platform.h"
#include "console/run_error.h"

namespace tarvomex {

// Kept out of line so the reported return address lies in the caller. Size 0 becomes 1, as realloc
// may answer 0 with null.
__attribute__((noinline)) void* ResizeBlock(void* block, std::size_t size) {
  void* resized = CurrentPlatform().Reallocate(block, size == 0 ? 1 : size);
  if (resized == nullptr)
    RaiseRunError(RunErrorKind::OutOfMemory,
                  reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  return resized;
}

void ReleaseBlock(void* block) {
  if (block != nullptr) CurrentPlatform().Release(block);
}

}  // namespace tarvomex
