// Motion detection: the comparison, the alternating pictures, the thresholds and the idle timer.
#include "pipeline/motion.h"

#include <gtest/gtest.h>

#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

// Checks the chain from two pictures to a decision on movement. A comparison yields a similarity,
// 1.0 for equal pictures and lower as the mean grey difference grows; the detector applies it to
// successive frames, and a threshold derived from a 0 to 100 setting splits still from moving. The
// idle timer counts seconds while the scene is still, and sceneIsLive combines similarity and
// count. Times are passed in as milliseconds, so nothing sleeps.
TEST(Compare, GreyIsTheWeightedSumDividedWithoutRounding) {
    struct Case {
        Bgr colour;
        int grey;
    } cases[] = {
        {{0, 0, 255}, 53},   // red: 21 * 255 / 100 = 53.55
        {{0, 255, 0}, 181},  // green: 71 * 255 / 100 = 181.05
        {{255, 0, 0}, 20},   // blue: 8 * 255 / 100 = 20.4
        {{1, 1, 1}, 1},      // exactly 100 / 100
        {{5, 0, 2}, 0},      // 42 + 40 = 82 / 100
        {{255, 255, 255}, 255},
    };
    const Picture black(1, 1);
    for (const auto& c : cases) {
        EXPECT_EQ(greyOf(c.colour), c.grey);
        GreyPicture diff;
        const double s = comparePictures(Picture(1, 1, c.colour), black, &diff);
        ASSERT_EQ(diff.width, 1);
        EXPECT_EQ(diff.at(0, 0), c.grey);
        EXPECT_DOUBLE_EQ(s, 1.0 - c.grey / 255.0);
    }
}

TEST(Compare, IdenticalPicturesGiveExactlyOne) {
    const Picture p = test::gradient(50, 40);
    GreyPicture diff;
    // Exact equality matters: a result a hair under 1.0 could read as movement at thresholds close
    // to 1.0.
    EXPECT_EQ(comparePictures(p, p, &diff), 1.0);
    ASSERT_EQ(diff.pixels.size(), 50u * 40u);
    for (auto d : diff.pixels) ASSERT_EQ(d, 0);
}

TEST(Compare, AgainstBlackGivesOneLessTheMeanGrey) {
    const Picture p = test::gradient(50, 40);
    double sum = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) sum += greyOf(p.pixel(x, y));
    // The tolerance allows for floating-point rounding, since the expected mean is computed
    // separately here.
    EXPECT_NEAR(comparePictures(p, Picture(50, 40), nullptr), 1.0 - sum / (50 * 40) / 255.0, 1e-12);
}

TEST(Compare, DifferentSizesCompareTheirCommonTopLeftArea) {
    Picture big(6, 5, Bgr{0, 0, 255});
    // The fill covers exactly the 2 x 3 overlap, so a single red pixel taken from outside it would
    // pull the result below 1.0.
    fillRect(big, {0, 0, 2, 3}, Bgr{});  // the overlap with the small picture is black
    const Picture small(2, 3);
    GreyPicture diff;
    EXPECT_EQ(comparePictures(big, small, &diff), 1.0);
    EXPECT_EQ(diff.width, 2);
    EXPECT_EQ(diff.height, 3);
    EXPECT_EQ(comparePictures(small, big, nullptr), 1.0);
}

TEST(Compare, AnEmptyPictureComparesAsZero) {
    GreyPicture diff;
    // Zero lies below the whole threshold range of 0.9 to 1.0, so an empty picture reads as
    // movement, not stillness.
    EXPECT_EQ(comparePictures(Picture(), Picture(3, 3), &diff), 0.0);
    EXPECT_TRUE(diff.pixels.empty());
}

TEST(MotionDetector, FirstFrameComparesWithItselfThenNewestWithPrevious) {
    MotionDetector m;
    m.motionInit();
    const Picture a = test::gradient(16, 16), black(16, 16);
    EXPECT_EQ(m.triggerCompare(a), 1.0);
    EXPECT_LT(m.triggerCompare(black), 1.0);  // black against a
    // Comparing with a again would give less than 1.0, so this shows the reference moves on with
    // each frame.
    EXPECT_EQ(m.triggerCompare(black), 1.0);  // black against black, not against a
    EXPECT_LT(m.triggerCompare(a), 1.0);
    EXPECT_EQ(m.difference().width, 16);
    // Pixel (15, 15) of the gradient is blue 15, green 15, red 0: (8 * 15 + 71 * 15) / 100 gives
    // grey 11 against black.
    EXPECT_GT(m.difference().at(15, 15), 0);

    m.motionInit();
    EXPECT_EQ(m.triggerCompare(black), 1.0);
}

TEST(MotionThreshold, RangeAndMovementAtTheEnds) {
    // The setting adds a thousandth per step to 0.9: 0.9 + 90 / 1000 = 0.99.
    EXPECT_DOUBLE_EQ(motionThreshold(90), 0.99);
    EXPECT_DOUBLE_EQ(motionThreshold(0), 0.9);
    EXPECT_EQ(motionThreshold(100), 1.0);

    // MotBar 100: even identical frames count as movement.
    EXPECT_TRUE(sceneIsLive(1.0 - 1e-9, motionThreshold(100), 100, 3));
    IdleTimer t;
    // Similarity equal to the threshold counts as movement for the timer, so it stays off even for
    // identical frames.
    t.step(1.0, motionThreshold(100), 0);
    EXPECT_FALSE(t.timerEnabled());

    // MotBar 0: a mean grey change of 26 levels moves, 25 does not.
    const Picture base(8, 8, Bgr{100, 100, 100});
    // A change of 26 gives 1 - 26 / 255 = 0.898, under the threshold of 0.9; a change of 25 gives
    // 0.902, just over it.
    const double moved = comparePictures(base, Picture(8, 8, Bgr{126, 126, 126}), nullptr);
    const double still = comparePictures(base, Picture(8, 8, Bgr{125, 125, 125}), nullptr);
    EXPECT_TRUE(motionThreshold(0) >= moved);
    EXPECT_FALSE(motionThreshold(0) >= still);
}

TEST(IdleTimer, CountsWholeSecondsFromTheFirstStillFrame) {
    IdleTimer t;
    const double m = 0.99;
    t.step(1.0, m, 500);  // still: enabled at 500
    EXPECT_TRUE(t.timerEnabled());
    t.advanceTo(1499);
    EXPECT_EQ(t.idleSeconds(), 0u);
    t.advanceTo(1500);
    EXPECT_EQ(t.idleSeconds(), 1u);
    // Had this step restarted the period, the second tick would come at 2600 and the count at 2500
    // would still be 1.
    t.step(1.0, m, 1600);  // a running timer keeps its period
    t.advanceTo(2500);
    EXPECT_EQ(t.idleSeconds(), 2u);
    // One large jump counts every second it spans: (600500 - 500) / 1000 = 600.
    t.advanceTo(600500);
    EXPECT_EQ(t.idleSeconds(), 600u);

    t.step(0.5, m, 600600);  // movement
    EXPECT_FALSE(t.timerEnabled());
    EXPECT_EQ(t.idleSeconds(), 0u);
    // With the timer stopped, passing time adds nothing to the count.
    t.advanceTo(700000);
    EXPECT_EQ(t.idleSeconds(), 0u);
}

TEST(IdleTimer, LiveUntilTheCountPassesTheTimeOut) {
    struct Case {
        double similarity;
        unsigned seconds;
        bool live;
    } cases[] = {
        {0.5, 100, true},    // movement
        {0.99, 100, false},  // at the threshold: not below it, so not movement for the live test
        {1.0, 3, true},
        {1.0, 4, false},
    };
    // The time-out is 3 seconds: a still scene is live at a count of 3 and no longer at 4. Unlike
    // the timer's step, this test needs similarity strictly below the threshold to see movement.
    for (const auto& c : cases)
        EXPECT_EQ(sceneIsLive(c.similarity, 0.99, c.seconds, 3), c.live) << c.similarity;
}

}  // namespace
}  // namespace vorlind
