// Frame rate: the measurement, the rate texts, the speed chart and the date panel.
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

TEST(RateTexts, OneDecimal) {
    EXPECT_EQ(speedLabelText(0.0), "Speed: 0.0 fps");
    EXPECT_EQ(fpsPanelText(0.0), " 0.0 fps");
    EXPECT_EQ(fpsPanelText(30.0), " 30.0 fps");
    EXPECT_EQ(speedLabelText(7.5), "Speed: 7.5 fps");
    EXPECT_EQ(fpsPanelText(123.44), " 123.4 fps");
}

TEST(SpeedChart, ColumnTopRule) {
    struct Case {
        double rate;
        int top;
    } cases[] = {{0.0, 18}, {7.5, 9}, {1.0, 16}, {14.0, 1}, {15.0, 0}, {30.0, 0}};
    for (const auto& c : cases) EXPECT_EQ(speedColumnTop(c.rate, 19), c.top) << c.rate;
}

TEST(SpeedChart, ShiftsLeftAndDrawsTheNewestColumn) {
    SpeedChart chart;
    const Bgr white{255, 255, 255}, pen{0, 128, 0};
    ASSERT_EQ(chart.picture().width(), 269);
    ASSERT_EQ(chart.picture().height(), 19);
    chart.plot(7.5, pen);
    for (int y = 0; y < 19; ++y)
        EXPECT_EQ(chart.picture().pixel(268, y), (y >= 9 && y <= 17) ? pen : white) << y;
    EXPECT_EQ(chart.picture().pixel(267, 12), white);

    chart.plot(0.0, pen);  // no rate: an empty column; the last one moved left
    for (int y = 0; y < 19; ++y) EXPECT_EQ(chart.picture().pixel(268, y), white) << y;
    EXPECT_EQ(chart.picture().pixel(267, 12), pen);

    chart.plot(30.0, pen);  // full height: rows 0 to 17
    EXPECT_EQ(chart.picture().pixel(268, 0), pen);
    EXPECT_EQ(chart.picture().pixel(268, 17), pen);
    EXPECT_EQ(chart.picture().pixel(268, 18), white);
}

TEST(SpeedChart, PenColourLaterRuleWins) {
    const Bgr grey{128, 128, 128}, green{0, 128, 0}, blue{255, 0, 0}, white{255, 255, 255},
        yellow{0, 255, 255};
    struct Case {
        SpeedPenState s;
        Bgr pen;
    } cases[] = {
        {{false, false, 0.99, 0.0, true, false}, grey},  {{true, false, 0.99, 0.5, true, false}, green},
        {{true, false, 0.99, 1.0, true, false}, grey},   // still
        {{false, true, 0.99, 0.99, true, false}, blue},  // at the threshold counts as movement
        {{true, true, 0.99, 0.5, true, false}, blue},    {{true, false, 0.99, 0.5, false, false}, white},
        {{true, false, 0.99, 0.5, false, true}, yellow},
    };
    for (const auto& c : cases) EXPECT_EQ(speedPenColour(c.s), c.pen);
}

TEST(DatePanel, TextAndWidth) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 14;
    when.tm_hour = 10;
    when.tm_min = 59;
    const std::string text = dateText(when);
    EXPECT_EQ(text, " 14 December 2026   10:59");
    EXPECT_EQ(text.size(), 25u);
    EXPECT_EQ(datePanelWidth(text), 144);  // 25 * 5.75 = 143.75

    when = std::tm{};
    when.tm_year = 2027 - 1900;
    when.tm_mday = 5;
    when.tm_hour = 9;
    when.tm_min = 5;
    EXPECT_EQ(dateText(when), " 5 January 2027   09:05");
    EXPECT_EQ(datePanelWidth(" 5 January 2027   09:05"), 132);      // 23 * 5.75 = 132.25
    EXPECT_EQ(datePanelWidth("ab"), 12);                            // 11.5: the half goes to the even 12
    EXPECT_EQ(datePanelWidth(" 5 m\xC3\xA4rz 2027   09:05"), 115);  // letters, not bytes: 20 * 5.75
}

}  // namespace
}  // namespace vorlind
