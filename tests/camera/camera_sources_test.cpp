// One camera list over PipeWire and V4L2: each camera once, opened the preferred way, named so that
// a stored choice finds it whichever way is there.
#include "pipeline/camera/camera_sources.h"

#include <gtest/gtest.h>

#include "fake_v4l2.h"
#include "temp_dir.h"

#include <ostream>
#include <string>
#include <vector>

namespace vorlind::camera {

// Checks how the cameras reported by several backends become one list. The table cases hand
// chooseOffers() a list of offers and expect an exact result; the last test runs CameraSources
// over a fake V4L2 driver in a temporary directory and leaves a node out. The PrintTo overloads
// sit in the namespaces of their types, where GoogleTest finds them, so a failed comparison prints
// readable offers.
void PrintTo(const CameraOffer& o, std::ostream* os) {
    *os << "{backend " << static_cast<int>(o.backend) << ", #" << o.index << ", \"" << o.name << "\", \""
        << o.bus << "\", \"" << o.devicePath << "\"}";
}

namespace {

using B = Backend;

// The path stays empty for offers that have no /dev/video node of their own, as the libcamera ones
// here.
CameraOffer offer(B backend, int index, std::string name, std::string bus, std::string path = "") {
    return {backend, index, std::move(name), std::move(bus), std::move(path)};
}

struct Case {
    const char* what;
    std::vector<CameraOffer> offers;
    std::vector<CameraOffer> chosen;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class ChooseOffers : public testing::TestWithParam<Case> {};

TEST_P(ChooseOffers, EachCameraOnceThroughThePreferredWay) {
    // Whole lists are compared, so order and index count as well. An entry keeps the index its own
    // backend gave it: the PipeWire node of the third case stays 3 although the direct one is 0.
    EXPECT_EQ(chooseOffers(GetParam().offers), GetParam().chosen) << GetParam().what;
}

// The two buses differ in the last digit only. That is what keeps two cameras of the same name
// apart.
const char* kBus = "usb-0000:00:14.0-1";
const char* kBus2 = "usb-0000:00:14.0-2";

// A merged entry takes backend, index and path from the preferred offer and may get its name and
// bus from the others. In the third case the PipeWire node has no bus and receives it through the
// shared /dev/video0; in the fourth the libcamera node takes over the card name, while its path
// stays empty. The tests are named by position, so a case put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseOffers,
    testing::Values(
        Case{"nothing", {}, {}},
        Case{"a camera seen only directly",
             {offer(B::V4l2, 0, "Webcam", kBus, "/dev/video0")},
             {offer(B::V4l2, 0, "Webcam", kBus, "/dev/video0")}},
        Case{"the session manager's node of a /dev/video node is preferred, by the same path",
             {offer(B::V4l2, 0, "Webcam", kBus, "/dev/video0"),
              offer(B::PipeWireV4l2, 3, "Webcam", "", "/dev/video0")},
             {offer(B::PipeWireV4l2, 3, "Webcam", kBus, "/dev/video0")}},
        Case{"libcamera before the V4L2 node and the direct one; the V4L2 card name is kept",
             {offer(B::PipeWireLibcamera, 0, "HD Webcam (libcamera)", kBus),
              offer(B::PipeWireV4l2, 1, "Webcam", kBus, "/dev/video0"),
              offer(B::V4l2, 0, "Webcam", kBus, "/dev/video0")},
             {offer(B::PipeWireLibcamera, 0, "Webcam", kBus)}},
        Case{"a libcamera node without a bus joins the camera of its name",
             {offer(B::V4l2, 0, "Webcam", kBus, "/dev/video0"), offer(B::PipeWireLibcamera, 0, "Webcam", "")},
             {offer(B::PipeWireLibcamera, 0, "Webcam", kBus)}},
        Case{"two cameras of one model: each libcamera node takes one of them",
             {offer(B::V4l2, 0, "Webcam", kBus, "/dev/video0"),
              offer(B::V4l2, 1, "Webcam", kBus2, "/dev/video2"), offer(B::PipeWireLibcamera, 0, "Webcam", ""),
              offer(B::PipeWireLibcamera, 1, "Webcam", "")},
             {offer(B::PipeWireLibcamera, 0, "Webcam", kBus),
              offer(B::PipeWireLibcamera, 1, "Webcam", kBus2)}},
        Case{"one bus, two sensors of other names (colour and infrared) stay two",
             {offer(B::V4l2, 0, "Integrated Camera: RGB", kBus, "/dev/video0"),
              offer(B::V4l2, 1, "Integrated Camera: IR", kBus, "/dev/video2")},
             {offer(B::V4l2, 0, "Integrated Camera: RGB", kBus, "/dev/video0"),
              offer(B::V4l2, 1, "Integrated Camera: IR", kBus, "/dev/video2")}},
        Case{"listed by /dev/video node, then what only PipeWire knows",
             {offer(B::PipeWireOther, 0, "Screen share", ""),
              offer(B::PipeWireV4l2, 1, "Second", kBus2, "/dev/video4"),
              offer(B::V4l2, 0, "First", kBus, "/dev/video0"),
              offer(B::V4l2, 1, "Second", kBus2, "/dev/video4")},
             {offer(B::V4l2, 0, "First", kBus, "/dev/video0"),
              offer(B::PipeWireV4l2, 1, "Second", kBus2, "/dev/video4"),
              offer(B::PipeWireOther, 0, "Screen share", "")}},
        Case{"a libcamera node on the bus of two sensors takes the one of its name, else the first",
             {offer(B::V4l2, 0, "Integrated Camera: RGB", kBus, "/dev/video0"),
              offer(B::V4l2, 1, "Integrated Camera: IR", kBus, "/dev/video2"),
              offer(B::PipeWireLibcamera, 0, "Integrated Camera: IR", kBus)},
             {offer(B::V4l2, 0, "Integrated Camera: RGB", kBus, "/dev/video0"),
              offer(B::PipeWireLibcamera, 0, "Integrated Camera: IR", kBus)}}),
    [](const testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// The program's own virtual camera shows as a camera while it is written: it is left out of the list.
TEST(CameraSources, ANodeLeftOutIsNotListedAndComesBackWhenNoLongerLeftOut) {
    test::TempDir dev;
    fake::FakeV4l2 driver(dev.path());
    driver.plug(0, fake::webcamVga());
    const std::filesystem::path loopback = driver.plug(3, fake::webcamHd());
    CameraSourcesOptions options;
    // Without this, cameras offered by the PipeWire session of the machine running the test could
    // join the list and upset the counts.
    options.usePipeWire = false;
    options.deviceDir = dev.path();
    // The options hold a plain pointer, so the driver must outlive the sources; it is declared
    // before them for that.
    options.driver = &driver;
    CameraSources sources(options);
    ASSERT_EQ(sources.devices().size(), 2U);
    // Nodes are named by their full path, as plug() returned it. The next devices() call already
    // leaves the node out.
    sources.setExcludedNodes({loopback.string()});
    const std::vector<DeviceEntry> left = sources.devices();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].name, fake::webcamVga().card);
    // Each call replaces the earlier set, so an empty one brings the node back.
    sources.setExcludedNodes({});
    EXPECT_EQ(sources.devices().size(), 2U);
}

}  // namespace
}  // namespace vorlind::camera
