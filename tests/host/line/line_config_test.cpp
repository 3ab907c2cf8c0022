// The line's pacing from the options: the quiet time after a command follows
// the rig's block timeout unless the operator sets it.
#include <gtest/gtest.h>

#include <optional>

#include "host/line/com_factory.h"

namespace {

using host::kMs;

// Each row feeds the two optional settings through LineConfig and checks both derived times: 500
// ms alone gives a 600 ms gap, while an explicit 50 ms gap is kept and leaves the timeout at 500
// ms.
TEST(LineConfigTest, TheFrameGapFollowsTheBlockTimeoutUnlessGiven) {
  const struct {
    const char* what;
    // In whole milliseconds; nullopt means not given, which differs from 0: a gap of 0 stays 0
    // instead of becoming 120 ms.
    std::optional<int> block_timeout_ms, frame_gap_ms;
    int64_t block_timeout, frame_gap;
  } cases[] = {
      {"nothing given: the rig's 100 ms and a fifth more", std::nullopt, std::nullopt, 100 * kMs, 120 * kMs},
      {"--block-timeout=500: a fifth more than it", 500, std::nullopt, 500 * kMs, 600 * kMs},
      {"--block-timeout=1: the margin rounds down", 1, std::nullopt, 1 * kMs, 1'200'000},
      {"--frame-gap=50 beside --block-timeout=500: the gap given", 500, 50, 500 * kMs, 50 * kMs},
      {"--frame-gap=0: back to back", std::nullopt, 0, 100 * kMs, 0},
  };
  for (const auto& c : cases) {
    // EXPECT failures don't stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.what);
    host::ComSettings settings;
    settings.block_timeout_ms = c.block_timeout_ms;
    settings.frame_gap_ms = c.frame_gap_ms;
    const host::RigLineConfig config = host::LineConfig(0, settings);
    EXPECT_EQ(config.block_timeout, c.block_timeout);
    EXPECT_EQ(config.frame_gap, c.frame_gap);
  }
}

}  // namespace
