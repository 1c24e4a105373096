// The orientation tag of EXIF data, read with every offset checked against the data's end. Only the
// first IFD is read, so no chain of IFDs can loop.
#include "libraries/exif_orientation.h"

#include <cstring>

#include "libraries/jpeg_segments.h"

namespace vorlind {

int exifOrientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) return 1;
    const std::uint32_t entries = u16(static_cast<std::size_t>(ifd));
    constexpr std::uint32_t kOrientationTag = 0x0112, kShort = 3, kLong = 4;
    for (std::uint64_t i = 0, at = ifd + 2; i < entries && at + 12 <= tiff.size(); ++i, at += 12) {
        const auto entry = static_cast<std::size_t>(at);
        if (u16(entry) != kOrientationTag) continue;
        const std::uint32_t type = u16(entry + 2);
        if (u32(entry + 4) < 1) return 1;
        // The value lies in the entry itself: a SHORT in its first two bytes, a LONG in all four.
        const std::uint32_t value = type == kShort ? u16(entry + 8) : type == kLong ? u32(entry + 8) : 0;
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

int jpegExifOrientation(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 1;
    int orientation = 1;
    walkJpegSegments(jpeg, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
        if (marker == 0xDA) return false;
        if (marker == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
            orientation = exifOrientation(payload.subspan(6));
            return false;
        }
        return true;
    });
    return orientation;
}

}  // namespace vorlind
