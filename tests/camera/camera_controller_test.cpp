// The camera source's behaviour, driven through a synthetic capture system.
#include "pipeline/camera/camera_controller.h"

#include <gtest/gtest.h>

#include <atomic>

#include "synthetic_camera.h"

namespace vorlind::camera {
namespace {

using testing::fiveFormats;
using testing::kMjpg;
using testing::kYuyv;
using testing::SyntheticInfo;
using testing::SyntheticSystem;

// Drives a CameraController through its public calls and checks what it shows, what it asks of the
// device and what it reports back. A test puts devices into the synthetic system, builds the
// controller over it and the mailbox, lets fillDevices() read the list, then starts, pauses or
// switches and reads the view. The hooks installed by make() count the controller's calls back to
// its owner. Frames and failures come when a test calls deliver() or fail() on system.live, which
// points at the device while one is open. Counters run on across controllers within one test, so
// checks compare with a baseline or zero them first.
class CameraControllerTest : public ::testing::Test {
  protected:
    SyntheticSystem system;
    FrameMailbox mailbox;
    int mirrors = 0;
    int mosaicValues = 0;
    // Holds startDown as it was at each setMosaicValues call. The final view cannot tell whether
    // the hook ran before or after the button changed; this can.
    std::vector<bool> startDownAtMosaicValues;
    int rateRestarts = 0;
    int idleResets = 0;
    // Atomic, so the count stays valid even if the wake hook is called from a thread other than
    // the test's. The other counters have no such protection.
    std::atomic<int> failureWakes = 0;
    // Runs inside the mirror hook when set, which lets a test look at the controller in the middle
    // of one of its calls.
    std::function<void()> onMirror;
    // Declared last because members are destroyed in reverse order: the controller goes first,
    // while the system, the mailbox and the counters its hooks write to still exist.
    std::unique_ptr<CameraController> camera;

    void make() {
        CameraHooks hooks;
        hooks.mirror = [this] {
            ++mirrors;
            if (onMirror) onMirror();
        };
        hooks.setMosaicValues = [this] {
            ++mosaicValues;
            // Reads the controller through the fixture's pointer, so the hook relies on make()
            // having finished: during construction the pointer is still null or holds the previous
            // controller.
            startDownAtMosaicValues.push_back(camera->view().startDown);
        };
        hooks.restartFrameRate = [this] { ++rateRestarts; };
        hooks.resetIdleSeconds = [this] { ++idleResets; };
        hooks.failureWake = [this] { ++failureWakes; };
        // The new controller is complete before the assignment destroys an earlier one, so for a
        // moment both use the same system and mailbox. Loops that end each round with
        // camera.reset() avoid that overlap.
        camera = std::make_unique<CameraController>(system, mailbox, hooks);
    }

    // The devices must be in the system before fillDevices() reads them. Afterwards the first one
    // is selected, if there is one, and nothing is connected.
    void withDevices(std::vector<SyntheticInfo> infos) {
        system.devices = std::move(infos);
        make();
        camera->fillDevices();
    }

    // The state after a pause, a failed start or a mere listing. liveCount is checked besides
    // connected(), so a controller that forgets its device without releasing it is caught.
    void expectPaused() {
        const CameraView& v = camera->view();
        EXPECT_FALSE(v.startDown);
        EXPECT_FALSE(v.started);
        EXPECT_FALSE(v.startCompleted);
        EXPECT_FALSE(camera->connected());
        EXPECT_EQ(system.liveCount, 0);  // the device is released
    }
    // Holds for a start through showVideo(). A resume from the file source also runs, but with
    // started and startCompleted false, so it needs its own checks.
    void expectRunning() {
        const CameraView& v = camera->view();
        EXPECT_TRUE(v.startDown);
        EXPECT_TRUE(v.started);
        EXPECT_TRUE(v.startCompleted);
        EXPECT_TRUE(camera->running());
    }
};

// The formats can only be read from an open device, so filling the list opens device 0 once and
// lets it go again. Cam B is not opened until it is picked.
TEST_F(CameraControllerTest, FillListsDevicesAndFormatsThenDisconnects) {
    withDevices({{"Cam A", fiveFormats()}, {"Cam B", {{kMjpg, 1280, 720}}}});
    const CameraView& v = camera->view();
    EXPECT_EQ(v.devices, (std::vector<std::string>{"Cam A", "Cam B"}));
    EXPECT_EQ(v.deviceIndex, 0);
    // A format with the code kYuyv is listed as YUY2. selectDevice() later finds an entry by this
    // same text.
    EXPECT_EQ(v.formats, (std::vector<std::string>{"YUY2 640x480", "YUY2 352x288", "YUY2 320x240",
                                                   "YUY2 176x144", "YUY2 160x120"}));
    EXPECT_EQ(v.formatIndex, 2);
    // Listing the formats is not a start, so no size may show yet even though an entry is already
    // selected.
    EXPECT_EQ(v.startedWidth, 0);
    EXPECT_EQ(v.startedHeight, 0);
    EXPECT_EQ(v.camWidth, 0);
    EXPECT_GT(mirrors, 0);
    expectPaused();
    EXPECT_EQ(system.opened, std::vector<int>{0});
}

TEST_F(CameraControllerTest, SelectsThirdEntryOrTheLastOfFewer) {
    // The selected index is the smaller of count and 3, minus 1: no formats give -1, two give 1,
    // and five still give 2.
    const struct {
        int count;
        int selected;
    } cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {5, 2}};
    for (const auto& c : cases) {
        std::vector<VideoFormat> formats = fiveFormats();
        // No count is above five, so this only shortens the list and never adds empty formats.
        formats.resize(static_cast<std::size_t>(c.count));
        withDevices({{"Cam", formats}});
        EXPECT_EQ(camera->view().formatIndex, c.selected) << c.count << " formats";
    }
}

// With an empty list the start is refused before an open is tried. The reason comes back as a
// message and the button is up again afterwards.
TEST_F(CameraControllerTest, NoDeviceLeavesListsEmptyAndStartFails) {
    withDevices({});
    EXPECT_TRUE(camera->view().devices.empty());
    EXPECT_TRUE(camera->view().formats.empty());
    EXPECT_EQ(camera->view().deviceIndex, -1);

    const auto message = camera->showVideo(true, false);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, (CameraMessage{CameraMessage::Kind::Error, "No valid camera detected."}));
    expectPaused();
    EXPECT_TRUE(system.opened.empty());
}

// The second argument of showVideo() says that a file source is active. This refusal is a Warning,
// where a missing camera is an Error. The single recorded entry also shows that neither filling
// the list nor letting the button up again calls the hook here.
TEST_F(CameraControllerTest, FileSourceActiveWarnsAndLeavesCameraAlone) {
    withDevices({{"Cam A", fiveFormats()}});
    // Filling the list has already opened the device, so the refusal is measured against this
    // count and not against zero.
    const std::size_t opensBefore = system.opened.size();
    const auto message = camera->showVideo(true, true);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, (CameraMessage{CameraMessage::Kind::Warning,
                                       "Camera cannot be activated with videofile source still active."}));
    EXPECT_FALSE(camera->view().startDown);
    EXPECT_FALSE(camera->view().started);
    EXPECT_EQ(system.opened.size(), opensBefore);
    // SetMosaicValues runs first, while the button is still down (so it leaves the geometry alone).
    EXPECT_EQ(startDownAtMosaicValues, std::vector<bool>{true});
}

TEST_F(CameraControllerTest, StartUsesTheThirdFormatsSizeAndDeliversFrames) {
    withDevices({{"Cam A", fiveFormats()}});
    // Zeroed so that the count below belongs to this start alone, whatever filling the list did.
    rateRestarts = 0;
    // The start shows before the connection is made.
    bool shownBeforeConnecting = false;
    onMirror = [&] {
        // Once true, the flag stays true: a mirror call later in the same start finds the camera
        // connected and would otherwise wipe out the earlier sighting.
        shownBeforeConnecting = shownBeforeConnecting || (camera->view().started && !camera->connected());
    };
    EXPECT_FALSE(camera->showVideo(true, false));
    // The lambda refers to a local of this test, while the controller lives on until the fixture
    // is destroyed, so it is taken out before it can outlive what it refers to.
    onMirror = nullptr;
    EXPECT_TRUE(shownBeforeConnecting);
    expectRunning();
    EXPECT_EQ(camera->view().camWidth, 320);
    EXPECT_EQ(camera->view().camHeight, 240);
    EXPECT_EQ(camera->view().startedWidth, 320);
    EXPECT_EQ(camera->view().startedHeight, 240);
    EXPECT_EQ(rateRestarts, 1);
    // Not zeroed above, so this also shows that filling the list leaves the idle time alone.
    EXPECT_EQ(idleResets, 1);
    ASSERT_NE(system.live, nullptr);
    // Exactly one request reaches the device, for entry 2 of the list. A second one would fail the
    // comparison too.
    EXPECT_EQ(system.live->setFormats, (std::vector<VideoFormat>{{kYuyv, 320, 240}}));

    system.live->deliver(1000);
    const auto frame = mailbox.take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->picture.width(), 320);
    EXPECT_EQ(frame->timestampUs, 1000);
}

TEST_F(CameraControllerTest, PauseReleasesAndNextStartConnectsAfresh) {
    withDevices({{"Cam A", fiveFormats()}});
    camera->showVideo(true, false);
    const std::size_t opensAfterFirst = system.opened.size();
    const int restartsAfterFirst = rateRestarts;

    // Leaves a frame untaken in the mailbox, so the pause has something to clear. Otherwise an old
    // picture could be shown after the camera has stopped.
    system.live->deliver(1);
    EXPECT_FALSE(camera->showVideo(false, false));
    expectPaused();
    EXPECT_FALSE(mailbox.take()) << "a frame of the paused camera is still waiting";
    // On a pause the button is already up when the hook runs, the opposite of a start.
    EXPECT_EQ(startDownAtMosaicValues.back(), false);

    // An entry chosen while paused is used by the next start: entry 0 is 640x480, so the new
    // connection asks for that and not for the 320x240 of the first run.
    camera->selectFormat(0);
    EXPECT_FALSE(camera->showVideo(true, false));
    expectRunning();
    EXPECT_EQ(system.opened.size(), opensAfterFirst + 1);
    EXPECT_EQ(rateRestarts, restartsAfterFirst + 1);
    EXPECT_EQ(camera->view().startedWidth, 640);
    EXPECT_EQ(camera->view().startedHeight, 480);
    EXPECT_EQ(system.live->setFormats, (std::vector<VideoFormat>{{kYuyv, 640, 480}}));
}

TEST_F(CameraControllerTest, ConnectedBeforeStartIsNotConnectedAgain) {
    withDevices({{"Cam A", fiveFormats()}});
    ASSERT_TRUE(camera->connectCamera());  // a setting dialog connects
    ASSERT_NE(camera->device(), nullptr);
    // Both baselines are taken with the device connected, and everything after them must add
    // nothing: a second connectCamera() succeeds without opening, and the start takes over the
    // open device.
    const std::size_t opens = system.opened.size();
    const int restarts = rateRestarts;
    EXPECT_TRUE(camera->connectCamera());
    EXPECT_FALSE(camera->showVideo(true, false));
    expectRunning();
    EXPECT_EQ(system.opened.size(), opens);
    // A start that has to connect restarts the frame rate once, as the tests above show; one that
    // finds the device connected does not.
    EXPECT_EQ(rateRestarts, restarts);
    EXPECT_EQ(system.live->setFormats, (std::vector<VideoFormat>{{kYuyv, 320, 240}}));
}

// The synthetic system knows no buses, so two devices of one name cannot be told apart.
TEST_F(CameraControllerTest, DevicesOfTheSameNameBindTheFirst) {
    withDevices({{"USB Camera", fiveFormats()}, {"USB Camera", {{kMjpg, 1920, 1080}}}});
    // The view shows the picked index 1, but the device is looked up by name and the first match
    // wins. Device 0 is therefore opened, and its YUY2 list shows in place of the second device's
    // MJPG 1920x1080.
    camera->camBoxChange(1);
    EXPECT_EQ(camera->view().deviceIndex, 1);
    EXPECT_EQ(camera->view().formats.front(), "YUY2 640x480");  // the first device's list
    camera->showVideo(true, false);
    expectRunning();
    EXPECT_EQ(system.opened.back(), 0);
    EXPECT_EQ(camera->boundName(), "USB Camera");
}

// A camera kept in the settings is found again by its name, with the format entry kept.
TEST_F(CameraControllerTest, SelectDeviceFindsTheCameraAndItsFormatByName) {
    withDevices({{"Desk", fiveFormats()}, {"Hall", {{kMjpg, 1920, 1080}, {kYuyv, 640, 480}}}});
    EXPECT_TRUE(camera->selectDevice("Hall", "", "YUY2 640x480"));
    EXPECT_EQ(camera->view().deviceIndex, 1);
    EXPECT_EQ(camera->view().formats.at(static_cast<std::size_t>(camera->view().formatIndex)),
              "YUY2 640x480");
    // A format entry no longer offered keeps the device's preferred one; a camera not there changes nothing.
    EXPECT_TRUE(camera->selectDevice("Desk", "", "XYZ 1x1"));
    EXPECT_EQ(camera->view().deviceIndex, 0);
    EXPECT_GE(camera->view().formatIndex, 0);
    EXPECT_FALSE(camera->selectDevice("Gone", "", ""));
    EXPECT_EQ(camera->view().deviceIndex, 0);
}

TEST_F(CameraControllerTest, StartFormatKeepsTheDevicesPixelFormatWhenItOffersTheSize) {
    const std::vector<VideoFormat> formats = {
        {kYuyv, 640, 480}, {kMjpg, 1280, 720}, {kMjpg, 640, 480}, {kYuyv, 320, 240}};
    // The entry decides the size. The pixel format stays the device's current one if the list
    // pairs it with that size, else the entry's own is used. The third row is the second one
    // turned round: MJPG is current, but 320x240 is offered in YUYV only, so YUYV is asked for.
    const struct {
        VideoFormat current;
        int entry;
        VideoFormat asked;
    } cases[] = {
        {{kYuyv, 320, 240}, 2, {kYuyv, 640, 480}},   // YUYV offers 640x480: kept
        {{kYuyv, 320, 240}, 1, {kMjpg, 1280, 720}},  // YUYV lacks 1280x720: the entry's own format
        {{kMjpg, 640, 480}, 3, {kYuyv, 320, 240}},
        {{0, 0, 0}, 2, {kMjpg, 640, 480}},  // the device cannot say: the entry
    };
    for (const auto& c : cases) {
        SyntheticInfo info{"Cam", formats};
        // Set before withDevices(), which receives a copy of info; a later change here would not
        // reach the system.
        info.current = c.current;
        withDevices({info});
        camera->selectFormat(c.entry);
        camera->showVideo(true, false);
        ASSERT_NE(system.live, nullptr);
        EXPECT_EQ(system.live->setFormats, std::vector<VideoFormat>{c.asked}) << "entry " << c.entry;
        camera.reset();
    }
}

// With no formats there is no entry to ask for, so the start succeeds without setting one, and
// both sizes come from the 800x600 the device reports.
TEST_F(CameraControllerTest, WithoutFormatEntryTheDeviceKeepsItsSize) {
    SyntheticInfo info{"Cam", {}};
    info.current = {kYuyv, 800, 600};
    withDevices({info});
    EXPECT_FALSE(camera->showVideo(true, false));
    expectRunning();
    EXPECT_TRUE(system.live->setFormats.empty());
    EXPECT_EQ(camera->view().startedWidth, 800);
    EXPECT_EQ(camera->view().startedHeight, 600);
    EXPECT_EQ(camera->view().camWidth, 800);
}

TEST_F(CameraControllerTest, CamSizeIsTheSizeTheDeviceTook) {
    SyntheticInfo info{"Cam", fiveFormats()};
    // The selected entry is 320x240, yet the device ends up at 160x120. The view has to show the
    // latter, so its sizes must be read back after the request and not copied from the entry.
    info.adjustTo160 = true;
    withDevices({info});
    camera->showVideo(true, false);
    EXPECT_EQ(camera->view().camWidth, 160);
    EXPECT_EQ(camera->view().camHeight, 120);
    EXPECT_EQ(camera->view().startedWidth, 160);
    EXPECT_EQ(camera->view().startedHeight, 120);
}

TEST_F(CameraControllerTest, StartFailuresNameTheDeviceAndLeaveTheButtonUp) {
    SyntheticInfo busy{"Cam A", fiveFormats()};
    busy.startError = "the device is in use by another program";
    const struct {
        const char* label;
        SyntheticInfo info;
        // Empties the system's list after the controller has read it: Cam A is still selected, but
        // there is nothing left to open.
        bool removeBeforeStart;
        std::string reason;
    } cases[] = {
        {"busy", busy, false, "the device is in use by another program"},
        {"unplugged", {"Cam A", fiveFormats()}, true, "the device was not found"},
    };
    for (const auto& c : cases) {
        withDevices({c.info});
        if (c.removeBeforeStart) system.devices.clear();
        // The fixture's counters run on from round to round, so each round starts its own count.
        mosaicValues = 0;
        const auto message = camera->showVideo(true, false);
        ASSERT_TRUE(message) << c.label;
        EXPECT_EQ(message->kind, CameraMessage::Kind::Error);
        // The device gives the bare reason; the controller adds the camera's name in front and the
        // full stop at the end.
        EXPECT_EQ(message->text, "Camera \"Cam A\" cannot be started: " + c.reason + ".") << c.label;
        expectPaused();
        EXPECT_EQ(mosaicValues, 2) << c.label;  // once for the click, once for the stop
        camera.reset();
    }
}

TEST_F(CameraControllerTest, DeviceFailureMidStreamStopsAsAPause) {
    withDevices({{"Cam A", fiveFormats()}});
    camera->showVideo(true, false);
    EXPECT_FALSE(camera->checkFailure());  // nothing happened yet

    system.live->fail("the device was disconnected");
    EXPECT_EQ(failureWakes, 1);
    // Taken after the failure but before the check, so the one extra call below shows that the
    // stop happens in checkFailure() and not in the failure itself, which only wakes the owner.
    const int mosaicBefore = mosaicValues;
    const auto message = camera->checkFailure();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, (CameraMessage{CameraMessage::Kind::Error,
                                       "Camera \"Cam A\" stopped: the device was disconnected."}));
    expectPaused();
    EXPECT_EQ(mosaicValues, mosaicBefore + 1);
    EXPECT_FALSE(camera->checkFailure());  // reported once

    // The camera starts again normally afterwards.
    EXPECT_FALSE(camera->showVideo(true, false));
    expectRunning();
}

TEST_F(CameraControllerTest, FailureOfAnEarlierRunIsIgnored) {
    withDevices({{"Cam A", fiveFormats()}});
    camera->showVideo(true, false);
    system.live->fail("gone");
    camera->showVideo(false, false);  // the user paused before the failure was handled
    // The pause has dropped the pending failure. If it were kept, the check after the next start
    // would stop a camera that works.
    EXPECT_FALSE(camera->checkFailure());
    camera->showVideo(true, false);
    EXPECT_FALSE(camera->checkFailure());
    expectRunning();
}

TEST_F(CameraControllerTest, PickingAnotherDeviceWhileRunningStopsFirst) {
    withDevices({{"Cam A", fiveFormats()}, {"Cam B", {{kMjpg, 1280, 720}}}});
    camera->showVideo(true, false);
    const int mosaicBefore = mosaicValues;
    // A change while running is a full pause first, hence the one hook call. Device 1 is then
    // opened to list its formats and released again, so the new camera does not run until it is
    // started.
    camera->camBoxChange(1);
    expectPaused();
    EXPECT_EQ(mosaicValues, mosaicBefore + 1);
    EXPECT_EQ(camera->view().formats, std::vector<std::string>{"MJPG 1280x720"});
    EXPECT_EQ(camera->view().formatIndex, 0);
    EXPECT_EQ(system.opened.back(), 1);

    camera->showVideo(true, false);
    expectRunning();
    EXPECT_EQ(camera->boundName(), "Cam B");
    EXPECT_EQ(camera->view().startedWidth, 1280);
    EXPECT_EQ(camera->view().startedHeight, 720);
}

TEST_F(CameraControllerTest, PickingAnotherDeviceAfterADialogListsTheNewOne) {
    withDevices({{"Cam A", fiveFormats()}, {"Cam B", {{kMjpg, 1280, 720}}}});
    // There is no run to stop here, but the connection must still be dropped, or the list would be
    // read from Cam A again.
    camera->connectCamera();  // a setting dialog left Cam A connected
    camera->camBoxChange(1);
    EXPECT_EQ(camera->view().formats, std::vector<std::string>{"MJPG 1280x720"});
    EXPECT_FALSE(camera->connected());
}

TEST_F(CameraControllerTest, DialogSettingsAndTheirFailures) {
    const VideoFormat hd{kMjpg, 1280, 720};
    // A refused setting leaves the camera as it was, running or stopped. Only a stream that does
    // not come back after the change ends the run, and its message says stopped instead of
    // refused.
    const struct {
        const char* label;
        bool start;
        std::string formatError, restartError;
        // 0 means the row changes the format; any other value is passed to setDeviceInput(). The
        // synthetic device has no input 1.
        int input;
        std::optional<std::string> message;
        bool runningAfter;
    } cases[] = {
        {"format while running", true, "", "", 0, std::nullopt, true},
        {"format while stopped", false, "", "", 0, std::nullopt, false},
        {"refused while stopped", false, "invalid size", "", 0,
         "Camera \"Cam A\" refused the setting: invalid size.", false},
        {"refused while running", true, "invalid size", "", 0,
         "Camera \"Cam A\" refused the setting: invalid size.", true},
        {"stream lost on restart", true, "", "the device was disconnected", 0,
         "Camera \"Cam A\" stopped: the device was disconnected.", false},
        {"unknown input", true, "", "", 1, "Camera \"Cam A\" refused the setting: no such input.", true},
    };
    for (const auto& c : cases) {
        withDevices({{"Cam A", fiveFormats()}});
        if (c.start)
            camera->showVideo(true, false);
        else
            camera->connectCamera();  // the dialog connects first
        ASSERT_NE(system.live, nullptr) << c.label;
        // The errors are planted once the device is open, so they meet the setting under test and
        // not the start or connect before it.
        system.live->info.formatError = c.formatError;
        system.live->info.restartError = c.restartError;
        const auto message = c.input != 0 ? camera->setDeviceInput(c.input) : camera->setDeviceFormat(hd);
        EXPECT_EQ(message ? std::optional(message->text) : std::nullopt, c.message) << c.label;
        EXPECT_EQ(camera->running(), c.runningAfter) << c.label;
        EXPECT_EQ(camera->view().startDown, c.runningAfter) << c.label;
        // After a lost stream there is no device left to ask, and the input row sets no format.
        // The refused rows do pass through here: the request is recorded even though the device
        // turns it down.
        if (c.input == 0 && camera->connected()) {
            ASSERT_NE(system.live, nullptr) << c.label;
            EXPECT_EQ(system.live->setFormats.back(), hd) << c.label;
        }
        camera.reset();
    }
    // The system still lists Cam A, but setDeviceFormat() does not connect by itself, so it
    // reports the missing camera.
    make();  // without a connection
    const auto unconnected = camera->setDeviceFormat(hd);
    ASSERT_TRUE(unconnected);
    EXPECT_EQ(unconnected->text, kNoCameraError);
}

TEST_F(CameraControllerTest, FileSourceSwitchReleasesAndResumesWithoutRestart) {
    withDevices({{"Cam A", fiveFormats()}});
    camera->showVideo(true, false);
    camera->showVideo(false, false);
    camera->releaseForFileSource();
    EXPECT_EQ(system.liveCount, 0);

    const int restarts = rateRestarts;
    // Resuming connects the released device again and runs it, but it is not counted as a start:
    // both start flags stay false, the frame rate is not restarted and no format is set, so the
    // device keeps the one it has.
    EXPECT_FALSE(camera->resumeFromFileSource());
    const CameraView& v = camera->view();
    EXPECT_TRUE(v.startDown);
    EXPECT_FALSE(v.started);
    EXPECT_FALSE(v.startCompleted);
    EXPECT_TRUE(camera->running());
    EXPECT_EQ(rateRestarts, restarts);
    EXPECT_TRUE(system.live->setFormats.empty());

    // The next click pauses.
    camera->showVideo(false, false);
    expectPaused();
}

// With nothing to resume, the error is returned and the button stays up, so the view does not
// claim a running camera.
TEST_F(CameraControllerTest, ResumeWithoutACameraReportsIt) {
    withDevices({});
    const auto message = camera->resumeFromFileSource();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, kNoCameraError);
    EXPECT_FALSE(camera->view().startDown);
}

}  // namespace
}  // namespace vorlind::camera
