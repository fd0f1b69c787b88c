#include "conversation/reply_draw.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace tarvomex::testing {
namespace {

// Six draws below 4 after one reseed; only the first follows the clock in
// the dialogue, the rest show the generator's sequence from that seed.
std::vector<std::uint32_t> DrawsAfterReseed(std::optional<std::uint64_t> counter,
                                            std::uint32_t ticks) {
  FakePlatform platform;
  platform.counterReadings = {counter};
  platform.tickCounts = {ticks};
  ReseedFromClock();
  std::vector<std::uint32_t> draws;
  for (int draw = 0; draw < 6; ++draw) draws.push_back(DrawBelow(4));
  return draws;
}

TEST(ReplyDraw, DrawsFollowTheCounterOrElseTheTickCount) {
  using Draws = std::vector<std::uint32_t>;
  const Draws fromZero{0, 0, 3, 0, 1, 2};
  const Draws fromSixteen{2, 1, 1, 1, 2, 0};
  const Draws fromAllOnes{3, 0, 2, 0, 3, 0};
  EXPECT_EQ(DrawsAfterReseed(0, 99), fromZero) << "the ticks play no part while a counter reads";
  EXPECT_EQ(DrawsAfterReseed(16, 0), fromSixteen);
  EXPECT_EQ(DrawsAfterReseed(0x80000000u, 0), (Draws{2, 2, 1, 2, 3, 0}));
  EXPECT_EQ(DrawsAfterReseed(0xFFFFFFFFu, 0), fromAllOnes);
  EXPECT_EQ(DrawsAfterReseed((1ull << 32) + 16, 0), fromSixteen) << "only the low 32 bits count";
  EXPECT_EQ(DrawsAfterReseed(std::nullopt, 16), fromSixteen);
  EXPECT_EQ(DrawsAfterReseed(std::nullopt, 0xFFFFFFFFu), fromAllOnes);
}

// The previous draws play no part once the clock has been read again.
TEST(ReplyDraw, ReseedingForgetsEarlierDraws) {
  FakePlatform platform;
  platform.counterReadings = {16, 16};
  ReseedFromClock();
  const std::uint32_t first = DrawBelow(4);
  DrawBelow(4);
  ReseedFromClock();
  EXPECT_EQ(DrawBelow(4), first);
}

TEST(ReplyDraw, SmallClockValuesGiveDrawsInBlocksOfEight) {
  FakePlatform platform;
  for (std::uint64_t clock = 0; clock < 40; ++clock) {
    platform.counterReadings = {clock};
    ReseedFromClock();
    EXPECT_EQ(DrawBelow(4), (clock / 8) % 4) << "clock " << clock;
  }
}

// Bounds 0 and 1 give 0 and still take their step of the sequence.
TEST(ReplyDraw, BoundsZeroAndOneGiveZeroAndStillAdvance) {
  FakePlatform platform;
  platform.counterReadings = {0xFFFFFFFFu};
  ReseedFromClock();
  EXPECT_EQ(DrawBelow(1), 0u);
  EXPECT_EQ(DrawBelow(0), 0u);
  EXPECT_EQ(DrawBelow(4), 2u) << "the third of the sequence";
}

}  // namespace
}  // namespace tarvomex::testing
