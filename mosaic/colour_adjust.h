// The finishing steps of a mosaic, each in place on the output picture. All roundings are exact,
// halves to even.
#pragma once

#include "mosaic/picture.h"

namespace vorlind {

// contrast 0..100: if > 0, each channel v -> clamp(Round((v - m) * (1 + contrast/100) + m)), m the
// channel's truncated mean over the picture. Then saturation -100..100: if != 0, with
// Y = 0.3 R + 0.59 G + 0.11 B and s = (saturation + 100) / 100, each channel C -> clamp(Round(Y + s (C -
// Y))).
void adjustContrastSaturation(Picture& p, int saturation, int contrast);

// Adds an offset to each channel, clamped to 0..255; no change when all three are 0.
void adjustChannels(Picture& p, int red, int green, int blue);

// The least blend that changes the picture.
inline constexpr int kLeastBlend = 5;
// percent < 5: no change. Otherwise out = Round((out (100 - percent) + frame percent) / 100) per
// channel over the output's size; pixels outside `frame` blend with black.
void blendWithFrame(Picture& p, const Picture& frame, int percent);

}  // namespace vorlind
