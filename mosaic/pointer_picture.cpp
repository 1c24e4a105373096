#include "mosaic/pointer_picture.h"

#include "mosaic/rounding.h"

namespace vorlind {

PointerPlacement placeUnderPointer(int x, int y, int viewWidth, int viewHeight, int outputWidth, int outputHeight,
                                   int burstWidth, int burstHeight) {
    if (viewWidth <= 0 || viewHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return {};
    // View pixels per picture pixel, in single precision.
    const float fx = static_cast<float>(viewWidth) / static_cast<float>(outputWidth);
    const float fy = static_cast<float>(viewHeight) / static_cast<float>(outputHeight);
    return {static_cast<int>(roundHalfEven(x / static_cast<double>(fx) - burstWidth / 2.0)),
            static_cast<int>(roundHalfEven(y / static_cast<double>(fy) - burstHeight / 2.0))};
}

void paintPointerPicture(Picture& output, const Picture& burst, int x, int y, int viewWidth, int viewHeight) {
    output.fill({255, 255, 255});
    const PointerPlacement at =
        placeUnderPointer(x, y, viewWidth, viewHeight, output.width(), output.height(), burst.width(), burst.height());
    copyRect(burst, {0, 0, burst.width(), burst.height()}, output, at.left, at.top);
}

}  // namespace vorlind
