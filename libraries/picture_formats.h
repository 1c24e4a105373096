// The readers of the picture formats, each in a file of its own with its writer where there is one:
// JPEG (picture_jpeg.cpp, TurboJPEG), PNG (picture_png.cpp, libpng and libdeflate), BMP
// (picture_bmp.cpp, our own code), HEIF (HEIC and AVIF, through libheif), WebP (libwebp) and TIFF
// (libtiff). picture_io.cpp recognises a file's format and calls them; they share the size check and
// the reduction below.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "libraries/picture_io.h"

namespace vorlind {

// Refuses a picture of no pixels, or one larger than the limits, before anything is allocated.
inline void checkDeclaredSize(std::int64_t w, std::int64_t h, const DecodeLimits& limits, const char* kind) {
    if (w <= 0 || h <= 0) throw PictureError(std::string("damaged ") + kind + " picture: no pixels");
    if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxPixels)
        throw PictureError("picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
}

// The whole factor f by which a w x h picture may be reduced so that its shorter side keeps at least
// `minShortSide` pixels (1 when minShortSide is 0 or the picture is already that small).
int reductionFactor(int w, int h, int minShortSide);

// The mean of each f x f block of `full` (partial blocks at the right and bottom edges are the mean of
// what they hold); `full` itself when f is 1.
Picture reduceByBlocks(Picture full, int f);

// PNG's first eight bytes.
inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// First bytes: an ISO media file whose major brand is one of HEIF's (HEIC, AVIF and the generic ones).
bool isHeif(std::span<const std::uint8_t> bytes);
// "RIFF", a size, "WEBP".
bool isWebp(std::span<const std::uint8_t> bytes);
// "II*\0" or "MM\0*", or BigTIFF's "II+\0" or "MM\0+".
bool isTiff(std::span<const std::uint8_t> bytes);

// A JPEG picture, at the smallest of the decoder's reduced scales whose shorter side keeps
// `minShortSide` pixels (full size when it is 0), turned as its EXIF orientation says; CMYK and YCCK
// pictures become BGR.
Picture decodeJpeg(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits);

// A PNG picture; a reduced decode of one not interlaced reads it row by row into the mean of blocks.
Picture decodePng(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits);

// The primary picture of a HEIF file, with the file's own rotation, mirroring and crop applied;
// transparent pixels are composed onto black. A reduced decode (minShortSide > 0) decodes the whole
// picture and then takes the mean of blocks.
Picture decodeHeif(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits);

// A still WebP picture, or the first frame of an animated one; transparent pixels composed onto black.
// A reduced decode scales while decoding, so its memory follows the reduced size.
Picture decodeWebp(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits);

// The first picture of a TIFF file, in any colour model libtiff's RGBA reader knows (grey, palette,
// RGB, CMYK, YCbCr, 1 to 16 bits and floating point samples), turned as its orientation tag says;
// transparent pixels composed onto black.
Picture decodeTiff(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits);

}  // namespace vorlind
