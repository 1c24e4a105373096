// The text frame: the small copy of a frame that the text mosaic reads its brightness from. On its
// own, apart from the text mosaic's fonts, so that the frame dispatch can make it without them.
#pragma once

#include "mosaic/picture.h"

namespace vorlind {

inline constexpr int kTextFrameWidth = 120;

// The text frame of a frame at the mosaic size: bicubic to kTextFrameWidth pixels wide, its height
// Round(kTextFrameWidth * height / width); empty for an empty frame or one so wide that the height
// rounds to 0.
Picture makeTextFrame(const Picture& frame);

}  // namespace vorlind
