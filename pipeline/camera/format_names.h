// Names of capture pixel formats as the format list shows them ("YUY2 640x480").
//
// A pixel format is named by the classic video sub-type it corresponds to (YUYV is shown as "YUY2",
// 24-bit RGB as "RGB24", ...). Only a fixed set of 36 sub-type names is known; any other pixel format has
// an empty name, so its entry begins with the blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlind::camera {

struct VideoFormat;

// The four-character code of a V4L2 pixel format, from its four characters.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// The sub-type name of a pixel format; empty when it has none.
std::string_view subtypeName(std::uint32_t pixelFormat);

// "NAME WxH": the format list entry of one format.
std::string formatEntryText(const VideoFormat& format);

}  // namespace vorlind::camera
