// The pixel-format naming table of the format list.
#include "pipeline/camera/format_names.h"

#include <array>
#include <utility>

#include "pipeline/camera/capture_device.h"

namespace vorlind::camera {
namespace {

struct Named {
    std::uint32_t pixelFormat;
    std::string_view name;
};

constexpr std::uint32_t code(std::string_view s) {
    return fourcc(s[0], s[1], s[2], s[3]);
}

// V4L2 pixel formats whose sub-type has another name than their own four characters. The RGB families
// are named by their kind (bits per pixel, alpha or not) whatever their byte order.
constexpr std::array kRenamed = {
    Named{code("YUYV"), "YUY2"},      // packed Y0 U Y1 V
    Named{code("YU12"), "IYUV"},      // planar 4:2:0, U before V (also known as I420)
    Named{code("I420"), "IYUV"},      //
    Named{code("JPEG"), "MJPG"},      // some drivers label their motion JPEG stream so
    Named{code("dvsd"), "DVSD"},      //
    Named{code("PAL8"), "RGB8"},      // 8-bit palette
    Named{code("RGBP"), "RGB565"},    // little- and big-endian 16-bit 5-6-5
    Named{code("RGBR"), "RGB565"},    //
    Named{code("RGBO"), "RGB555"},    // 16-bit 5-5-5 without alpha
    Named{code("RGBQ"), "RGB555"},    //
    Named{code("XR15"), "RGB555"},    //
    Named{code("XB15"), "RGB555"},    //
    Named{code("AR15"), "ARGB1555"},  // 16-bit 1-5-5-5 with alpha
    Named{code("AB15"), "ARGB1555"},  //
    Named{code("AR12"), "ARGB4444"},  // 16-bit 4-4-4-4 with alpha
    Named{code("AB12"), "ARGB4444"},  //
    Named{code("RGB3"), "RGB24"},     // 24-bit in either byte order
    Named{code("BGR3"), "RGB24"},     //
    Named{code("RGB4"), "RGB32"},     // 32-bit without alpha
    Named{code("BGR4"), "RGB32"},     //
    Named{code("XR24"), "RGB32"},     //
    Named{code("XB24"), "RGB32"},     //
    Named{code("BX24"), "RGB32"},     //
    Named{code("RX24"), "RGB32"},     //
    Named{code("AR24"), "ARGB32"},    // 32-bit with alpha
    Named{code("AB24"), "ARGB32"},    //
    Named{code("BA24"), "ARGB32"},    //
    Named{code("RA24"), "ARGB32"},    //
    Named{code("VUYA"), "AYUV"},      // packed 4:4:4 with alpha in either byte order
    Named{code("AYUV"), "AYUV"},      //
};

// Sub-types named after their own four characters: a device that reports one of these codes gets
// that name. ("YUYV" is not among them: V4L2's YUYV is the YUY2 layout, renamed above.)
constexpr std::array<std::string_view, 24> kSameCode = {
    "CLPL", "IYUV", "YVU9", "Y411", "Y41P", "YUY2", "YVYU", "UYVY", "Y211", "YV12", "CLJR", "IF09",
    "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC", "IJPG", "Plum", "DVCS", "DVSD", "MDVF", "AI44", "IA44",
};

}  // namespace

std::string_view subtypeName(std::uint32_t pixelFormat) {
    for (const Named& n : kRenamed)
        if (n.pixelFormat == pixelFormat) return n.name;
    for (std::string_view name : kSameCode)
        if (code(name) == pixelFormat) return name;
    return {};
}

std::string formatEntryText(const VideoFormat& format) {
    std::string text(subtypeName(format.pixelFormat));
    text += ' ';
    text += std::to_string(format.width);
    text += 'x';
    text += std::to_string(format.height);
    return text;
}

}  // namespace vorlind::camera
