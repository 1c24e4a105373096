// When the frames of a playing file are due, on a made-up clock: regular, long, lone and broken
// timestamps.
#include "pipeline/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlind {
namespace {

// Feeds a FramePacer scripted clock readings in microseconds, so due times are checked without
// waiting. In the table test every case gets a fresh pacer, its frames go through due() in order,
// and endOfLastFrame() is read after the last one. The order matters because a frame's due time
// depends on the frames the same pacer saw before it. The second test checks how restart() breaks
// that link.
constexpr std::int64_t kMs = 1000, kS = 1'000'000;

struct Frame {
    std::int64_t ts, duration, now;  // the frame's stamp and duration, the clock when it is read
    std::int64_t due;                // expected wall time
};

// A fileDuration or rate of 0 stands for unknown. With both unknown and no frame duration, the
// frame lasts one second.
struct PacerCase {
    const char* name;
    std::int64_t fileDuration;
    double rate;
    std::vector<Frame> frames;
    std::int64_t end;  // expected end of the last frame
};

TEST(FramePacer, EachFrameIsDueAtItsStampAndTheLastLastsItsDuration) {
    // A start far from zero keeps wall times distinct from stamps, so returning a bare stamp would
    // fail.
    const std::int64_t t0 = 100 * kS;
    const PacerCase cases[] = {
        {"25 fps",
         200 * kMs,
         25.0,
         {{0, 40 * kMs, t0, t0},
          {40 * kMs, 40 * kMs, t0 + kMs, t0 + 40 * kMs},
          {80 * kMs, 40 * kMs, t0 + 41 * kMs, t0 + 80 * kMs}},
         t0 + 120 * kMs},
        {"one frame of 40 ms", 40 * kMs, 25.0, {{0, 40 * kMs, t0, t0}}, t0 + 40 * kMs},
        {"slides of 8 s are long frames, not broken stamps",
         24 * kS,
         0.125,
         {{0, 8 * kS, t0, t0},
          {8 * kS, 8 * kS, t0 + kMs, t0 + 8 * kS},
          {16 * kS, 8 * kS, t0 + 8 * kS, t0 + 16 * kS}},
         t0 + 24 * kS},
        {"no duration given: one frame at the rate", 0, 10.0, {{0, 0, t0, t0}}, t0 + 100 * kMs},
        {"cover art: lasts until the file's end", 5 * kS, 0.0, {{0, 0, t0, t0}}, t0 + 5 * kS},
        {"nothing known: one second", 0, 0.0, {{0, 0, t0, t0}}, t0 + kS},
        {"a duration past the file's end is cut to it", 2 * kS, 25.0, {{kS, 3600 * kS, t0, t0}}, t0 + kS},
        {"backwards: the clock restarts",
         10 * kS,
         25.0,
         {{2 * kS, 40 * kMs, t0, t0}, {kS, 40 * kMs, t0 + 5 * kMs, t0 + 5 * kMs}},
         t0 + 45 * kMs},
        {"a gap longer than the file: the clock restarts",
         10 * kS,
         25.0,
         {{0, 40 * kMs, t0, t0}, {20 * kS, 40 * kMs, t0 + 5 * kMs, t0 + 5 * kMs}},
         t0 + 45 * kMs},
        {"unknown file duration: gaps up to a minute are kept",
         0,
         0.0,
         {{0, 30 * kS, t0, t0},
          {30 * kS, 30 * kS, t0 + kMs, t0 + 30 * kS},
          {10000 * kS, 0, t0 + 30 * kS, t0 + 30 * kS}},
         t0 + 31 * kS},
    };
    for (const PacerCase& c : cases) {
        FramePacer pacer(c.fileDuration, c.rate);
        for (const Frame& f : c.frames)
            EXPECT_EQ(pacer.due(f.ts, f.duration, f.now), f.due) << c.name << " at " << f.ts;
        // The end is the last due time plus that frame's length: at 25 fps, 80 ms + 40 ms = 120 ms
        // after t0. After a backwards stamp read at 5 ms, it is 5 + 40 = 45 ms.
        EXPECT_EQ(pacer.endOfLastFrame(), c.end) << c.name;
    }
}

TEST(FramePacer, ARestartMakesTheNextFrameDueAtOnce) {
    FramePacer pacer(10 * kS, 25.0);
    EXPECT_EQ(pacer.due(0, 40 * kMs, 0), 0);
    EXPECT_EQ(pacer.due(40 * kMs, 40 * kMs, 0), 40 * kMs);
    pacer.restart();  // paused for a while, then running again
    // The stamp 80 ms is now tied to the clock at 7 s, so stamp 120 ms falls due 120 - 80 = 40 ms
    // later.
    EXPECT_EQ(pacer.due(80 * kMs, 40 * kMs, 7 * kS), 7 * kS);
    EXPECT_EQ(pacer.due(120 * kMs, 40 * kMs, 7 * kS), 7 * kS + 40 * kMs);
}

}  // namespace
}  // namespace vorlind
