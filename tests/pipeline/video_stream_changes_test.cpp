// Streams that change on the way: interlaced frames are deinterlaced (progressive ones untouched), and
// a stream whose frame size changes midway gives each frame at its own size and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/video_reader.h"
#include "pipeline/video_source.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

// Comb teeth: the mean distance of each row's green from the mean of the rows above and below, over
// the rows that the moving block spans (its own top and bottom edges left out). A moving edge whose
// two fields were taken at different times shows it on every other row; a whole picture shows none.
double comb(const Picture& p) {
    double sum = 0;
    for (int y = 34; y < 86; ++y)
        for (int x = 0; x < p.width(); ++x) {
            const int above = p.pixel(x, y - 1).g, here = p.pixel(x, y).g, below = p.pixel(x, y + 1).g;
            sum += std::abs(2 * here - above - below) / 2.0;
        }
    return sum / (static_cast<double>(p.width()) * 52);
}

struct Decoded {
    std::vector<Picture> frames;
    std::vector<std::int64_t> stamps;
};

Decoded readAll(const std::string& path) {
    Decoded d;
    VideoReader r;
    r.open(path);
    Picture p;
    std::int64_t ts = 0;
    while (r.read(p, ts)) {
        d.frames.push_back(p);
        d.stamps.push_back(ts);
    }
    return d;
}

class VideoStreamChangesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
};

// A white block crossing a black picture fast, 50 pictures a second.
const char* const kMovingBlock =
    "-f lavfi -i 'color=c=black:size=160x120:rate=50[bg];color=c=white:size=30x60:rate=50[b];"
    "[bg][b]overlay=x=mod(t*400\\,120):y=30:shortest=1' ";

TEST_F(VideoStreamChangesTest, InterlacedFramesLoseTheirCombTeethAndKeepTheirTimes) {
    // Interlaced: two pictures woven into the fields of one frame, flagged so (top field first).
    // Progressive: the same motion, one picture per frame.
    const std::string interlaced = dir.file("woven.ts"), progressive = dir.file("plain.ts");
    ASSERT_TRUE(
        test::runFfmpeg(std::string(kMovingBlock) +
                        "-vf tinterlace=mode=interleave_top,setfield=tff -frames:v 10 -c:v mpeg2video "
                        "-flags +ildct+ilme -top 1 -q:v 2 '" +
                        interlaced + "'"));
    ASSERT_TRUE(test::runFfmpeg(std::string(kMovingBlock) +
                                "-vf framestep=2 -frames:v 10 -c:v mpeg2video -q:v 2 '" + progressive + "'"));
    const Decoded woven = readAll(interlaced), plain = readAll(progressive);
    ASSERT_EQ(woven.frames.size(), 10U) << "no frame is lost to the filter's delay";
    ASSERT_EQ(plain.frames.size(), 10U);
    EXPECT_EQ(woven.stamps, plain.stamps);
    double wovenComb = 0, plainComb = 0;
    for (std::size_t i = 0; i < woven.frames.size(); ++i) {
        ASSERT_EQ(woven.frames[i].width(), 160);
        ASSERT_EQ(woven.frames[i].height(), 120);
        wovenComb += comb(woven.frames[i]);
        plainComb += comb(plain.frames[i]);
    }
    RecordProperty("comb_interlaced", std::to_string(wovenComb / 10));
    RecordProperty("comb_progressive", std::to_string(plainComb / 10));
    std::printf("mean comb: interlaced %.3f, progressive %.3f\n", wovenComb / 10, plainComb / 10);
    EXPECT_LT(wovenComb, 2 * plainComb + 10 * 0.5);
}

// An interlaced part and a progressive part of another size joined, in either order: every frame
// the decoder gives comes out once, in order, at its own size; the woven ones without comb teeth, the
// progressive ones exactly as when their part is read alone.
TEST_F(VideoStreamChangesTest, InterlacedAndProgressivePartsOfTwoSizesEachKeepTheirOwnWay) {
    const std::string woven = dir.file("woven.ts"), plain = dir.file("plain.ts");
    ASSERT_TRUE(
        test::runFfmpeg(std::string(kMovingBlock) +
                        "-vf tinterlace=mode=interleave_top,setfield=tff -frames:v 10 -c:v mpeg2video "
                        "-flags +ildct+ilme -top 1 -q:v 2 '" +
                        woven + "'"));
    ASSERT_TRUE(test::runFfmpeg(
        "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 5 -c:v mpeg2video -q:v 2 '" + plain + "'"));
    const Decoded alone = readAll(plain);
    ASSERT_EQ(alone.frames.size(), 5U);
    for (const bool wovenFirst : {true, false}) {
        const std::string joined = dir.file("joined.ts");
        const std::string first = wovenFirst ? woven : plain, second = wovenFirst ? plain : woven;
        ASSERT_EQ(std::system(("cat '" + first + "' '" + second + "' > '" + joined + "'").c_str()), 0);
        const Decoded d = readAll(joined);
        // The decoder gives up the first part's last frame at the change of sequence (the ffmpeg
        // program counts 14 as well): 9 + 5 or 4 + 10 frames.
        ASSERT_EQ(d.frames.size(), 14U) << (wovenFirst ? "woven first" : "plain first");
        std::size_t plainSeen = 0;
        for (std::size_t i = 0; i < d.frames.size(); ++i) {
            const Picture& f = d.frames[i];
            const bool inFirstPart = i < (wovenFirst ? 9U : 4U);
            if (inFirstPart == wovenFirst) {
                ASSERT_EQ(f.width(), 160) << i;
                EXPECT_LT(comb(f), 1.0) << "woven frame " << i;
            } else {
                ASSERT_EQ(f.width(), 128) << i;
                EXPECT_TRUE(f == alone.frames[plainSeen]) << "progressive frame " << plainSeen;
                ++plainSeen;
            }
        }
    }
}

// Interlaced parts of two sizes: the filter made for the first gives up its last picture before
// one is made for the second, so no frame the decoder gives is lost or out of place.
TEST_F(VideoStreamChangesTest, InterlacedPartsOfTwoSizesLoseNoFrame) {
    std::string joined;
    for (const char* size : {"32x24", "48x16"}) {
        const std::string part = dir.file(std::string(size) + ".m2v");
        ASSERT_TRUE(test::runFfmpeg("-f lavfi -i color=c=gray:size=" + std::string(size) +
                                    ":rate=25 -vf tinterlace=mode=interleave_top,setfield=tff -frames:v 3 "
                                    "-c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 2 -f mpeg2video '" +
                                    part + "'"));
        joined += " '" + part + "'";
    }
    const std::string path = dir.file("joined.m2v");
    ASSERT_EQ(std::system(("cat" + joined + " > '" + path + "'").c_str()), 0);
    const Decoded d = readAll(path);
    // The decoder gives up the first part's last frame at the change of sequence.
    std::vector<int> widths;
    for (const Picture& p : d.frames) widths.push_back(p.width());
    EXPECT_EQ(widths, (std::vector<int>{32, 32, 48, 48, 48}));
}

// Three segments of one colour each, of three shapes, one after the other in one transport stream.
struct Segment {
    int width, height;
    const char* colour;
    Bgr expected;
};
const Segment kSegments[] = {
    {64, 48, "red", {0, 0, 254}},
    {128, 72, "lime", {0, 255, 0}},
    {40, 120, "blue", {255, 0, 0}},
};

std::string sizeChangingStream(test::TempDir& dir) {
    std::string concat;
    for (const Segment& s : kSegments) {
        const std::string part = dir.file(std::string(s.colour) + ".ts");
        if (!test::runFfmpeg("-f lavfi -i color=c=" + std::string(s.colour) +
                             ":size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                             ":rate=10 -frames:v 3 -c:v mpeg2video -q:v 2 '" + part + "'"))
            return {};
        concat += (concat.empty() ? "" : " ") + std::string("'") + part + "'";
    }
    const std::string path = dir.file("sizes.ts");
    if (std::system(("cat " + concat + " > '" + path + "'").c_str()) != 0) return {};
    return path;
}

bool near(Bgr a, Bgr b) {
    return std::abs(a.b - b.b) < 24 && std::abs(a.g - b.g) < 24 && std::abs(a.r - b.r) < 24;
}

// The segment a picture belongs to by its size, or -1.
int segmentOf(const Picture& p) {
    for (int i = 0; i < 3; ++i)
        if (p.width() == kSegments[i].width && p.height() == kSegments[i].height) return i;
    return -1;
}

TEST_F(VideoStreamChangesTest, EachFrameOfAStreamThatChangesSizeHasItsOwnSizeAndPicture) {
    const std::string path = sizeChangingStream(dir);
    ASSERT_FALSE(path.empty());
    const Decoded d = readAll(path);
    int last = 0;
    std::vector<int> seen(3, 0);
    for (const Picture& p : d.frames) {
        const int s = segmentOf(p);
        ASSERT_GE(s, 0) << "a frame of " << p.width() << " x " << p.height();
        EXPECT_GE(s, last) << "segments in order";
        last = s;
        ++seen[s];
        // Converted at its own size: the whole picture, corners too, is its segment's colour.
        for (const auto& [x, y] :
             {std::pair{0, 0}, {p.width() - 1, p.height() - 1}, {p.width() / 2, p.height() / 2}})
            EXPECT_TRUE(near(p.pixel(x, y), kSegments[s].expected))
                << kSegments[s].colour << " at " << x << "," << y;
    }
    for (int i = 0; i < 3; ++i) EXPECT_GT(seen[i], 0) << kSegments[i].colour;
}

TEST_F(VideoStreamChangesTest, RewindGoesBackToTheFirstPartWhoseTimesTheLaterPartsRepeat) {
    const std::string path = sizeChangingStream(dir);
    ASSERT_FALSE(path.empty());
    VideoReader r;
    r.open(path);
    Picture p;
    std::int64_t ts = 0;
    while (r.read(p, ts)) {
    }
    ASSERT_TRUE(r.rewind());
    ASSERT_TRUE(r.read(p, ts));
    EXPECT_EQ(segmentOf(p), 0);
}

TEST_F(VideoStreamChangesTest, ThePlayingSourceHandsOnEveryNewSize) {
    const std::string path = sizeChangingStream(dir);
    ASSERT_FALSE(path.empty());
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> segments;
    bool ended = false;
    VideoFileSource s;
    s.setPaced(false);
    s.frames().setWake([&] {
        std::lock_guard l(m);
        // Taken on the decode thread, before the next frame can replace it.
        if (auto f = s.frames().take()) segments.push_back(segmentOf(f->picture));
        cv.notify_all();
    });
    s.setEventWake([&] {
        std::lock_guard l(m);
        ended = true;
        cv.notify_all();
    });
    ASSERT_TRUE(s.start(path));
    EXPECT_EQ(s.width(), 64);
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return ended; }));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front(), 0);
    EXPECT_EQ(segments.back(), 2);
    EXPECT_TRUE(std::find(segments.begin(), segments.end(), 1) != segments.end());
}

}  // namespace
}  // namespace vorlind
