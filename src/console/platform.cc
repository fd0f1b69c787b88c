#include "console/platform.h"

#include <cstdlib>

namespace tarvomex {

void* Platform::Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Platform::Release(void* block) { std::free(block); }

namespace {
Platform* replacement = nullptr;
}

Platform& CurrentPlatform() { return replacement != nullptr ? *replacement : SystemPlatform(); }

void UsePlatform(Platform& platform) { replacement = &platform; }

}  // namespace tarvomex
