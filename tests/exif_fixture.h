// JPEG files that carry an EXIF orientation, made without any EXIF tool: an APP1 segment holding a
// TIFF structure with one IFD entry, the orientation, put right after the start-of-image marker.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlind::test {

// The TIFF structure EXIF stores: byte order, 42, the IFD's offset (8), one entry (tag 0x0112,
// SHORT, count 1, the value), no next IFD.
inline std::vector<std::uint8_t> exifOrientationBlock(int orientation, bool bigEndian = false) {
    std::vector<std::uint8_t> t;
    const auto u16 = [&](unsigned v) {
        if (bigEndian)
            t.insert(t.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else
            t.insert(t.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    const auto u32 = [&](std::uint32_t v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    t.push_back(bigEndian ? 'M' : 'I');
    t.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);
    u16(1);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(static_cast<unsigned>(orientation));
    u16(0);
    u32(0);
    return t;
}

// `jpeg` with an APP1 "Exif\0\0" segment holding `tiff` after its first two bytes.
inline std::vector<std::uint8_t> withExif(const std::vector<std::uint8_t>& jpeg,
                                          const std::vector<std::uint8_t>& tiff) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t length = 2 + 6 + tiff.size();
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline std::vector<std::uint8_t> withExifOrientation(const std::vector<std::uint8_t>& jpeg, int orientation,
                                                     bool bigEndian = false) {
    return withExif(jpeg, exifOrientationBlock(orientation, bigEndian));
}

}  // namespace vorlind::test
