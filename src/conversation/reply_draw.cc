#include "conversation/reply_draw.h"

#include "console/platform.h"

namespace tarvomex {

std::uint32_t RandomState = 0;

void ReseedFromClock() {
  Platform& platform = CurrentPlatform();
  std::uint64_t count;
  RandomState = platform.ReadCounter(count) ? static_cast<std::uint32_t>(count)
                                                        : platform.TickCount();
}

std::uint32_t DrawBelow(std::uint32_t bound) {
  RandomState = RandomState * 0x08088405u + 1u;
  // The top bits of the state, by scaling, not a remainder.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bound) * RandomState) >> 32);
}

}  // namespace tarvomex
