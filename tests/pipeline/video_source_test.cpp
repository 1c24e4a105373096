// The video file reader and source: containers, frames, rewind, looping, pacing and bad files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/read_ahead.h"
#include "pipeline/video_reader.h"
#include "pipeline/video_source.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

using namespace std::chrono_literals;

// Drives the file reader and the playing source with clips that ffmpeg makes for each test. The
// reader tests pull frames on the test's own thread through open, read and rewind. The source
// delivers frames and end-of-stream events from a thread of its own, so its tests attach a Waiter
// before starting it and block until enough events have come. An end of stream stays pending until
// the test calls handleEvents, whose argument chooses between looping and pausing at the start.
// Tests of order turn pacing off to run as fast as decoding allows; tests of timing leave it on.
class VideoTest : public ::testing::Test {
  protected:
    // A 64 x 48 clip of 10 frames at 25 fps with a sound track.
    std::string clip(const std::string& name, const std::string& codec = "mpeg4") {
        const std::string path = dir.file(name);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value; a failed ffmpeg run is recorded and the caller goes on with the path.
        EXPECT_TRUE(test::makeClip(path, 64, 48, 25, 10, codec)) << "ffmpeg could not make " << name;
        return path;
    }
    // gtest builds the fixture anew for each test, so several tests can use the name clip.avi.
    test::TempDir dir;
};

TEST_F(VideoTest, ReadsEveryFrameOfTheCommonContainers) {
    struct Case {
        const char* name;
        const char* codec;
    } cases[] = {{"clip.avi", "mpeg4"}, {"clip.wmv", "wmv2"}, {"clip.mov", "mjpeg"}};
    for (const auto& c : cases) {
        VideoReader r;
        ASSERT_NO_THROW(r.open(clip(c.name, c.codec))) << c.name;
        EXPECT_EQ(r.width(), 64);
        EXPECT_EQ(r.height(), 48);
        EXPECT_NEAR(r.frameRate(), 25.0, 0.01) << c.name;
        Picture p;
        std::int64_t ts = -1, last = -1;
        int frames = 0;
        while (r.read(p, ts)) {
            ++frames;
            EXPECT_EQ(p.width(), 64);
            EXPECT_GT(ts, last);
            last = ts;
        }
        EXPECT_EQ(frames, 10) << c.name;
        EXPECT_NEAR(static_cast<double>(last), 9 * 40000.0, 1000.0) << c.name;
    }
}

TEST_F(VideoTest, ColoursArriveInBlueGreenRedOrder) {
    const std::string path = dir.file("red.avi");
    ASSERT_TRUE(
        test::runFfmpeg("-f lavfi -i color=c=red:size=32x32:rate=5 -frames:v 2 -c:v mjpeg '" + path + "'"));
    VideoReader r;
    ASSERT_NO_THROW(r.open(path));
    Picture p;
    std::int64_t ts = 0;
    ASSERT_TRUE(r.read(p, ts));
    const Bgr c = p.pixel(16, 16);
    EXPECT_GT(c.r, 220);
    EXPECT_LT(c.g, 40);
    EXPECT_LT(c.b, 40);
}

TEST_F(VideoTest, RewindGivesTheFirstFrameAgain) {
    VideoReader r;
    ASSERT_NO_THROW(r.open(clip("clip.avi")));
    Picture first, p;
    std::int64_t ts = 0;
    ASSERT_TRUE(r.read(first, ts));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(r.read(p, ts));
    ASSERT_NE(p, first);
    ASSERT_TRUE(r.rewind());
    ASSERT_TRUE(r.read(p, ts));
    EXPECT_EQ(ts, 0);
    EXPECT_EQ(p, first);
}

TEST_F(VideoTest, BadFilesOpenAsNothing) {
    std::ofstream(dir.file("notes.avi")) << "this is not a video at all\n";
    std::ofstream(dir.file("empty.mov"));
    ASSERT_EQ(mkfifo(dir.file("pipe.avi").c_str(), 0600), 0);
    for (const std::string name : {"missing.wmv", "notes.avi", "empty.mov", "pipe.avi", ""}) {
        VideoReader r;
        EXPECT_THROW(r.open(name.empty() ? dir.str() : dir.file(name)), vorlind::Error) << name;
        EXPECT_FALSE(r.isOpen()) << name;
        EXPECT_EQ(r.width(), 0);
        Picture p;
        std::int64_t ts = 0;
        EXPECT_FALSE(r.read(p, ts));

        VideoFileSource s;
        EXPECT_FALSE(s.start(name.empty() ? dir.str() : dir.file(name))) << name;
        EXPECT_EQ(s.width(), 0);
        EXPECT_EQ(s.height(), 0);
        EXPECT_FALSE(s.connected());
        EXPECT_FALSE(s.frames().take().has_value());
        EXPECT_EQ(s.handleEvents(true), 0);
    }
}

TEST_F(VideoTest, ATruncatedFileEndsEarlyWithoutHarm) {
    const std::string path = clip("clip.avi");
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size / 2);
    VideoReader r;
    try {
        r.open(path);
    } catch (const vorlind::Error&) {
        return;  // refusing it outright is fine too
    }
    Picture p;
    std::int64_t ts = 0;
    int frames = 0;
    while (r.read(p, ts)) ++frames;
    EXPECT_LT(frames, 10);
    EXPECT_FALSE(r.read(p, ts));
}

// Frames read ahead on a thread come as the reader gives them, in order, with their times, to the end;
// a reading stopped midway (the pictures handed back for reuse) ends at once.
TEST_F(VideoTest, ReadingAheadGivesTheReadersFramesInOrder) {
    const std::string path = clip("ahead.avi");
    struct Frame {
        Picture p;
        std::int64_t ts, duration;
    };
    std::vector<Frame> direct;
    {
        VideoReader r;
        r.open(path);
        Frame f{};
        while (r.read(f.p, f.ts, f.duration)) direct.push_back(f);
    }
    ASSERT_EQ(direct.size(), 10u);
    for (int depth : {1, 3}) {
        VideoReader r;
        r.open(path);
        ReadAhead ahead(r, depth);
        Picture p;
        std::int64_t ts = 0, duration = 0;
        for (const Frame& f : direct) {
            ASSERT_TRUE(ahead.read(p, ts, duration)) << depth;
            EXPECT_EQ(p, f.p) << depth;
            EXPECT_EQ(ts, f.ts) << depth;
            EXPECT_EQ(duration, f.duration) << depth;
        }
        EXPECT_FALSE(ahead.read(p, ts, duration)) << depth;
        EXPECT_FALSE(ahead.read(p, ts, duration)) << depth;
    }
    VideoReader r;
    r.open(path);
    ReadAhead stopped(r, 2);
    Picture p;
    std::int64_t ts = 0, duration = 0;
    EXPECT_TRUE(stopped.read(p, ts, duration));
}

TEST_F(VideoTest, FramesAreShownUprightWithSquarePixels) {
    // A blue 64 x 48 picture with a red 16 x 12 block in its top-left corner, stored as phones store
    // turned pictures (a rotation tag) or with wide pixels (a sample aspect ratio).
    const std::string plain = dir.file("mark.avi");
    ASSERT_TRUE(test::runFfmpeg(
        "-f lavfi -i 'color=c=blue:size=64x48:rate=10,drawbox=x=0:y=0:w=16:h=12:color=red:t=fill' "
        "-frames:v 2 -c:v mpeg4 -q:v 2 '" +
        plain + "'"));
    struct Case {
        const char* name;
        std::string options;  // how the plain clip is restored
        int width, height;
        int redX, redY;  // a point inside the red block as the ffmpeg program shows the file
    };
    const Case cases[] = {
        {"as stored", "-c copy", 64, 48, 4, 4},
        {"rotate 90", "-c copy -metadata:s:v rotate=90", 48, 64, 4, 60},
        {"rotate 180", "-c copy -metadata:s:v rotate=180", 64, 48, 60, 44},
        {"rotate 270", "-c copy -metadata:s:v rotate=270", 48, 64, 44, 4},
        {"pixels 4:3 wide", "-vf setsar=4/3 -c:v mpeg4 -q:v 2", 85, 48, 19, 4},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("mark.mov");
        ASSERT_TRUE(test::runFfmpeg("-i '" + plain + "' " + c.options + " '" + path + "'")) << c.name;
        VideoReader r;
        ASSERT_NO_THROW(r.open(path));
        EXPECT_EQ(r.width(), c.width) << c.name;
        EXPECT_EQ(r.height(), c.height) << c.name;
        Picture p;
        std::int64_t ts = 0;
        ASSERT_TRUE(r.read(p, ts)) << c.name;
        ASSERT_EQ(p.width(), c.width) << c.name;
        ASSERT_EQ(p.height(), c.height) << c.name;
        const Bgr red = p.pixel(c.redX, c.redY), blue = p.pixel(c.width - 1 - c.redX, c.height - 1 - c.redY);
        EXPECT_GT(red.r, 200) << c.name;
        EXPECT_LT(red.b, 60) << c.name;
        EXPECT_GT(blue.b, 200) << c.name << ": the opposite corner is blue";
    }
}

// Collects the source's wake-ups on the test's thread.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    // Both counts are guarded by m and never reset, so waits name totals since attach, not new
    // events.
    int events = 0, frames = 0;

    // Call this before the source starts, or early wake-ups go uncounted.
    void attach(VideoFileSource& s) {
        s.setEventWake([this] { bump(events); });
        s.frames().setWake([this] { bump(frames); });
    }
    void bump(int& n) {
        {
            std::lock_guard l(m);
            ++n;
        }
        // Notifying after the lock is released spares the woken thread from blocking on the mutex
        // at once.
        cv.notify_all();
    }
    int framesSeen() {
        std::lock_guard l(m);
        return frames;
    }
    // An event that came before the call counts too, as the predicate is tested first. After 10
    // seconds without enough events it returns false, so a stuck source fails the test instead of
    // hanging it.
    bool waitEvents(int n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, [&] { return events >= n; });
    }
};

// A paced file's frame carries its presentation time mapped to the steady clock: the times of two
// frames of one pass lie as far apart as their timestamps, whenever the owner takes them.
TEST_F(VideoTest, PacedFramesCarryTheirPresentationTimeOnTheSteadyClock) {
    VideoFileSource s;
    ASSERT_TRUE(s.start(clip("clip.avi")));
    std::vector<Frame> frames;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (frames.size() < 3 && std::chrono::steady_clock::now() < limit) {
        if (auto f = s.frames().take()) {
            EXPECT_LE(f->clockUs, steadyMicros());
            if (frames.empty() || f->timestampUs > frames.back().timestampUs) frames.push_back(std::move(*f));
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].clockUs - frames[0].clockUs, frames[i].timestampUs - frames[0].timestampUs);
    s.disconnect();
}

TEST_F(VideoTest, EndOfStreamLoopsWhenActiveAndPausesAtTheStartOtherwise) {
    Waiter w;  // outlives the source, whose thread calls it
    VideoFileSource s;
    s.setPaced(false);
    w.attach(s);
    ASSERT_TRUE(s.start(clip("clip.avi")));
    EXPECT_EQ(s.width(), 64);
    EXPECT_EQ(s.height(), 48);
    EXPECT_EQ(s.state(), VideoFileSource::State::Running);

    ASSERT_TRUE(w.waitEvents(1));
    EXPECT_EQ(s.pendingEvents(), 1);
    EXPECT_TRUE(s.frames().take().has_value());
    EXPECT_EQ(s.handleEvents(true), 1);  // active source: rewind and run again
    EXPECT_EQ(s.state(), VideoFileSource::State::Running);
    ASSERT_TRUE(w.waitEvents(2));  // a second pass
    // No frame was taken during the second pass, yet the one handed out is the tenth, so a slow
    // consumer gets the newest picture and not a backlog.
    const auto last = s.frames().take();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->timestampUs, 9 * 40000);

    EXPECT_EQ(s.handleEvents(false), 1);  // camera is the source: rewind and pause
    EXPECT_EQ(s.state(), VideoFileSource::State::Paused);
    // Resuming after the pause plays the rewound clip through to a third end.
    s.run();
    ASSERT_TRUE(w.waitEvents(3));

    s.disconnect();
    EXPECT_EQ(s.width(), 0);
    EXPECT_FALSE(s.frames().take().has_value());
}

TEST_F(VideoTest, PausedAndStoppedSourcesDeliverNothingAndSeekRestarts) {
    Waiter w;  // outlives the source, whose thread calls it
    VideoFileSource s;
    s.setPaced(false);
    w.attach(s);
    // connect opens the file without playing it, unlike start.
    ASSERT_TRUE(s.connect(clip("clip.avi")));
    EXPECT_EQ(s.state(), VideoFileSource::State::Stopped);
    s.pause();
    // Gives an unpaced source time to deliver a frame wrongly before the checks.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(s.frames().take().has_value());
    EXPECT_EQ(w.framesSeen(), 0);

    s.run();
    ASSERT_TRUE(w.waitEvents(1));
    s.pause();
    s.seekToStart();
    EXPECT_FALSE(s.frames().take().has_value());  // nothing from before the seek
    s.handleEvents(true);
    // The first end is already counted, so this needs another one after the seek.
    ASSERT_TRUE(w.waitEvents(2));
}

TEST_F(VideoTest, PacedPlaybackFollowsTheTimestamps) {
    const std::string path = dir.file("short.avi");
    ASSERT_TRUE(test::makeClip(path, 32, 24, 25, 5, "mpeg4"));
    Waiter w;  // outlives the source, whose thread calls it
    VideoFileSource s;
    w.attach(s);
    // The clock starts before the file is opened, so a slow machine can only lengthen the measured
    // time and never break the lower bound.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.start(path));
    ASSERT_TRUE(w.waitEvents(1));
    // The fifth frame is due 160 ms after the first; it cannot have come sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 160ms);
}

TEST_F(VideoTest, TheLastFrameIsShownForItsDurationBeforeTheFileLoops) {
    // One picture lasting half a second: the end comes no sooner, so the file cannot loop as fast
    // as it decodes.
    const std::string path = dir.file("one.mkv");
    // One frame at 2 fps lasts 500 ms, the bound checked below.
    ASSERT_TRUE(
        test::runFfmpeg("-f lavfi -i color=c=gray:size=32x24:rate=2 -frames:v 1 -c:v mpeg4 '" + path + "'"));
    Waiter w;  // outlives the source, whose thread calls it
    VideoFileSource s;
    w.attach(s);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.start(path));
    ASSERT_TRUE(w.waitEvents(1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    // The picture is delivered once and then held, not sent again while its time runs.
    EXPECT_EQ(w.framesSeen(), 1);
}

TEST_F(VideoTest, AFileThatVanishesWhilePlayingDoesNoHarm) {
    const std::string path = clip("clip.avi");
    Waiter w;  // outlives the source, whose thread calls it
    VideoFileSource s;
    s.setPaced(false);
    w.attach(s);
    ASSERT_TRUE(s.start(path));
    // On POSIX systems a removed file stays readable through a descriptor that is already open, so
    // both passes can play without the name.
    std::filesystem::remove(path);
    ASSERT_TRUE(w.waitEvents(1));
    s.handleEvents(true);
    ASSERT_TRUE(w.waitEvents(2));
    EXPECT_EQ(s.width(), 64);
}

TEST_F(VideoTest, LoadingAnotherFileReplacesTheFirst) {
    VideoFileSource s;
    s.setPaced(false);
    ASSERT_TRUE(s.start(clip("clip.avi")));
    const std::string other = dir.file("other.mov");
    ASSERT_TRUE(test::makeClip(other, 32, 24, 25, 3, "mjpeg"));
    // Starts the second file with no disconnect in between, possibly while the first is still
    // playing.
    ASSERT_TRUE(s.start(other));
    EXPECT_EQ(s.width(), 32);
    EXPECT_EQ(s.height(), 24);
    // A failed start also lets go of the file loaded before, so the size drops to 0 instead of
    // staying at 32 x 24.
    EXPECT_FALSE(s.start(dir.file("gone.avi")));
    EXPECT_EQ(s.width(), 0);
}

}  // namespace
}  // namespace vorlind
