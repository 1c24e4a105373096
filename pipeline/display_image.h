// DisplayImage: a picture made ready for a screen off the window thread: 32-bit pixels 0xffRRGGBB
// (the layout of Qt's RGB32, so a view wraps it without a conversion), scaled by the nearest pixel to
// the size it is painted at.
#pragma once

#include <cstdint>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

struct DisplayImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // rows of `width`, top row first
    bool empty() const { return width <= 0 || height <= 0; }
};

// `picture` scaled to `width` x `height` (its own size when either is 0 or less) by the nearest pixel:
// target pixel x reads source column x * picture.width() / width. Into `out`, whose memory is reused
// when the size stays.
void makeDisplayImage(const Picture& picture, int width, int height, DisplayImage& out);
inline DisplayImage makeDisplayImage(const Picture& picture, int width, int height) {
    DisplayImage out;
    makeDisplayImage(picture, width, height, out);
    return out;
}

}  // namespace vorlind
