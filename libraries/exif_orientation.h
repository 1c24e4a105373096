// The orientation tag of EXIF data: how a camera's stored picture is to be turned to stand upright.
#pragma once

#include <cstdint>
#include <span>

namespace vorlind {

// The orientation (tag 0x0112 of the first IFD, 1 to 8 as orientedPicture takes it) of a TIFF
// structure as EXIF stores it: "II" or "MM", 42, the first IFD's offset. 1 when there is none or the
// structure is damaged; reads nothing outside `tiff`.
int exifOrientation(std::span<const std::uint8_t> tiff);

// The orientation of a JPEG stream, from its first APP1 segment that holds "Exif\0\0" before the
// first scan; 1 when there is none.
int jpegExifOrientation(std::span<const std::uint8_t> jpeg);

}  // namespace vorlind
