// The clock-seeded draw that picks the insistent echo: a 32-bit linear
// congruential generator reseeded from the clock before every draw.
#pragma once

#include <cstdint>

namespace tarvomex {

extern std::uint32_t RandomState;

// RandomState becomes the low 32 bits of the high-resolution count, or the
// millisecond tick count when no counter can be read.
void ReseedFromClock();

// Advances RandomState one step and scales it to 0..bound-1 (0 for bound 0).
std::uint32_t DrawBelow(std::uint32_t bound);

}  // namespace tarvomex
