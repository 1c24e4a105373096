// PipeWire cameras against a real daemon and session manager: a test camera node is listed, opened,
// sends frames of its size and colour, goes away and comes back, and the device stops cleanly.
#include "pipeline/camera/pipewire_camera.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fake_v4l2.h"
#include "pipeline/camera/camera_sources.h"
#include "pipewire_session.h"

namespace vorlind::camera {
namespace {

using namespace std::chrono_literals;

// Polls `done` every 20 ms against the steady clock, so a change of wall time does not move the
// deadline. The deadline is checked only between calls: a `done` that itself waits can make the
// whole call last longer than `within`. `done` may have side effects, such as taking a frame.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 20s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, so that a condition that came true during the final sleep, or a `within` of
    // zero, still gets its check.
    return done();
}

// What a running device reported, for the test's thread.
struct Reports {
    // Guards the three fields below: the device's callbacks write them while the test's thread
    // reads them through get().
    std::mutex mutex;
    std::optional<std::string> failure;
    int stalls = 0;
    int recoveries = 0;
    // The callbacks keep a pointer to this object, so it has to stay alive for as long as a device
    // may still call them.
    CaptureEvents events() {
        CaptureEvents e;
        e.failed = [this](const std::string& why) {
            std::lock_guard lock(mutex);
            failure = why;
        };
        e.stalled = [this](bool stalled) {
            std::lock_guard lock(mutex);
            // The conditional yields the counter itself, not a copy: stalled(true) adds to
            // `stalls`, stalled(false) to `recoveries`.
            ++(stalled ? stalls : recoveries);
        };
        return e;
    }
    // Takes a pointer to the field, as in get(&Reports::stalls), and returns a copy. The copy is
    // made before the lock is released, so the caller holds a value that no later callback
    // changes.
    template <typename T>
    T get(T Reports::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

// Short times let a stall and a restart happen within a test's wait. The limit of 1000 restarts
// keeps a device trying while its node is away for many seconds; the test of the final failure
// lowers it to 2.
PipeWireTiming quickTiming() {
    PipeWireTiming t;
    t.capture.stallTimeout = 400ms;
    t.capture.firstRetryDelay = 50ms;
    t.capture.maxRestarts = 1000;
    return t;
}

class PipeWireCamera : public testing::Test {
  protected:
    // Nodes become known some time after connecting, so the list is read again until the name
    // shows up. An absent name costs the full 20 s before nullopt comes back. If several nodes
    // share the name, the last one listed is returned.
    std::optional<PipeWireNode> findNode(PipeWireSystem& system, const std::string& name) {
        std::optional<PipeWireNode> found;
        eventually([&] {
            for (const PipeWireNode& n : system.nodes())
                if (n.name == name) found = n;
            return found.has_value();
        });
        return found;
    }
    // The newest frame within the time-out.
    std::optional<Frame> nextFrame(FrameMailbox& mailbox) {
        std::optional<Frame> frame;
        // The assignment inside the condition keeps the frame that ended the wait; a failed take
        // leaves `frame` empty, which is also the result after the time-out.
        eventually([&] { return (frame = mailbox.take()).has_value(); });
        return frame;
    }

    // A member of the fixture, so each test gets a session of its own, and it outlives the systems
    // and devices that are local to the test body.
    test::PipeWireSession session_;
};

TEST_F(PipeWireCamera, ListsOpensAndStreamsFramesOfTheNodesSizeAndColour) {
    struct Format {
        const char* name;
        std::uint32_t fourcc;
    };
    // One format that has to be converted from YUV and one that is already RGB, so both ways to a
    // BGR picture are run.
    for (const Format& f : {Format{"yuy2", V4L2_PIX_FMT_YUYV}, Format{"rgb", V4L2_PIX_FMT_RGB24}}) {
        SCOPED_TRACE(f.name);
        // The name differs in each pass, so the second pass cannot find the node of the first.
        const std::string name = std::string("Test camera ") + f.name;
        const pid_t camera = session_.startCamera(
            {"--name", name, "--width", "320", "--height", "240", "--rgb", "200,40,90", "--format", f.name});
        auto system = PipeWireSystem::connect(-1, quickTiming());
        const auto node = findNode(*system, name);
        ASSERT_TRUE(node) << "the test camera was not listed";
        EXPECT_EQ(node->api, NodeApi::Other);

        auto device = system->openNode(*node);
        EXPECT_EQ(device->name(), name);
        const std::vector<VideoFormat> formats = device->formats();
        // The whole list is compared: the camera was started with one format and one size, and
        // nothing else may be offered.
        ASSERT_EQ(formats, (std::vector<VideoFormat>{{f.fourcc, 320, 240}}));
        FrameMailbox mailbox;
        Reports reports;
        device->start(mailbox, reports.events());
        EXPECT_TRUE(device->running());
        const auto frame = nextFrame(mailbox);
        ASSERT_TRUE(frame) << "no frame came";
        ASSERT_EQ(frame->picture.width(), 320);
        ASSERT_EQ(frame->picture.height(), 240);
        // The first pixel, the last one and the middle: a wrong stride or a picture filled only in
        // part would show at one of them. The tolerance of 3 leaves room for rounding in the YUV
        // conversion.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{319, 239}, std::pair{160, 120}}) {
            const Bgr p = frame->picture.pixel(x, y);
            EXPECT_NEAR(p.r, 200, 3);
            EXPECT_NEAR(p.g, 40, 3);
            EXPECT_NEAR(p.b, 90, 3);
        }
        EXPECT_EQ(device->currentFormat(), (VideoFormat{f.fourcc, 320, 240}));
        device->stop();
        EXPECT_FALSE(device->running());
        EXPECT_GT(device->counts().frames, 0U);
        // Drops what was delivered before stop(), so that a frame found after the pause can only
        // have come later.
        mailbox.clear();
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(mailbox.take()) << "a frame came after stop";
        EXPECT_FALSE(reports.get(&Reports::failure));
        session_.stopCamera(camera);
    }
}

TEST_F(PipeWireCamera, ANodeThatGoesAwayIsWaitedForAndStreamsAgainWhenItComesBack) {
    const std::vector<std::string> args{"--name", "Coming and going", "--rgb", "10,200,30"};
    pid_t camera = session_.startCamera(args);
    auto system = PipeWireSystem::connect(-1, quickTiming());
    std::atomic<int> changes{0};
    system->setChangeHandler([&] { ++changes; });
    const auto node = findNode(*system, "Coming and going");
    ASSERT_TRUE(node);
    auto device = system->openNode(*node);
    FrameMailbox mailbox;
    Reports reports;
    device->start(mailbox, reports.events());
    // Frames must be flowing before the camera is stopped, so that what follows is the loss of a
    // running stream and not a failed start.
    ASSERT_TRUE(nextFrame(mailbox));

    // Listing the camera may already have raised the count, so only a rise above this value tells
    // of the node's going.
    const int before = changes.load();
    session_.stopCamera(camera);
    EXPECT_TRUE(eventually([&] { return reports.get(&Reports::stalls) == 1; })) << "the stall was not told";
    EXPECT_TRUE(eventually([&] { return changes.load() > before; })) << "the node's going was not told";
    // findNode gives nullopt only after its own 20 s, so this step lasts at least that long; the 5
    // s are checked between its calls. The device goes on retrying meanwhile, which needs the high
    // restart limit of quickTiming().
    EXPECT_TRUE(eventually([&] { return findNode(*system, "Coming and going") == std::nullopt; }, 5s));
    // Removes frames from before the loss, so that the one checked below comes from the camera
    // that was started again.
    mailbox.clear();

    camera = session_.startCamera(args);
    EXPECT_TRUE(eventually([&] { return reports.get(&Reports::recoveries) == 1; })) << "no recovery";
    const auto frame = nextFrame(mailbox);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->picture.pixel(5, 5).g, 200, 3);
    // Only a lower bound, since the number of restarts depends on how long the node was away.
    EXPECT_GE(device->counts().restarts, 1U);
    EXPECT_FALSE(reports.get(&Reports::failure));
    device->stop();
}

TEST_F(PipeWireCamera, ANodeThatStaysAwayFailsAfterTheRestarts) {
    const pid_t camera = session_.startCamera({"--name", "Leaving"});
    PipeWireTiming timing = quickTiming();
    // Two restarts, so the limit is reached soon after the camera has gone and the failure is
    // reported.
    timing.capture.maxRestarts = 2;
    auto system = PipeWireSystem::connect(-1, timing);
    const auto node = findNode(*system, "Leaving");
    ASSERT_TRUE(node);
    auto device = system->openNode(*node);
    FrameMailbox mailbox;
    Reports reports;
    device->start(mailbox, reports.events());
    ASSERT_TRUE(nextFrame(mailbox));
    session_.stopCamera(camera);
    ASSERT_TRUE(eventually([&] { return reports.get(&Reports::failure).has_value(); }));
    EXPECT_EQ(*reports.get(&Reports::failure), "the device keeps failing (the device was disconnected)");
    EXPECT_TRUE(device->running()) << "a failed device counts as running until stop()";
    device->stop();
    // Losing the node while streaming is retried in the background, but starting with no node
    // throws to the caller at once.
    EXPECT_THROW(device->start(mailbox, reports.events()), DeviceError) << "the node is gone";
}

TEST_F(PipeWireCamera, OneCameraOfferedByPipeWireAndAsADeviceNodeIsListedOnceAndOpenedThroughPipeWire) {
    test::TempDir dev;
    fake::FakeV4l2 driver(dev.path());
    fake::FakeCamera webcam = fake::webcamVga();
    const std::filesystem::path node = driver.plug(0, webcam);
    // The second camera has no PipeWire node, so it must stay in the list with the V4L2 backend.
    driver.plug(1, fake::webcamHd());
    // The session manager's V4L2 node for video0, as it publishes one.
    session_.startCamera({"--name", "Session name", "--rgb", "1,2,3", "--prop", "device.api=v4l2", "--prop",
                          "api.v4l2.path=" + node.string(), "--prop", "api.v4l2.cap.card=" + webcam.card,
                          "--prop", "api.v4l2.cap.bus_info=" + webcam.bus});
    CameraSourcesOptions options;
    options.deviceDir = dev.path();
    options.driver = &driver;
    options.pipewireTiming = quickTiming();
    CameraSources sources(options);
    std::vector<DeviceEntry> entries;
    // The device nodes may be listed before the PipeWire node has arrived and been matched, so the
    // list is read until the first offer changes its backend. `entries` keeps the list of the last
    // round for the checks below.
    ASSERT_TRUE(eventually([&] {
        entries = sources.devices();
        return !sources.offers().empty() && sources.offers()[0].backend == Backend::PipeWireV4l2;
    })) << "the PipeWire node was not matched with its device node";
    ASSERT_EQ(entries.size(), 2U);
    // The entry carries the card and bus of the device node, not the "Session name" of the
    // PipeWire node.
    EXPECT_EQ(entries[0], (DeviceEntry{webcam.card, webcam.bus}));
    EXPECT_EQ(entries[1].name, fake::webcamHd().card);
    EXPECT_EQ(sources.offers()[1].backend, Backend::V4l2);

    auto device = sources.open(0);
    FrameMailbox mailbox;
    Reports reports;
    device->start(mailbox, reports.events());
    const auto frame = nextFrame(mailbox);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->picture.pixel(0, 0).b, 3, 3) << "the frame did not come through PipeWire";
    device->stop();
}

// A node made by the daemon's own plug-in (as the session manager makes V4L2 and libcamera nodes) keeps
// its formats on its port and offers its settings: the test pattern generator's.
TEST_F(PipeWireCamera, ADeviceNodeGivesItsFormatsFromItsPortAndItsSettingsWithTheirNames) {
    // object.linger keeps the node in the daemon after pw-cli has exited; without it the node
    // would go away with its client.
    ASSERT_EQ(session_.run({"pw-cli", "create-node", "spa-node-factory",
                            "{ library.name=videotestsrc/libspa-videotestsrc factory.name=videotestsrc "
                            "node.name=vorlind-pattern node.description=\"Test pattern\" "
                            "media.class=Video/Source object.linger=true }"}),
              0);
    auto system = PipeWireSystem::connect(-1, quickTiming());
    // The node is found by its description, "Test pattern", and not by its node.name,
    // "vorlind-pattern".
    const auto node = findNode(*system, "Test pattern");
    ASSERT_TRUE(node);
    auto device = system->openNode(*node);
    const std::vector<VideoFormat> formats = device->formats();
    // A size range of any size gives its default size.
    EXPECT_NE(std::find(formats.begin(), formats.end(), VideoFormat{V4L2_PIX_FMT_RGB24, 320, 240}),
              formats.end());
    EXPECT_NE(std::find(formats.begin(), formats.end(), VideoFormat{V4L2_PIX_FMT_UYVY, 320, 240}),
              formats.end());

    const auto controlNamed = [&](const std::string& name) {
        std::optional<CameraControl> found;
        for (const CameraControl& c : device->controls())
            if (c.name == name) found = c;
        return found;
    };
    const auto live = controlNamed("Configure live mode of the source");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->type, ControlType::Boolean);
    EXPECT_EQ(live->value, 1);
    const auto pattern = controlNamed("The pattern");
    ASSERT_TRUE(pattern);
    // An assertion that ends the test, as is the size check after it, because the menu is indexed
    // next.
    ASSERT_EQ(pattern->type, ControlType::Menu);
    ASSERT_GE(pattern->menu.size(), 2U);
    EXPECT_EQ(pattern->menu[0].name, "SMPTE snow");
    EXPECT_EQ(pattern->menu[1].name, "Snow");
    EXPECT_EQ(pattern->value, 0);
    // (The pattern generator takes a new value without applying it, so a set value is not read back.)
    EXPECT_NO_THROW(device->setControl(pattern->id, 1));
    EXPECT_THROW(device->setControl(12345, 1), DeviceError);
}

// While the capture thread is held up, the newest buffer waits for it and the older go back to the
// node at once, counted as stale; the device still gives frames afterwards.
TEST_F(PipeWireCamera, BehindTheCaptureThreadOlderBuffersGoBackCountedAsStale) {
    // At 60 frames a second a frame comes about every 17 ms, so the 50 ms wake-up below spans
    // about three of them and buffers pile up.
    const pid_t camera = session_.startCamera({"--name", "Busy camera", "--rate", "60"});
    auto system = PipeWireSystem::connect(-1, quickTiming());
    const auto node = findNode(*system, "Busy camera");
    ASSERT_TRUE(node);
    auto device = system->openNode(*node);
    FrameMailbox mailbox;
    std::atomic<bool> slow{true};
    // The wake-up runs on the capture thread: each frame holds it up for a few of the camera's frames.
    mailbox.setWake([&] {
        if (slow) std::this_thread::sleep_for(50ms);
    });
    Reports reports;
    device->start(mailbox, reports.events());
    EXPECT_TRUE(eventually([&] {
        mailbox.take();
        return device->counts().stale > 0;
    }));
    // The wake-up is made quick before the count is read; more than two further frames then show
    // that the stream goes on after buffers were handed back.
    slow = false;
    const std::uint64_t frames = device->counts().frames;
    EXPECT_TRUE(eventually([&] {
        mailbox.take();
        return device->counts().frames > frames + 2;
    }));
    device->stop();
    // The wake-up refers to the local `slow`, which is destroyed before the mailbox, so it is
    // taken out once the device has stopped.
    mailbox.setWake({});
    EXPECT_FALSE(reports.get(&Reports::failure));
    session_.stopCamera(camera);
}

// A setting set through the program reaches the node, is read back and shows in the frames; a value
// out of its range is held at the range's end.
TEST_F(PipeWireCamera, ASetSettingIsReadBackAndShowsInTheFrames) {
    const pid_t camera = session_.startCamera(
        {"--name", "Camera with a setting", "--format", "rgb", "--rgb", "100,40,90", "--brightness", "100"});
    auto system = PipeWireSystem::connect(-1, quickTiming());
    const auto node = findNode(*system, "Camera with a setting");
    ASSERT_TRUE(node);
    auto device = system->openNode(*node);
    // Reads the controls afresh at each call, so the loops below see the value as it is reported
    // now.
    const auto brightness = [&] {
        std::optional<CameraControl> found;
        for (const CameraControl& c : device->controls())
            if (c.name == "Brightness") found = c;
        return found;
    };
    std::optional<CameraControl> control;
    ASSERT_TRUE(eventually([&] { return (control = brightness()).has_value(); }));
    EXPECT_EQ(control->type, ControlType::Integer);
    EXPECT_EQ(control->minimum, 0);
    EXPECT_EQ(control->maximum, 255);
    EXPECT_EQ(control->value, 100);

    FrameMailbox mailbox;
    Reports reports;
    device->start(mailbox, reports.events());
    struct Case {
        std::int64_t set, held;
    };
    // Two values within 0 to 255 and one beyond each end: 300 is held at 255 and -5 at 0. The held
    // values run 100, 220, 255, 0, 60, each far from the one before, so an old value cannot pass
    // for the new one.
    for (const Case c : {Case{220, 220}, Case{300, 255}, Case{-5, 0}, Case{60, 60}}) {
        SCOPED_TRACE("set " + std::to_string(c.set));
        ASSERT_NO_THROW(device->setControl(control->id, c.set));
        EXPECT_TRUE(eventually([&] {
            const auto now = brightness();
            return now && now->value == c.held;
        }));
        // Frames made before the change may still arrive, so frames are taken until one has a red
        // value within 3 of the held setting.
        EXPECT_TRUE(eventually([&] {
            const auto frame = mailbox.take();
            return frame && std::abs(frame->picture.pixel(10, 10).r - static_cast<int>(c.held)) <= 3;
        })) << "the frames do not show the new value";
    }
    device->stop();
    EXPECT_FALSE(reports.get(&Reports::failure));
    session_.stopCamera(camera);
}

// Both runtime directories point to an empty folder, so no daemon's socket is found there. The
// changed environment stays in force for the rest of the process.
TEST(PipeWireWithoutDaemon, ConnectingFailsWithADeviceErrorAndTheListHasTheDeviceNodes) {
    test::TempDir run;
    ::setenv("XDG_RUNTIME_DIR", run.str().c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", run.str().c_str(), 1);
    EXPECT_THROW(PipeWireSystem::connect(), DeviceError);
    test::TempDir dev;
    fake::FakeV4l2 driver(dev.path());
    driver.plug(0, fake::webcamVga());
    CameraSourcesOptions options;
    options.deviceDir = dev.path();
    options.driver = &driver;
    CameraSources sources(options);
    // CameraSources, unlike a direct connect(), does not throw when there is no daemon; the one
    // plugged device node is still listed.
    EXPECT_EQ(sources.devices().size(), 1U);
}

}  // namespace
}  // namespace vorlind::camera
