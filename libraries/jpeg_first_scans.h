// Fast 1/8-scale decoding of progressive JPEG pictures for tiles.
//
// At 1/8 scale a JPEG picture is made of the mean of every 8 x 8 block, which a progressive file holds
// in its first scans (the DC coefficients). Decoding only those scans is many times faster than reading
// the whole file. For a small tile the result is as good: it differs from a whole-file decode at this
// scale only in the lowest bit of the block means (refined by later scans) and in colour detail finer
// than two pixels of the reduced picture when the colour is subsampled.
#pragma once

#include <cstdint>
#include <span>

#include "libraries/picture_io.h"
#include "mosaic/picture.h"

namespace vorlind {

// CMYK pixels as the JPEG decoders give them (four bytes each) to `n` BGR pixels: red is
// (255 - C)(255 - K) / 255 and so on. Adobe's files (`inverted`) store 255 minus each ink amount.
void cmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int n, bool inverted);

// The 1/8-scale picture of a progressive JPEG from the scans that complete its block means. An empty
// picture when the file is not a progressive JPEG (the caller then decodes it normally). PictureError
// when the file is damaged or larger than the limits.
Picture decodeProgressiveEighth(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace vorlind
