// The one place where the program obtains heap memory, from the platform. A
// request that cannot be met stops the program with the out-of-memory
// failure; callers never see a null block.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace tarvomex {

// Resizes (or, for a null block, obtains) a block of at least one byte.
void* ResizeBlock(void* block, std::size_t size);
void ReleaseBlock(void* block);

// Makes a T in a block of its own. A constructor that fails (memory for a
// member ran out) leaves no block behind.
template <typename T, typename... Arguments>
T* MakeObject(Arguments&&... arguments) {
  struct Unowned {
    void* block;
    ~Unowned() { ReleaseBlock(block); }
  } made{ResizeBlock(nullptr, sizeof(T))};
  T* object = new (made.block) T(std::forward<Arguments>(arguments)...);
  made.block = nullptr;
  return object;
}

}  // namespace tarvomex
