// Reading and writing picture files: JPEG (libjpeg-turbo), PNG (libpng) and BMP (our own reader and
// writer), always to and from the engine's 24-bit Picture; reading also HEIC, HEIF and AVIF (libheif),
// WebP (libwebp) and TIFF (libtiff).
//
// Every decoder checks the picture's declared size against DecodeLimits before it allocates pixels,
// so a file claiming a huge picture is refused cheaply. Failures throw PictureError with a message
// fit for the user (kNotAPicture, "picture too large: ..." ...).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mosaic/error.h"
#include "mosaic/picture.h"

namespace vorlind {

// The largest picture a decoder will produce (for JPEG also the largest it will read, whatever the scale).
struct DecodeLimits {
    int maxSide = 32768;
    std::int64_t maxPixels = std::int64_t{100} * 1000 * 1000;
    // When set, called with the bytes a read or decode is about to take (the file, then the decoder's
    // pictures and buffers, estimated from the header) before it takes them; it may wait for memory.
    std::function<void(std::int64_t)> reserve = nullptr;
    // When set, a JPEG whose data ends before its end marker is refused ("data ends early") rather than
    // given with its missing part grey.
    bool refuseCutShort = false;
};

// JPEG pictures with more scans than this are refused before decoding: each scan of a progressive file
// is a pass over the whole picture, so a small file of thousands of tiny scans would take minutes.
// Encoders write one scan, or about ten for a progressive file.
inline constexpr int kMaxJpegScans = 300;

// heif: HEIC, HEIF and AVIF files. Only jpeg, png and bmp are written.
enum class PictureFormat { unknown, jpeg, png, bmp, heif, webp, tiff };

// The message for bytes of no format the decoders know.
inline constexpr const char* kNotAPicture = "not a JPEG, PNG, BMP, HEIC, AVIF, WebP or TIFF picture";

// The format a file name's extension calls for: ".jpg" or ".jpeg", ".png", ".bmp", ".heic", ".heif",
// ".avif", ".webp", ".tif" or ".tiff" (any case) after the last dot of the name's last part; unknown for
// anything else.
PictureFormat formatForExtension(std::string_view path);

// Recognises a picture by its first bytes.
PictureFormat sniffFormat(std::span<const std::uint8_t> bytes);

// Recognises a picture file by its first bytes; unknown also when it cannot be read.
PictureFormat sniffFile(const std::string& path);

// Decodes a picture of any of the formats, recognised by content. Transparent pixels are composed onto
// black. HEIF pictures come turned as the file says, TIFF pictures as their orientation tag says, a
// JPEG as its EXIF orientation says: the picture comes upright. A JPEG whose data ends early still
// gives a picture (the missing part grey), as photo viewers do, unless the limits refuse it.
Picture decodePicture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// As decodePicture, but a JPEG is decoded at the smallest of the decoder's reduced scales (1/8 up to
// full size) whose shorter side is still at least `minShortSide` pixels, and a PNG (not interlaced) is
// read row by row into the mean of each f x f block, f the largest whole factor that keeps that short
// side, so its memory follows the width, not the area; BMPs come at full size. For a picture that only
// has to become a small tile. A WebP picture is scaled while it is decoded; HEIF and TIFF pictures are
// decoded whole and then reduced to the mean of blocks as a PNG is.
Picture decodePictureReduced(std::span<const std::uint8_t> bytes, int minShortSide,
                             const DecodeLimits& limits = {});

// The BMP reader alone: 1, 4 and 8 bits with a palette, run-length coded 4 and 8 bits (RLE4, RLE8),
// 16, 24 and 32 bits (plain or with bit masks), rows bottom-up or top-down.
Picture decodeBmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// Reads and decodes a file (at most 1 GiB); the message names the file. The first bytes are looked at
// before the rest is read: a file of no known format is refused without reading it.
Picture readPictureFile(const std::string& path, const DecodeLimits& limits = {});
// The same, decoded as decodePictureReduced does.
Picture readPictureFileReduced(const std::string& path, int minShortSide, const DecodeLimits& limits = {});

// A 24-bit uncompressed BMP: 14-byte file header "BM", 40-byte information header, rows bottom-up,
// each padded to four bytes.
std::vector<std::uint8_t> encodeBmp(const Picture& picture);
std::vector<std::uint8_t> encodePng(const Picture& picture);
std::vector<std::uint8_t> encodeJpeg(const Picture& picture, int quality = 90);

// Writes BMP, PNG or JPEG as the extension says (".bmp", ".png", ".jpg", ".jpeg", any case) through a
// temporary file beside the target that is renamed over it when complete; on failure nothing is left.
void writePictureFile(const std::string& path, const Picture& picture);

}  // namespace vorlind
