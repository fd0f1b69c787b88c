#include "conversation/reply_draw.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "fake_platform.h"

namespace tarvomex::testing {
namespace {

struct DrawCase {
  std::optional<std::uint64_t> counter;  // nullopt: the counter query fails
  std::uint32_t ticks;
  std::uint32_t stateAfterDraw;
  std::uint32_t draw;
  friend void PrintTo(const DrawCase& c, std::ostream* out) {
    *out << "counter " << (c.counter ? std::to_string(*c.counter) : "failing") << ", ticks " << c.ticks;
  }
};

class ReseedAndDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(ReseedAndDraw, OneTurn) {
  const DrawCase& turn = GetParam();
  FakePlatform platform;
  platform.counterReadings = {turn.counter};
  platform.tickCounts = {turn.ticks};
  RandomState = 0x12345678;  // the previous state plays no part
  ReseedFromClock();
  EXPECT_EQ(DrawBelow(4), turn.draw);
  EXPECT_EQ(RandomState, turn.stateAfterDraw);
}

INSTANTIATE_TEST_SUITE_P(
    ReplyDraw, ReseedAndDraw,
    ::testing::Values(DrawCase{0, 0, 1, 0}, DrawCase{16, 0, 0x80884051u, 2},
                      DrawCase{0x80000000u, 0, 0x80000001u, 2},
                      DrawCase{0xFFFFFFFFu, 0, 0xF7F77BFCu, 3},
                      DrawCase{(1ull << 32) + 16, 0, 0x80884051u, 2},  // high bits dropped
                      DrawCase{std::nullopt, 16, 0x80884051u, 2},      // tick count instead
                      DrawCase{std::nullopt, 0xFFFFFFFFu, 0xF7F77BFCu, 3}));

TEST(ReplyDraw, SmallClockValuesGiveDrawsInBlocksOfEight) {
  FakePlatform platform;
  for (std::uint64_t clock = 0; clock < 40; ++clock) {
    platform.counterReadings = {clock};
    ReseedFromClock();
    EXPECT_EQ(DrawBelow(4), (clock / 8) % 4) << "clock " << clock;
  }
}

TEST(ReplyDraw, SuccessiveDrawsAdvanceTheState) {
  FakePlatform platform;
  const std::uint32_t states[] = {1, 0x08088406u, 0xDC6DAC1Fu, 0x33DC589Cu, 0x45DE2B0Du};
  const std::uint32_t draws[] = {0, 0, 3, 0, 1};
  for (int step = 0; step < 5; ++step) {
    EXPECT_EQ(DrawBelow(4), draws[step]) << "step " << step;
    EXPECT_EQ(RandomState, states[step]);
  }
}

TEST(ReplyDraw, BoundsZeroAndOneGiveZeroAndStillAdvance) {
  FakePlatform platform;
  RandomState = 0xFFFFFFFFu;
  EXPECT_EQ(DrawBelow(1), 0u);
  EXPECT_EQ(RandomState, 0xF7F77BFCu);
  EXPECT_EQ(DrawBelow(0), 0u);
  EXPECT_EQ(RandomState, 0xF7F77BFCu * 0x08088405u + 1u);
}

}  // namespace
}  // namespace tarvomex::testing
