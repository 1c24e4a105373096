// The text frame (see text_frame.h).
#include "mosaic/text_frame.h"

#include <cstdint>

#include "mosaic/resample.h"
#include "mosaic/rounding.h"

namespace vorlind {

Picture makeTextFrame(const Picture& frame) {
    if (frame.empty()) return Picture();
    // The product is taken in 64 bits before the division. A 1920 x 1080 frame gives 67.5, which
    // goes to the even 68.
    const auto h = roundDiv(static_cast<std::int64_t>(frame.height()) * kTextFrameWidth, frame.width());
    return resampleBicubic(frame, kTextFrameWidth, static_cast<int>(h));
}

}  // namespace vorlind
