// A length-counted string of arbitrary bytes, growing through the memory
// layer. No terminator and no encoding: any byte value may appear.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvomex {

class ByteString {
 public:
  ByteString() = default;
  ByteString(const ByteString&) = delete;
  ByteString& operator=(const ByteString&) = delete;
  ~ByteString();

  std::string_view View() const { return {bytes_, size_}; }
  operator std::string_view() const { return View(); }

  void Clear() { size_ = 0; }
  void Append(std::string_view text);
  // Makes room for at least `capacity` bytes without growing any further.
  void Reserve(std::size_t capacity);

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Replaces `target` with the three parts, obtaining exactly the room needed.
void Compose(ByteString& target, std::string_view first, std::string_view second,
             std::string_view third);

}  // namespace tarvomex
