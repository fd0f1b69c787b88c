/*
 * Supplies what the systems share: heap blocks from the C library, module paths cut to their
 * buffer, and the choice of the platform in use.
 */
#include "console/platform.h"

#include <cstdlib>

#include "console/terminal_text.h"

namespace tarvomex {

// Each system's Read converts what a terminal speaks in the text layer,
// which needs this much room.
static_assert(MinimumReadCapacity >= LeastConversionRoom);

void* Platform::Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Platform::Release(void* block) { std::free(block); }

std::size_t CutModulePath(char (&path)[ModulePathBufferSize], std::size_t length) {
  // A length of 261 becomes 260, which puts the zero in the last element.
  if (length >= ModulePathBufferSize) length = ModulePathBufferSize - 1;
  path[length] = '\0';
  return length;
}

std::size_t CopyModulePath(const char* source, char (&path)[ModulePathBufferSize]) {
  std::size_t length = 0;
  // A long path may fill the whole buffer, and the cut then overwrites its last character.
  if (source != nullptr)
    for (; length < ModulePathBufferSize && source[length] != '\0'; ++length)
      path[length] = source[length];
  return CutModulePath(path, length);
}

namespace {
// Not owned: a platform given to UsePlatform must outlive its use.
Platform* ReplacementPlatform = nullptr;
}

Platform& CurrentPlatform() {
  return ReplacementPlatform != nullptr ? *ReplacementPlatform : SystemPlatform();
}

void UsePlatform(Platform& platform) { ReplacementPlatform = &platform; }

}  // namespace tarvomex
