// BGR pictures to full-range planar YUV 4:4:4 and 4:2:0 (the JPEG matrix), for recordings whose
// codec takes a full-range format (Motion JPEG has its own path). A plain conversion loop that the
// compiler vectorises: swscale's direct BGR to 4:2:0 path gives limited-range levels whatever is asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mosaic/picture.h"

namespace vorlind {

// Converts `picture` into three planes of its size, each `strides[i]` bytes per row:
// Y = 0.299 R + 0.587 G + 0.114 B, Cb = 128 + 0.564 (B - Y), Cr = 128 + 0.713 (R - Y), rounded.
void bgrToYuv444Full(const Picture& picture, std::uint8_t* const planes[3], const int strides[3]);

// Converts the top-left width x height pixels of `picture` into a Y plane of that size and Cb, Cr
// planes of half the size (rounded up), each the mean of a 2 x 2 block of pixels.
void bgrToYuv420Full(const Picture& picture, int width, int height, std::uint8_t* const planes[3],
                     const int strides[3]);

}  // namespace vorlind
