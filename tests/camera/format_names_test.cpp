// Names of pixel formats in the format list.
#include "pipeline/camera/format_names.h"

#include <gtest/gtest.h>

#include <string_view>

#include "pipeline/camera/capture_device.h"

namespace vorlind::camera {
namespace {

// Takes the first four characters unchecked, so the text must hold at least four. Case is kept,
// which is why "yuyv" and "YUYV" in the table below are different codes.
std::uint32_t code(std::string_view s) {
    return fourcc(s[0], s[1], s[2], s[3]);
}

TEST(FormatNames, SubtypeNames) {
    const struct {
        const char* v4l2;
        const char* name;
    } cases[] = {
        {"YUYV", "YUY2"},
        {"MJPG", "MJPG"},
        {"JPEG", "MJPG"},
        {"RGB3", "RGB24"},
        {"BGR3", "RGB24"},
        {"YU12", "IYUV"},
        {"YV12", "YV12"},
        {"UYVY", "UYVY"},
        {"YVYU", "YVYU"},
        {"YVU9", "YVU9"},
        {"Y41P", "Y41P"},
        {"RGBP", "RGB565"},
        {"RGBO", "RGB555"},
        {"XR24", "RGB32"},
        {"AR24", "ARGB32"},
        {"AR15", "ARGB1555"},
        {"AR12", "ARGB4444"},
        {"PAL8", "RGB8"},
        {"dvsd", "DVSD"},
        {"Plum", "Plum"},
        {"Y211", "Y211"},
        {"AYUV", "AYUV"},
        // Outside the list: no name.
        {"GREY", ""},
        {"NV12", ""},
        {"H264", ""},
        {"RGB1", ""},
        {"yuyv", ""},
        {"YUY2", "YUY2"},
    };
    // The V4L2 code is printed with a mismatch, so a failing row can be found although one loop
    // checks the whole table.
    for (const auto& c : cases) {
        EXPECT_EQ(subtypeName(code(c.v4l2)), c.name) << c.v4l2;
    }
    // Zero is tried apart from the table because code() makes its values from four letters or
    // digits there, which cannot give 0.
    EXPECT_EQ(subtypeName(0), "");
}

// The text is the subtype name, a blank and the size, so YUYV at 640 by 480 reads "YUY2 640x480".
TEST(FormatNames, EntryText) {
    EXPECT_EQ(formatEntryText({code("YUYV"), 640, 480}), "YUY2 640x480");
    EXPECT_EQ(formatEntryText({code("MJPG"), 1920, 1080}), "MJPG 1920x1080");
    // A format without a name begins with the blank.
    EXPECT_EQ(formatEntryText({code("NV12"), 1280, 720}), " 1280x720");
}

}  // namespace
}  // namespace vorlind::camera
