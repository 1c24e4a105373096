// V4L2 device listing as far as a machine without a camera allows.
#include "pipeline/camera/v4l2_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace vorlind::camera {
namespace {

namespace fs = std::filesystem;

// A temporary folder standing in for /dev, with plain files named like device nodes.
class TempDir : public test::TempDir {
  public:
    void touch(const std::string& name) const { std::ofstream(path() / name) << "x"; }
};

TEST(V4l2Device, NodesAreOrderedByNumber) {
    TempDir dir;
    for (const char* name : {"video10", "video2", "video0", "videoX", "video", "vbi0", "video1a", "video-3"})
        dir.touch(name);
    std::vector<fs::path> expected = {dir.path() / "video0", dir.path() / "video2", dir.path() / "video10"};
    EXPECT_EQ(listVideoNodes(dir.path()), expected);
}

TEST(V4l2Device, NodesThatCannotCaptureAreLeftOut) {
    TempDir dir;
    dir.touch("video0");                                                // not a device
    fs::create_symlink("/dev/null", dir.path() / "video1");             // a device, but not V4L2
    fs::create_symlink(dir.path() / "missing", dir.path() / "video2");  // dangling
    EXPECT_TRUE(listCaptureNodes(dir.path()).empty());
    EXPECT_TRUE(V4l2System(dir.path()).deviceNames().empty());
    EXPECT_TRUE(listCaptureNodes(dir.path() / "absent").empty());
}

TEST(V4l2Device, NoCameraOnThisMachine) {
    if (!listVideoNodes("/dev").empty()) GTEST_SKIP() << "this machine has video nodes";
    V4l2System system;
    EXPECT_TRUE(system.deviceNames().empty());
    std::string error;
    EXPECT_EQ(system.open(0, error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(V4l2Device, OpeningANonCaptureNodeFails) {
    std::string error;
    EXPECT_EQ(openV4l2Device("/dev/null", "null", error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(openV4l2Device("/nonexistent/video0", "gone", error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vorlind::camera
