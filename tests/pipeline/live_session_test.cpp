// The live session: parameters taken whole at each frame's start, every frame made handed on once or
// counted, commands ordered with frames, a clean stop with a frame in flight. Run under
// ThreadSanitizer too: every hand-off here crosses threads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/codec_trial.h"
#include "pipeline/display_image.h"
#include "pipeline/live_session.h"
#include "pipeline/recorder.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

using namespace std::chrono_literals;
using test::gradient;
using test::solidTileState;

std::vector<Bgr> greys() {
    std::vector<Bgr> out;
    for (int v = 0; v < 256; v += 8) out.push_back(Bgr{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    return out;
}

class TestCamera final : public LiveSource {
  public:
    Kind kind() const override { return Kind::Camera; }
    FrameMailbox& frames() override { return mailbox; }
    FrameMailbox mailbox;
};

// The owner's side: results arrive through the session's wake-up, as a queued call would bring them.
class Owner {
  public:
    void wake() {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        cv_.notify_all();
    }
    // Waits until a result can be taken (the limit only keeps a broken build from hanging).
    std::optional<LiveResult> next(LiveSession& session) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            if (auto r = session.takeResult()) return r;
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, 5ms);
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int wakes_ = 0;
};

class LiveSessionTest : public ::testing::Test {
  protected:
    LiveSessionTest() : state(solidTileState(greys(), 24, 6, 16, 4.0f / 3.0f)), session(state) {}
    ~LiveSessionTest() override { session.stop(); }

    void start() {
        session.start(camera, [this] { owner.wake(); });
    }
    static LiveParams mirror(OutputType type, bool sourceRatio) {
        LiveParams p;
        p.dispatch.outputType = type;
        p.dispatch.sourceRatio = sourceRatio;
        p.dispatch.videoRatio = 1.0f;
        return p;
    }
    // What a camera frame makes with one set of parameters, read whole: the dispatch on the test's
    // thread, with a state of its own.
    Picture expected(const Picture& frame, const LiveParams& p) {
        FrameDispatch dispatch(reference);
        dispatch.cameraFrame(frame, p.dispatch);
        return dispatch.output();
    }

    MosaicState state, reference = solidTileState(greys(), 24, 6, 16, 4.0f / 3.0f);
    TestCamera camera;  // outlives the session's run
    Owner owner;
    LiveSession session;
};

// Two parameter sets that differ in what the frame reads first (the cut) and last (the output type):
// a frame that mixed them would show a cut of one with the mirror of the other.
TEST_F(LiveSessionTest, ParametersChangeBetweenFramesAndNeverInsideOne) {
    const LiveParams a = mirror(OutputType::FlipH, false), b = mirror(OutputType::FlipV, true);
    const Picture frame = gradient(96, 64);
    const Picture expectedA = expected(frame, a), expectedB = expected(frame, b);
    ASSERT_NE(expectedA, expectedB);
    start();

    // One change between two frames shows in the second.
    const std::uint64_t ga = session.publish(a);
    camera.mailbox.put(frame, 1);
    auto first = owner.next(session);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->paramsGeneration, ga);
    EXPECT_EQ(*first->output, expectedA);
    const std::uint64_t gb = session.publish(b);
    camera.mailbox.put(frame, 2);
    auto second = owner.next(session);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->paramsGeneration, gb);
    EXPECT_EQ(*second->output, expectedB);

    // Changes racing the frames: every frame is made from one snapshot, the one it names.
    std::jthread publisher([&](const std::stop_token& stop) {
        for (int i = 0; !stop.stop_requested(); ++i) session.publish(i % 2 == 0 ? a : b);
    });
    std::jthread producer([&] {
        for (int i = 0; i < 200; ++i) {
            camera.mailbox.put(frame, 10 + i);
            std::this_thread::sleep_for(200us);
        }
    });
    producer.join();
    int checked = 0;
    while (checked < 30) {
        camera.mailbox.put(frame, 1000 + checked);
        auto r = owner.next(session);
        ASSERT_TRUE(r);
        // The publisher's snapshots alternate a, b from the generation after gb.
        const Picture& used = (r->paramsGeneration - gb) % 2 == 1 ? expectedA : expectedB;
        ASSERT_EQ(*r->output, used) << "generation " << r->paramsGeneration;
        ++checked;
    }
}

TEST_F(LiveSessionTest, EveryFrameMadeIsTakenOnceOrCountedAsDropped) {
    session.publish(mirror(OutputType::FlipH, true));
    start();
    constexpr int kFrames = 300;
    std::jthread producer([&] {
        for (int i = 1; i <= kFrames; ++i) {
            camera.mailbox.put(gradient(32, 24), i, 1'000'000 + i);
            if (i % 7 == 0) std::this_thread::sleep_for(300us);
        }
    });
    std::set<std::uint64_t> sequences;
    std::int64_t lastClock = 0;
    std::uint64_t taken = 0;
    // The owner is slow at times, so that results are replaced too.
    while (true) {
        auto r = session.takeResult();
        if (r) {
            EXPECT_TRUE(sequences.insert(r->sequence).second) << "result " << r->sequence << " taken twice";
            EXPECT_GT(r->clockUs, lastClock);  // the frame's own clock, never an older frame's
            lastClock = r->clockUs;
            ++taken;
            if (taken % 5 == 0) std::this_thread::sleep_for(1ms);
        }
        if (lastClock == 1'000'000 + kFrames) break;
        if (!r) std::this_thread::sleep_for(100us);
    }
    producer.join();
    session.stop();
    // Nothing vanished: frames put = replaced in the mailbox + made; made = taken + replaced results.
    EXPECT_EQ(camera.mailbox.dropped() + session.framesMade(), std::uint64_t{kFrames});
    EXPECT_EQ(taken + session.resultsDropped(), session.framesMade());
    EXPECT_FALSE(session.takeResult().has_value());
}

// A command posted before a frame runs before it; one posted after a frame's result runs after that
// frame and before the next. The output shows what the command wrote until a frame changes it.
TEST_F(LiveSessionTest, CommandsKeepTheirOrderWithFrames) {
    session.publish(mirror(OutputType::None, true));  // frames leave the output as it is
    start();
    std::vector<std::string> log;  // the session's thread only, read after stop()
    const auto note = [&](std::string what) {
        session.post([&log, what](FrameDispatch& d, MosaicState&) { log.push_back(what); });
    };
    const Picture red(state.geometry.mosaicWidth, state.geometry.mosaicHeight, Bgr{0, 0, 255});
    note("before 1");
    session.post([&](FrameDispatch& d, MosaicState&) { d.output() = red; });
    camera.mailbox.put(gradient(32, 24), 1);
    auto r1 = owner.next(session);
    ASSERT_TRUE(r1);
    EXPECT_EQ(*r1->output, red);
    note("after 1");
    camera.mailbox.put(gradient(32, 24), 2);
    auto r2 = owner.next(session);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->sequence, r1->sequence + 1);
    session.stop();
    EXPECT_EQ(log, (std::vector<std::string>{"before 1", "after 1"}));
}

// The text a text mosaic spells is read by the state's hook from the snapshot of the frame it draws,
// so that a text typed between two frames shows in the second.
TEST_F(LiveSessionTest, TheTextMosaicReadsTheTextOfItsOwnFrame) {
    std::vector<std::u32string> drawn;  // the session's thread only, read after stop()
    state.textMosaic = [&](Picture&) { drawn.push_back(session.inFlight().text); };
    LiveParams p = mirror(OutputType::Mosaic, false);
    p.dispatch.mosaic.text = true;
    p.text = U"first";
    session.publish(p);
    start();
    camera.mailbox.put(gradient(32, 24), 1);
    ASSERT_TRUE(session.waitResult(60s));
    p.text = U"second";
    session.publish(p);
    camera.mailbox.put(gradient(32, 24), 2);
    ASSERT_TRUE(session.waitResult(60s));
    session.stop();
    EXPECT_EQ(drawn, (std::vector<std::u32string>{U"first", U"second"}));
    // Outside a run the newest snapshot is the one read.
    p.text = U"third";
    session.publish(p);
    EXPECT_EQ(session.inFlight().text, U"third");
}

// call(): the command has run when it returns, after the frames taken before it and before those
// taken after; without a running session it runs at once on the caller's thread.
TEST_F(LiveSessionTest, CallReturnsOnceItsCommandRanInOrderWithFrames) {
    session.publish(mirror(OutputType::None, true));
    const Picture red(state.geometry.mosaicWidth, state.geometry.mosaicHeight, Bgr{0, 0, 255});
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    session.call([&](FrameDispatch& d, MosaicState&) {
        ranOn = std::this_thread::get_id();
        d.output() = red;
    });
    EXPECT_EQ(ranOn, caller);
    start();
    camera.mailbox.put(gradient(32, 24), 1);
    auto r1 = session.waitResult(60s);
    ASSERT_TRUE(r1);
    EXPECT_EQ(*r1->output, red);
    int framesSeen = -1;
    const Picture blue(red.width(), red.height(), Bgr{255, 0, 0});
    session.call([&](FrameDispatch& d, MosaicState&) {
        ranOn = std::this_thread::get_id();
        framesSeen = d.frameRate().frameCount();
        d.output() = blue;
    });
    EXPECT_NE(ranOn, caller);
    EXPECT_EQ(framesSeen, r1->frameCount);
    camera.mailbox.put(gradient(32, 24), 2);
    auto r2 = session.waitResult(60s);
    ASSERT_TRUE(r2);
    EXPECT_EQ(*r2->output, blue);
    EXPECT_EQ(r2->frameCount, r1->frameCount + 1);
    // A failing command's error reaches the caller.
    EXPECT_THROW(session.call([](FrameDispatch&, MosaicState&) { throw std::runtime_error("refused"); }),
                 std::runtime_error);
}

// A result carries what the window shows beside the output: the motion difference in a motion mode
// (as the dispatch left it), none otherwise; a frame for the inactive source makes no result.
TEST_F(LiveSessionTest, AResultCarriesTheMotionDifferenceOfAMotionMode) {
    struct Case {
        bool dynamicMotion;
        bool fileSource;
        bool result, motion;
    };
    for (const Case c :
         {Case{true, false, true, true}, Case{false, false, true, false}, Case{true, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "motion " << c.dynamicMotion << " file " << c.fileSource);
        LiveParams p = mirror(OutputType::FlipH, false);
        p.dispatch.dynamicMotion = c.dynamicMotion;
        p.dispatch.fileSource = c.fileSource;
        FrameDispatch reference(this->reference);
        reference.cameraFrame(gradient(64, 48), p.dispatch);
        reference.cameraFrame(Picture(64, 48, Bgr{40, 90, 200}), p.dispatch);
        session.publish(p);
        start();
        camera.mailbox.put(gradient(64, 48), 1);
        if (c.result) {
            ASSERT_TRUE(session.waitResult(60s));
        }
        camera.mailbox.put(Picture(64, 48, Bgr{40, 90, 200}), 2);
        std::optional<LiveResult> r = session.waitResult(c.result ? 60s : 20ms);
        session.stop();
        ASSERT_EQ(r.has_value(), c.result);
        if (!r) continue;
        ASSERT_EQ(r->motion != nullptr, c.motion);
        if (!c.motion) continue;
        const GreyPicture& want = reference.motion().difference();
        EXPECT_EQ(r->motion->width, want.width);
        EXPECT_EQ(r->motion->height, want.height);
        EXPECT_EQ(r->motion->pixels, want.pixels);
        EXPECT_GT(r->similarity, 0.0);
        EXPECT_LT(r->similarity, 1.0);
    }
}

// A recording lost on a full disk is told with the newest result, even when the owner took none of
// the results meanwhile and the one that carried the error was replaced. In a child process: the file
// size limit (SIGXFSZ ignored, so a write past it fails as on a full disk) is the whole process's.
TEST_F(LiveSessionTest, ALostRecordingIsToldEvenWhenItsResultWasReplaced) {
    const int codec = findCodec("MJPG");
    if (codec < 0) GTEST_SKIP() << "no Motion JPEG on this machine";
    const test::TempDir dir;
    const std::string path = dir.file("full.avi");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit fsize{200 * 1024, 200 * 1024};
        setrlimit(RLIMIT_FSIZE, &fsize);
        std::string told = "no result";
        {
            VideoRecorder recorder;
            recorder.open(path, availableCodecs()[static_cast<std::size_t>(codec)], 25, Backlog::Drop);
            LiveParams p = mirror(OutputType::FlipH, false);
            p.record = true;
            session.publish(p);
            session.setRecorder(&recorder);
            start();
            for (int i = 0; i < 400; ++i) {
                camera.mailbox.put(gradient(320 + i % 7, 240), i + 1);
                // Each frame made before the next is put, none taken.
                while (session.framesMade() < static_cast<std::uint64_t>(i + 1))
                    std::this_thread::sleep_for(100us);
            }
            if (auto r = session.takeResult())
                told = r->recordingError.empty() ? "no error" : r->recordingError;
            session.stop();
        }
        (void)!write(fds[1], told.data(), told.size());
        _exit(0);
    }
    close(fds[1]);
    std::string told;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) told.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(told.find("cannot write the recording"), std::string::npos) << told;
}

// stop() while a frame is being made: the frame is finished, the thread joined, and the session runs
// again afterwards.
TEST_F(LiveSessionTest, StopsCleanlyWithAFrameInFlight) {
    std::mutex m;
    std::condition_variable cv;
    bool inFrame = false;
    std::atomic<bool> frameFinished{false};
    state.textMosaic = [&](Picture& output) {
        {
            std::lock_guard lock(m);
            inFrame = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(30ms);  // stop() arrives meanwhile
        output.fill(Bgr{1, 2, 3});
        frameFinished = true;
    };
    LiveParams p;
    p.dispatch.outputType = OutputType::Mosaic;
    p.dispatch.mosaic.text = true;
    session.publish(p);
    start();
    camera.mailbox.put(gradient(64, 48), 1);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return inFrame; }));
    }
    session.stop();
    EXPECT_TRUE(frameFinished);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.framesMade(), 1u);

    state.textMosaic = nullptr;
    session.publish(mirror(OutputType::FlipV, true));
    start();
    camera.mailbox.put(gradient(64, 48), 2);
    auto r = owner.next(session);
    ASSERT_TRUE(r);  // the finished frame's result, or the new one's
    if (r->sequence == 1) r = owner.next(session);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sequence, 2u);
}

// The display image is the output at the size asked for, nearest pixel, in 0xffRRGGBB.
TEST(DisplayImage, ScalesByTheNearestPixelIntoRgb32) {
    const Picture p = gradient(4, 2);
    struct Case {
        int w, h;
    } cases[] = {{4, 2}, {8, 4}, {2, 1}, {0, 0}};
    for (const Case& c : cases) {
        const DisplayImage d = makeDisplayImage(p, c.w, c.h);
        const int w = c.w > 0 ? c.w : 4, h = c.h > 0 ? c.h : 2;
        ASSERT_EQ(d.width, w);
        ASSERT_EQ(d.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Bgr s = p.pixel(x * 4 / w, y * 2 / h);
                EXPECT_EQ(d.pixels[std::size_t(y * w + x)],
                          0xFF000000U | (std::uint32_t{s.r} << 16) | (std::uint32_t{s.g} << 8) | s.b)
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
    EXPECT_TRUE(makeDisplayImage(Picture(), 10, 10).empty());
}

}  // namespace
}  // namespace vorlind
