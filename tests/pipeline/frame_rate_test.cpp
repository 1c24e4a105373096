// Frame rate: the measurement.
#include "pipeline/frame_rate.h"

#include <gtest/gtest.h>

namespace vorlind {
namespace {

using namespace std::chrono_literals;
using Clock = FrameRateCounter::Clock;

TEST(CountFrames, FirstMeasurementAtTheSixteenthFrameThenEveryFifteen) {
    const Clock::time_point t0{1h};
    FrameRateCounter c(t0);
    for (int i = 1; i <= 15; ++i) c.countFrames(t0 + i * 40ms);
    EXPECT_EQ(c.frameRate(), 0.0);
    EXPECT_EQ(c.frameCount(), 15);
    c.countFrames(t0 + 16 * 40ms);  // 640 ms since the reset
    EXPECT_DOUBLE_EQ(c.frameRate(), 15000.0 / 640.0);
    EXPECT_EQ(c.frameCount(), 1);
    // Fifteen more frames, 100 ms apart: the next measurement covers 1500 ms.
    for (int i = 1; i <= 15; ++i) c.countFrames(t0 + 640ms + i * 100ms);
    EXPECT_DOUBLE_EQ(c.frameRate(), 10.0);

    // Whole milliseconds, truncated: 15 frames in 1999.9 ms measure as 1999 ms.
    c.reset(t0 + 10s);
    for (int i = 1; i <= 15; ++i) c.countFrames(t0 + 10s);
    c.countFrames(t0 + 10s + 1999900us);
    EXPECT_DOUBLE_EQ(c.frameRate(), 15000.0 / 1999.0);
}

TEST(CountFrames, ResetRestartsTheCountAndKeepsTheRate) {
    const Clock::time_point t0{1h};
    FrameRateCounter c(t0);
    for (int i = 1; i <= 16; ++i) c.countFrames(t0 + i * 50ms);
    const double rate = c.frameRate();
    ASSERT_GT(rate, 0.0);
    c.reset(t0 + 5s);
    EXPECT_EQ(c.frameCount(), 0);
    EXPECT_EQ(c.frameRate(), rate);
    // Sixteen frames in no time at all keep the last rate instead of dividing by zero.
    for (int i = 0; i < 16; ++i) c.countFrames(t0 + 5s);
    EXPECT_EQ(c.frameRate(), rate);
}

}  // namespace
}  // namespace vorlind
