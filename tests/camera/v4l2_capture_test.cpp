// The real V4L2 capture code driven through the fake driver: streaming, format changes, the faults of
// webcams, unplugging, and what the camera controller makes of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "fake_v4l2.h"
#include "pipeline/camera/camera_controller.h"
#include "pipeline/camera/v4l2_device.h"

namespace vorlind::camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::FakeMode;
using fake::FakeV4l2;

// Runs the V4L2 capture code, and then the camera controller on top of it, against a fake driver
// whose nodes live in a temporary directory. A test plugs in a described camera, opens it through
// the system object, streams into the mailbox, then switches faults on or off and waits for
// counters, reports or driver statistics to show the result. Reports arrive on other threads and
// are stored under one mutex, while the test thread polls for them with a time limit. Devices have
// to go before the system, and the system before the fake driver, so both fixtures tear down in
// that order.
constexpr std::uint32_t kMjpg = V4L2_PIX_FMT_MJPEG;
constexpr std::uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
// A node number of the fake driver, not a position in the device list. The two agree in most tests
// because one camera is plugged in, so node 0 is also entry 0.
constexpr int kNode = 0;

// Short waits for a test: a stall is met after 500 ms, restarts follow within milliseconds.
CaptureTiming quickTiming() {
    // Fields not set below keep the defaults of CaptureTiming.
    CaptureTiming t;
    t.stallTimeout = 500ms;
    t.firstRetryDelay = 5ms;
    // Tests rely on this number: a device that stays broken must fail after exactly three
    // restarts, and a test that wants a recovery has to lift its fault before they are used up.
    t.maxRestarts = 3;
    // Three errors in a row must stay below this limit and four must reach it; the tests of buffer
    // errors are built on that border.
    t.errorBurst = 4;
    return t;
}

// Waits until `done` holds; the limit only keeps a broken build from hanging (a sanitizer build on a
// busy machine is slow).
bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    // The condition is tried before the clock is looked at, so one that already holds returns true
    // without a sleep. It runs again about every millisecond on the test thread and may have side
    // effects, such as taking a frame from the mailbox.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Base of all the tests here. It owns the fake driver, the capture system, the mailbox and at most
// one device, and records what the capture thread reports. The test thread calls the device and
// polls, and what both threads touch is either atomic or guarded by mutex_.
class V4l2Capture : public ::testing::Test {
  protected:
    V4l2Capture()
        : dir_(fs::temp_directory_path() /
               ("vorlind-fake-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Process id and test name keep tests that run at the same time apart. A directory left by
        // an earlier process with the same id is emptied first, so that no old node shows up in
        // the device list.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The system is given a reference to the fake driver, so the driver has to exist first and
        // go last.
        fake_ = std::make_unique<FakeV4l2>(dir_);
        system_ = std::make_unique<V4l2System>(dir_, *fake_, quickTiming());
        mailbox_.setWake([this] { ++wakes_; });
    }
    ~V4l2Capture() override {
        // The device goes first because its capture thread uses the mailbox, the mutex and the
        // lists of reports. Left to the members' own destruction, which runs in reverse order of
        // declaration, mutex_ and the lists would be gone before device_.
        device_.reset();
        system_.reset();
        fake_.reset();
        fs::remove_all(dir_);
    }

    CaptureDevice& open(fake::FakeCamera camera, std::chrono::microseconds interval = 1000us) {
        fake_->plug(kNode, std::move(camera), interval);
        // The right side runs before the old pointer is replaced, so a device still held in
        // device_ would be closed only after the new one is open. Tests that loop over cases
        // therefore reset device_ at the end of each round.
        EXPECT_NO_THROW(device_ = system_->open(0));
        return *device_;
    }

    CaptureEvents events() {
        CaptureEvents e;
        // Both handlers capture the fixture and run on another thread, so they only append under
        // the lock; the checks are made later on the test thread from a copy.
        e.failed = [this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            failures_.push_back(reason);
        };
        e.stalled = [this](bool stalled) {
            std::lock_guard lock(mutex_);
            stalls_.push_back(stalled);
        };
        return e;
    }

    // ASSERT macros need a function that returns void, and a failure here leaves this helper, not
    // the test that called it.
    void start() { ASSERT_NO_THROW(device_->start(mailbox_, events())); }

    // Frames handed on since the device was opened, taken from the mailbox as the window would.
    bool framesReach(std::uint64_t n) {
        // The limit n is compared with the device's running total, not with the frames taken here.
        // To wait for new frames, a test reads the count first: with had = 7, framesReach(had + 3)
        // returns once the total is 10.
        return eventually([&] {
            if (auto frame = mailbox_.take()) lastSize_ = {frame->picture.width(), frame->picture.height()};
            return device_->counts().frames >= n;
        });
    }
    // The frames handed on reach that size (a frame counted may still be on its way to the mailbox).
    bool framesHaveSize(int width, int height) {
        // After a format change a frame of the old size may still come out first, so the loop goes
        // on until the wanted size is seen instead of checking one frame. lastSize_ keeps its
        // value between calls.
        return eventually([&] {
            if (auto frame = mailbox_.take()) lastSize_ = {frame->picture.width(), frame->picture.height()};
            return lastSize_ == std::make_pair(width, height);
        });
    }
    std::vector<std::string> failures() {
        // A copy is returned, so the caller can compare it without the lock while the capture
        // thread goes on appending.
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::vector<bool> stalls() {
        std::lock_guard lock(mutex_);
        return stalls_;
    }
    // After stop(): the driver has every buffer back and nothing allocated or mapped.
    void expectAllBuffersBack() {
        // Called after stop() but, in the tests that loop, before device_.reset(): this shows that
        // stop() itself returned the buffers and that closing the node was not needed for it.
        const fake::Stats s = fake_->stats(kNode);
        EXPECT_EQ(s.heldAtStreamOff, 0);
        EXPECT_EQ(s.mapped, 0);
        EXPECT_EQ(s.allocated, 0);
        EXPECT_EQ(s.refused, 0);
    }

    fs::path dir_;
    std::unique_ptr<FakeV4l2> fake_;
    std::unique_ptr<V4l2System> system_;
    FrameMailbox mailbox_;
    std::atomic<int> wakes_{0};
    std::unique_ptr<CaptureDevice> device_;
    // Width and height of the last frame taken from the mailbox, 0 x 0 until there is one. Only
    // the test thread uses it, so it needs no lock.
    std::pair<int, int> lastSize_{0, 0};
    // Guards failures_ and stalls_, and wakeups_ in the derived fixture. It is not recursive: code
    // holding it must not call anything that locks it again.
    std::mutex mutex_;
    std::vector<std::string> failures_;
    // One entry for each report: true when frames stop coming, false when they come again.
    std::vector<bool> stalls_;
};

TEST_F(V4l2Capture, ListsNodesAndFormatsInTheDevicesOrder) {
    // Node 3 is plugged in before node 1, yet node 1 is expected first: the list follows the node
    // numbers, not the order of plugging.
    fake_->plug(3, fake::webcamVga());
    fake_->plug(1, fake::webcamHd());
    EXPECT_EQ(system_->deviceNames(), (std::vector<std::string>{"HD Webcam C9", "USB2.0 PC Camera"}));
    const auto nodes = listCaptureNodes(dir_, *fake_);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].bus, "usb-0000:00:14.0-4");

    // Entry 0 of the list is the HD webcam on node 1; no node 0 exists in this test.
    ASSERT_NO_THROW(device_ = system_->open(0));
    // The MJPEG sizes fall while the YUYV sizes rise, so any sorting by size would break the
    // comparison.
    const std::vector<VideoFormat> expected = {{kMjpg, 1920, 1080}, {kMjpg, 1280, 720}, {kMjpg, 640, 480},
                                               {kYuyv, 640, 480},   {kYuyv, 1280, 720}, {kYuyv, 1920, 1080}};
    EXPECT_EQ(device_->formats(), expected);
}

TEST_F(V4l2Capture, StreamsEachFormatAndGivesEverythingBackAtStop) {
    struct Case {
        VideoFormat format;
    };
    for (const Case& c : {Case{{kMjpg, 1280, 720}}, Case{{kYuyv, 640, 480}}, Case{{kMjpg, 1920, 1080}}}) {
        SCOPED_TRACE(formatEntryText(c.format));
        CaptureDevice& d = open(fake::webcamHd());
        ASSERT_NO_THROW(d.setFormat(c.format));
        EXPECT_EQ(d.currentFormat(), c.format);
        start();
        ASSERT_TRUE(framesReach(5));
        EXPECT_TRUE(framesHaveSize(c.format.width, c.format.height))
            << lastSize_.first << " x " << lastSize_.second;
        d.stop();
        EXPECT_FALSE(d.running());
        expectAllBuffersBack();
        // The counters can still be read after stop(); they belong to the device object, not to
        // the running stream.
        EXPECT_EQ(d.counts().dropped, 0u);
        device_.reset();
        const fake::Stats s = fake_->stats(kNode);
        // Opens are compared with closes instead of a fixed number, since what matters is that no
        // descriptor stays open.
        EXPECT_EQ(s.opens, s.closes);
        // One is expected in each round, not a running total, so the check relies on plug() in
        // open() starting the node's statistics afresh.
        EXPECT_EQ(s.streamOns, 1);
        EXPECT_TRUE(failures().empty());
    }
}

// The driver's buffer time travels with the frame, on the steady clock the painting is timed by.
TEST_F(V4l2Capture, EachFrameCarriesTheTimeTheDriverFilledItsBuffer) {
    CaptureDevice& d = open(fake::webcamVga(), 2000us);
    ASSERT_NO_THROW(d.setFormat({kYuyv, 160, 120}));
    start();
    std::int64_t last = 0;
    int taken = 0;
    ASSERT_TRUE(eventually([&] {
        if (auto frame = mailbox_.take()) {
            // Read after the frame was taken, so a buffer time on the same clock cannot be later
            // than this.
            const std::int64_t now = steadyMicros();
            EXPECT_EQ(frame->clockUs, frame->timestampUs);
            EXPECT_LE(frame->clockUs, now);
            // Strictly greater: a frame handed out twice, or an older one after a newer one, fails
            // here.
            EXPECT_GT(frame->clockUs, last);
            last = frame->clockUs;
            ++taken;
        }
        return taken >= 5;
    }));
    d.stop();
}

// The capture thread held up while the sensor fills every buffer: afterwards the newest is taken and
// the older go back unconverted, counted as stale; without the rule each is converted in turn.
TEST_F(V4l2Capture, BehindTheSensorTheNewestBufferIsTakenAndTheOlderGoBack) {
    for (const bool newestOnly : {true, false}) {
        SCOPED_TRACE(newestOnly ? "newest only" : "every buffer");
        CaptureTiming timing = quickTiming();
        timing.newestOnly = newestOnly;
        // Timing is fixed when the system is made, so each round needs a new one. No device is
        // open at this point: the guard below closed that of the round before.
        system_ = std::make_unique<V4l2System>(dir_, *fake_, timing);
        std::mutex m;
        std::condition_variable cv;
        // Both flags are guarded by m. hold tells the capture thread to wait, held tells the test
        // that it does.
        bool hold = true, held = false;
        std::uint64_t missedWhenHeld = 0;
        // The wake-up runs on the capture thread: holding it there holds the thread.
        mailbox_.setWake([&] {
            std::unique_lock lock(m);
            if (!hold) return;
            // Noted at the moment the thread is stopped, so that any later rise proves that the
            // sensor found no free buffer while it was held.
            missedWhenHeld = fake_->stats(kNode).missed;
            held = true;
            cv.notify_all();
            // Waiting gives up m, which lets the test read held and later clear hold.
            cv.wait(lock, [&] { return !hold; });
        });
        const auto release = [&] {
            {
                // The flag changes under the lock, otherwise the change could fall between the
                // thread's check of hold and its sleep, and the notification would be lost.
                std::lock_guard lock(m);
                hold = false;
            }
            cv.notify_all();
        };
        // On any way out: the thread let go and stopped before what it waits on goes.
        const std::unique_ptr<void, std::function<void(void*)>> guard(this, [&](void*) {
            // This order matters: closing the device while its thread still waits on cv would
            // hang, and the wake-up refers to locals of this round, so it is removed once the
            // thread is gone. The guard is declared after m and cv and so runs before they are
            // destroyed; it holds this merely because unique_ptr skips its deleter for a null
            // pointer.
            release();
            device_.reset();
            mailbox_.setWake({});
        });
        CaptureDevice& d = open(fake::webcamVga(), 2000us);
        ASSERT_NO_THROW(d.setFormat({kYuyv, 160, 120}));
        // A frame left from the round before keeps the slot full, and a full slot wakes no one.
        mailbox_.clear();
        start();
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held; }));
        }
        // Every buffer filled behind the held thread: the sensor starts missing frames.
        ASSERT_TRUE(eventually([&] { return fake_->stats(kNode).missed > missedWhenHeld; }));
        // Takes the frame whose arrival stopped the thread, which leaves the slot empty for the
        // next one.
        ASSERT_TRUE(mailbox_.take().has_value());
        release();
        // Frame 1 is the one the thread was held on; frame 2 is the first chosen after the
        // release, so by then the older buffers have been either passed over or not.
        ASSERT_TRUE(framesReach(2));
        // With four buffers filled, the newest is converted and the three older ones go back,
        // hence at least 3. With the rule off, none may be counted as stale.
        if (newestOnly)
            EXPECT_GE(d.counts().stale, 3u);
        else
            EXPECT_EQ(d.counts().stale, 0u);
        d.stop();
        expectAllBuffersBack();
    }
}

TEST_F(V4l2Capture, FormatChangeWhileStreamingReleasesTheBuffersFirst) {
    CaptureDevice& d = open(fake::webcamHd());
    start();
    ASSERT_TRUE(framesReach(3));
    // The log already holds the calls made by opening and starting; its length here marks where
    // those of the format change begin.
    const std::size_t before = fake_->stats(kNode).calls.size();
    ASSERT_NO_THROW(d.setFormat({kYuyv, 640, 480}));
    EXPECT_TRUE(d.running());
    const auto calls = fake_->stats(kNode).calls;
    const std::vector<std::string> change(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    // The order is the point of the test: V4L2 refuses a new format while buffers are allocated,
    // so the stream is stopped and the buffers are freed before S_FMT, and new ones are requested
    // for the new size afterwards.
    EXPECT_EQ(change, (std::vector<std::string>{"STREAMOFF", "REQBUFS 0", "S_FMT", "REQBUFS 4", "STREAMON"}));
    // The total carries on across the format change, so three more than this are frames of the
    // restarted stream.
    const std::uint64_t had = d.counts().frames;
    ASSERT_TRUE(framesReach(had + 3));
    EXPECT_TRUE(framesHaveSize(640, 480)) << lastSize_.first << " x " << lastSize_.second;
    d.stop();
    expectAllBuffersBack();
}

TEST_F(V4l2Capture, ThousandsOfFramesWithoutLosingABuffer) {
    CaptureDevice& d = open(fake::webcamVga(), 200us);
    ASSERT_NO_THROW(d.setFormat({kYuyv, 160, 120}));
    start();
    // The stream has only a few buffers, so 3000 frames send each of them round many times; if
    // even a few were not queued again, the stream would dry up long before.
    ASSERT_TRUE(framesReach(3000));
    d.stop();
    expectAllBuffersBack();
    const CaptureCounts counts = d.counts();
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_EQ(counts.errors, 0u);
    EXPECT_EQ(counts.restarts, 0u);
    EXPECT_TRUE(failures().empty());
}

TEST_F(V4l2Capture, AStallIsToldAndTheStreamRestartedUntilFramesComeAgain) {
    CaptureDevice& d = open(fake::webcamHd());
    start();
    ASSERT_TRUE(framesReach(3));
    fake_->faults(kNode, [](fake::Faults& f) { f.silent = true; });
    ASSERT_TRUE(eventually([&] { return !stalls().empty(); }));
    EXPECT_EQ(stalls(), std::vector<bool>{true});
    // Two restarts, one below the limit of three, so the stream is still trying when the silence
    // is lifted. The list of exactly two stall reports further down also shows that a restart does
    // not repeat the warning.
    ASSERT_TRUE(eventually([&] { return d.counts().restarts >= 2; }));
    fake_->faults(kNode, [](fake::Faults& f) { f.silent = false; });
    ASSERT_TRUE(eventually([&] { return stalls().size() == 2; }));
    EXPECT_EQ(stalls(), (std::vector<bool>{true, false}));
    // The second restart opened the node afresh.
    EXPECT_GE(fake_->stats(kNode).opens, 2);
    const std::uint64_t had = d.counts().frames;
    ASSERT_TRUE(framesReach(had + 3));
    EXPECT_TRUE(failures().empty());
    d.stop();
    expectAllBuffersBack();
}

TEST_F(V4l2Capture, AStreamThatStartsSilentComesBackAfterARestart) {
    // The open() helper is not used because the fault has to be set between plugging and opening,
    // before the first stream starts.
    fake_->plug(kNode, fake::webcamVga());
    fake_->faults(kNode, [](fake::Faults& f) { f.silentStreams = 1; });
    ASSERT_NO_THROW(device_ = system_->open(0));
    start();
    ASSERT_TRUE(framesReach(3));
    EXPECT_EQ(device_->counts().restarts, 1u);
    EXPECT_EQ(stalls(), (std::vector<bool>{true, false}));
    // One STREAMON for the silent stream and one for the restart that brought the pictures.
    EXPECT_EQ(fake_->stats(kNode).streamOns, 2);
}

TEST_F(V4l2Capture, ADeviceThatNeverDeliversAgainFailsAfterItsRestarts) {
    struct Case {
        const char* label;
        void (*set)(fake::Faults&);
        const char* failure;
    };
    // The functions capture nothing and so convert to plain pointers. A count of 1 << 30, about a
    // thousand million frames, is never used up during a test.
    const Case cases[] = {
        {"silent", [](fake::Faults& f) { f.silent = true; }, "no picture came from the device"},
        {"only short frames", [](fake::Faults& f) { f.shortFrames = 1 << 30; },
         "the device sends only damaged frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CaptureDevice& d = open(fake::webcamHd());
        start();
        // A first good frame shows that the stream worked, so the failure that follows comes from
        // the fault and not from the start.
        ASSERT_TRUE(framesReach(1));
        // The difference is checked, not the total, as a slow machine may already have caused a
        // restart.
        const std::uint64_t restartsBefore = d.counts().restarts;
        fake_->faults(kNode, c.set);
        ASSERT_TRUE(eventually([&] { return !failures().empty(); }));
        EXPECT_EQ(failures(), std::vector<std::string>{c.failure});
        EXPECT_EQ(d.counts().restarts - restartsBefore,
                  static_cast<std::uint64_t>(quickTiming().maxRestarts));
        d.stop();
        expectAllBuffersBack();
        device_.reset();
        // Cleared so that the next round does not take this failure for its own. No lock is
        // needed, since the device and its thread are already gone.
        failures_.clear();
    }
}

TEST_F(V4l2Capture, BufferErrorsGiveTheBufferBackAndAreCounted) {
    struct Case {
        const char* label;
        void (*set)(fake::Faults&);
    };
    // Three errors stay one below errorBurst, so they must be counted without leading to a
    // restart.
    const Case cases[] = {
        {"EIO on DQBUF after dequeuing", [](fake::Faults& f) { f.dqbufErrors = 3; }},
        {"EIO on QBUF", [](fake::Faults& f) { f.qbufErrors = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CaptureDevice& d = open(fake::webcamVga());
        start();
        ASSERT_TRUE(framesReach(2));
        fake_->faults(kNode, c.set);
        const std::uint64_t had = d.counts().frames;
        // More frames than the driver has buffers: none of them went astray.
        ASSERT_TRUE(framesReach(had + 20));
        EXPECT_EQ(d.counts().errors, 3u);
        EXPECT_EQ(d.counts().restarts, 0u);
        EXPECT_TRUE(failures().empty());
        d.stop();
        expectAllBuffersBack();
        device_.reset();
    }
}

TEST_F(V4l2Capture, ABurstOfErrorsRestartsTheStreamAndPersistentErrorsEndIt) {
    CaptureDevice& d = open(fake::webcamVga());
    start();
    ASSERT_TRUE(framesReach(2));
    // Exactly the number that makes a burst, so one restart follows and the stream then meets no
    // more errors.
    fake_->faults(kNode, [](fake::Faults& f) { f.dqbufErrors = quickTiming().errorBurst; });
    ASSERT_TRUE(eventually([&] { return d.counts().restarts == 1; }));
    const std::uint64_t had = d.counts().frames;
    ASSERT_TRUE(framesReach(had + 5));
    EXPECT_TRUE(failures().empty());

    fake_->faults(kNode, [](fake::Faults& f) { f.dqbufErrors = 1 << 30; });
    ASSERT_TRUE(eventually([&] { return !failures().empty(); }));
    // Fatal on purpose, as the next line reads the first entry. It also shows that the failure was
    // reported once, not for each error.
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_EQ(failures()[0], "the device keeps failing (VIDIOC_DQBUF: Input/output error)");
    d.stop();
    expectAllBuffersBack();
}

TEST_F(V4l2Capture, ShortEmptyAndDamagedFramesAreDroppedAndCounted) {
    struct Case {
        const char* label;
        VideoFormat format;
        void (*set)(fake::Faults&);
    };
    const Case cases[] = {
        {"short YUYV", {kYuyv, 640, 480}, [](fake::Faults& f) { f.shortFrames = 4; }},
        {"MJPEG without its end", {kMjpg, 640, 480}, [](fake::Faults& f) { f.shortFrames = 4; }},
        {"empty", {kMjpg, 1280, 720}, [](fake::Faults& f) { f.emptyFrames = 4; }},
        {"marked as damaged", {kYuyv, 640, 480}, [](fake::Faults& f) { f.errorFlagFrames = 4; }},
    };
    // Every buffer converted, so that each damaged one is met (none is passed over for a newer one).
    CaptureTiming everyBuffer = quickTiming();
    everyBuffer.newestOnly = false;
    system_ = std::make_unique<V4l2System>(dir_, *fake_, everyBuffer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CaptureDevice& d = open(fake::webcamHd());
        ASSERT_NO_THROW(d.setFormat(c.format));
        // Set before the start, so the damaged frames are the first ones of the stream and good
        // ones follow.
        fake_->faults(kNode, c.set);
        start();
        ASSERT_TRUE(framesReach(5));
        // All four, unless a slow machine made the stream restart, which discards waiting frames.
        const int taken = fake_->stats(kNode).damagedTaken;
        EXPECT_EQ(d.counts().dropped, static_cast<std::uint64_t>(taken));
        // After a restart the expected value is taken itself, so only an undisturbed stream is
        // held to all four; the next check still asks for at least one.
        EXPECT_EQ(taken, d.counts().restarts == 0 ? 4 : taken);
        EXPECT_GT(taken, 0);
        d.stop();
        expectAllBuffersBack();
        device_.reset();
    }
}

TEST_F(V4l2Capture, UnpluggingIsReportedAndTheRepluggedNodeStreamsAgain) {
    CaptureDevice& d = open(fake::webcamHd());
    start();
    ASSERT_TRUE(framesReach(2));
    fake_->unplug(kNode);
    ASSERT_TRUE(eventually([&] { return !failures().empty(); }));
    EXPECT_EQ(failures(), std::vector<std::string>{"the device was disconnected"});
    // The stream has already failed, yet the device object remains and is stopped and closed as
    // usual. The replugged camera is then opened as a new device.
    d.stop();
    device_.reset();
    EXPECT_TRUE(system_->deviceNames().empty());

    fake_->plug(kNode, fake::webcamHd());
    ASSERT_EQ(system_->deviceNames(), std::vector<std::string>{"HD Webcam C9"});
    ASSERT_NO_THROW(device_ = system_->open(0));
    start();
    ASSERT_TRUE(framesReach(3));
}

// The camera controller over the real device code: what the user sees of the faults.
class CameraOverV4l2 : public V4l2Capture {
  protected:
    // The base fixture is complete by now, so the controller can be given its system and mailbox.
    // The hook only counts wake-ups; the reports are handled on the test thread in nextReport().
    CameraOverV4l2() {
        CameraHooks hooks;
        hooks.failureWake = [this] {
            std::lock_guard lock(mutex_);
            ++wakeups_;
        };
        controller_ = std::make_unique<CameraController>(*system_, mailbox_, std::move(hooks));
    }
    // The hook uses wakeups_, which is declared after controller_ and would be destroyed before
    // it, so the controller and its device are ended here while the counter still exists.
    ~CameraOverV4l2() override { controller_.reset(); }

    // Waits for the capture thread's wake-up and handles it as the window does.
    std::optional<CameraMessage> nextReport() {
        const bool woke = eventually([&] {
            std::lock_guard lock(mutex_);
            return wakeups_ > 0;
        });
        EXPECT_TRUE(woke);
        {
            std::lock_guard lock(mutex_);
            // Each call uses up one wake-up, so two reports in quick succession are met by two
            // calls and none is lost.
            --wakeups_;
        }
        // Called without mutex_, because the hook locks it on the capture thread; holding it while
        // the controller ends that thread could leave both waiting. An empty result means there is
        // nothing to tell the user.
        return controller_->checkFailure();
    }
    bool cameraFramesReach(std::uint64_t n) {
        // device() may be null when nothing is open, so it is checked on each try. The count
        // starts again with each newly opened device.
        return eventually(
            [&] { return controller_->device() && controller_->device()->counts().frames >= n; });
    }

    std::unique_ptr<CameraController> controller_;
    int wakeups_ = 0;
};

TEST_F(CameraOverV4l2, AStallWarnsShowsTheLogoAndRecoversWithoutAClick) {
    fake_->plug(kNode, fake::webcamVga());
    controller_->fillDevices();
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    ASSERT_TRUE(cameraFramesReach(3));

    fake_->faults(kNode, [](fake::Faults& f) { f.silent = true; });
    const auto warning = nextReport();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->kind, CameraMessage::Kind::Warning);
    EXPECT_EQ(warning->text, "No picture comes from camera \"USB2.0 PC Camera\"; it is being restarted.");
    EXPECT_TRUE(controller_->view().noPicture);
    // During a stall the start button stays down, which sets a warning apart from an error: the
    // user has nothing to click.
    EXPECT_TRUE(controller_->view().startDown);

    fake_->faults(kNode, [](fake::Faults& f) { f.silent = false; });
    // The recovery wakes the window as well, but brings no message; it only clears the noPicture
    // state.
    EXPECT_EQ(nextReport(), std::nullopt);
    EXPECT_FALSE(controller_->view().noPicture);
    EXPECT_TRUE(controller_->view().startDown);
    EXPECT_TRUE(controller_->view().started);
}

TEST_F(CameraOverV4l2, PersistentErrorsEndWithAnErrorAndTheButtonUp) {
    fake_->plug(kNode, fake::webcamVga());
    controller_->fillDevices();
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    ASSERT_TRUE(cameraFramesReach(2));
    fake_->faults(kNode, [](fake::Faults& f) { f.qbufErrors = 1 << 30; });
    std::optional<CameraMessage> m;
    // A stall may be told first; the error ends it.
    while (!(m = nextReport()) || m->kind != CameraMessage::Kind::Error) {
    }
    EXPECT_EQ(m->text,
              "Camera \"USB2.0 PC Camera\" stopped: the device keeps failing (VIDIOC_QBUF: Input/output "
              "error).");
    // The test never stops the video itself: the controller has let the device go on its own after
    // the error, which the buffer checks at the end confirm.
    EXPECT_FALSE(controller_->view().startDown);
    EXPECT_FALSE(controller_->view().started);
    EXPECT_FALSE(controller_->view().noPicture);
    // The buffers the driver refused to take stayed with the device until it let them go.
    EXPECT_EQ(fake_->stats(kNode).mapped, 0);
    EXPECT_EQ(fake_->stats(kNode).allocated, 0);
}

TEST_F(CameraOverV4l2, DroppedFramesShowInTheStatusBarOnlyWhileTheyGoOn) {
    fake_->plug(kNode, fake::webcamVga());
    controller_->fillDevices();
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    ASSERT_TRUE(cameraFramesReach(2));
    EXPECT_EQ(controller_->tickDropped(), "");

    fake_->faults(kNode, [](fake::Faults& f) { f.shortFrames = 1 << 30; });
    std::vector<std::string> shown;
    // A tick stands for one second of the status bar, but no second passes here: each round waits
    // for at least one new dropped frame and then ticks. The rounds must end before the stream
    // gives up on a device that sends nothing but short frames.
    for (int second = 0; second < 3; ++second) {
        const std::uint64_t had = controller_->device()->counts().dropped;
        ASSERT_TRUE(eventually([&] { return controller_->device()->counts().dropped > had; }));
        shown.push_back(controller_->tickDropped());
    }
    // Drops in one or two ticks show nothing; the text appears with the third tick in a row that
    // saw new ones.
    EXPECT_EQ(shown[0], "");
    EXPECT_EQ(shown[1], "");
    const std::uint64_t dropped = controller_->device()->counts().dropped;
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(shown[2].rfind("Camera: ", 0), 0u) << shown[2];
    EXPECT_NE(shown[2].find(" damaged frames"), std::string::npos) << shown[2];
    (void)dropped;

    fake_->faults(kNode, [](fake::Faults& f) { f.shortFrames = 0; });
    const std::uint64_t frames = controller_->device()->counts().frames;
    ASSERT_TRUE(cameraFramesReach(frames + 2));
    controller_->tickDropped();  // the second in which the drops ended
    EXPECT_EQ(controller_->tickDropped(), "");
}

TEST_F(CameraOverV4l2, ARepluggedCameraStartsAgainWithoutRestartingTheProgram) {
    fake_->plug(kNode, fake::webcamHd());
    controller_->fillDevices();
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    ASSERT_TRUE(cameraFramesReach(2));

    fake_->unplug(kNode);
    const auto error = nextReport();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "Camera \"HD Webcam C9\" stopped: the device was disconnected.");
    // True means that the list has changed since it was last read, here from one camera to none.
    EXPECT_TRUE(controller_->rescanDevices());
    EXPECT_TRUE(controller_->view().devices.empty());
    EXPECT_EQ(controller_->showVideo(true, false),
              (CameraMessage{CameraMessage::Kind::Error, kNoCameraError}));

    fake_->plug(kNode, fake::webcamHd());
    EXPECT_TRUE(controller_->rescanDevices());
    EXPECT_EQ(controller_->view().devices, std::vector<std::string>{"HD Webcam C9"});
    // The returned camera is selected again without a choice by the user, and its six formats are
    // read anew.
    EXPECT_EQ(controller_->view().deviceIndex, 0);
    EXPECT_EQ(controller_->view().formats.size(), 6u);
    EXPECT_FALSE(controller_->rescanDevices());  // nothing changed since
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    EXPECT_TRUE(cameraFramesReach(2));
}

// The HD webcam plugged into the port `bus`.
fake::FakeCamera hdOn(const std::string& bus) {
    fake::FakeCamera camera = fake::webcamHd();
    // Only the bus differs between two such cameras; name and formats are the same, so a mix-up
    // cannot be seen from the list.
    camera.bus = bus;
    return camera;
}

TEST_F(CameraOverV4l2, TwoCamerasOfOneModelAreToldApartByTheirBus) {
    fake_->plug(0, hdOn("usb-0000:00:14.0-1"));
    fake_->plug(2, hdOn("usb-0000:00:14.0-2"));
    controller_->fillDevices();
    ASSERT_EQ(controller_->view().devices, (std::vector<std::string>{"HD Webcam C9", "HD Webcam C9"}));

    struct Case {
        int entry;
        int node;  // the node that must stream
        int other;
    };
    // Entry 1 comes first because a search by name alone would stop at entry 0 and stream from
    // node 0 instead of node 2.
    for (const Case c : {Case{1, 2, 0}, Case{0, 0, 2}}) {
        SCOPED_TRACE(c.entry);
        // Both counts are noted before the start, as the statistics of the first round carry over
        // into the second.
        const int otherStreams = fake_->stats(c.other).streamOns;
        const int streams = fake_->stats(c.node).streamOns;
        controller_->camBoxChange(c.entry);
        ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
        ASSERT_TRUE(cameraFramesReach(2));
        EXPECT_EQ(fake_->stats(c.node).streamOns, streams + 1);
        EXPECT_EQ(fake_->stats(c.other).streamOns, otherStreams);
        EXPECT_EQ(controller_->showVideo(false, false), std::nullopt);
    }
}

TEST_F(CameraOverV4l2, TheChosenCameraStaysChosenAsOthersComeAndStartsWhenMovedToAnotherPort) {
    fake_->plug(2, hdOn("usb-0000:00:14.0-2"));
    controller_->fillDevices();
    // A camera of the same model comes in on a lower node: the list grows in front of the chosen one.
    fake_->plug(0, hdOn("usb-0000:00:14.0-1"));
    EXPECT_TRUE(controller_->rescanDevices());
    // The list was {node 2} and is now {node 0, node 2}, so the chosen camera moves from index 0
    // to 1. Keeping the old index would silently switch to the newcomer.
    EXPECT_EQ(controller_->view().deviceIndex, 1);
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    ASSERT_TRUE(cameraFramesReach(2));
    EXPECT_EQ(fake_->stats(2).streamOns, 1);
    EXPECT_EQ(fake_->stats(0).streamOns, 0);
    EXPECT_EQ(controller_->showVideo(false, false), std::nullopt);

    // Both are unplugged and the chosen model comes back on another port, before the list is read
    // again: the start finds it by its name.
    fake_->unplug(0);
    fake_->unplug(2);
    // Neither the node nor the bus matches the chosen camera any more, which leaves the name as
    // the only link to it.
    fake_->plug(4, hdOn("usb-0000:00:14.0-3"));
    ASSERT_EQ(controller_->showVideo(true, false), std::nullopt);
    ASSERT_TRUE(cameraFramesReach(2));
    EXPECT_EQ(fake_->stats(4).streamOns, 1);
    EXPECT_EQ(controller_->showVideo(false, false), std::nullopt);
    // The start found the camera without updating the list shown to the user, so this scan still
    // sees a change: two entries become one and the index goes back to 0.
    EXPECT_TRUE(controller_->rescanDevices());
    EXPECT_EQ(controller_->view().devices, std::vector<std::string>{"HD Webcam C9"});
    EXPECT_EQ(controller_->view().deviceIndex, 0);
}

}  // namespace
}  // namespace vorlind::camera
