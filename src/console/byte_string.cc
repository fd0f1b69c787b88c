/*
 * Growth and copying for a byte buffer that keeps its block when emptied, so a reused string
 * allocates again only when a text outgrows it.
 */
#include "console/byte_string.h"

#include <cstring>
#include <limits>

#include "console/memory.h"

namespace tarvomex {

namespace {

constexpr std::size_t MaxSize = std::numeric_limits<std::size_t>::max();

// A sum that does not fit is a request no memory can meet.
std::size_t SaturatingAdd(std::size_t a, std::size_t b) { return a > MaxSize - b ? MaxSize : a + b; }

}  // namespace

ByteString::~ByteString() { ReleaseBlock(bytes_); }

void ByteString::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  bytes_ = static_cast<char*>(ResizeBlock(bytes_, capacity));
  capacity_ = capacity;
}

void ByteString::Append(std::string_view text) {
  const std::size_t needed = SaturatingAdd(size_, text.size());
  // Doubling spares repeated short appends a resize each: at capacity 100, needing 101 reserves
  // 200, needing 250 reserves 250.
  if (needed > capacity_) Reserve(needed > capacity_ * 2 ? needed : capacity_ * 2);
  if (!text.empty()) std::memcpy(bytes_ + size_, text.data(), text.size());
  size_ = needed;
}

// No part may view `target` itself: its block can move or be overwritten before that part is read.
void Compose(ByteString& target, std::string_view first, std::string_view second,
             std::string_view third) {
  target.Clear();
  target.Reserve(SaturatingAdd(SaturatingAdd(first.size(), second.size()), third.size()));
  target.Append(first);
  target.Append(second);
  target.Append(third);
}

}  // namespace tarvomex
