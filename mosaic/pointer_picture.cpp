#include "mosaic/pointer_picture.h"

#include <cstdint>

#include "mosaic/rounding.h"

namespace vorlind {

Rect fittedRect(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || viewWidth <= 0 || viewHeight <= 0) return {};
    // The largest size with the picture's aspect that fits, truncated as the view scales it.
    const std::int64_t byHeight = std::int64_t{viewHeight} * pictureWidth / pictureHeight;
    int w = viewWidth, h = viewHeight;
    if (byHeight <= viewWidth)
        w = static_cast<int>(byHeight);
    else
        h = static_cast<int>(std::int64_t{viewWidth} * pictureHeight / pictureWidth);
    return {(viewWidth - w) / 2, (viewHeight - h) / 2, w, h};
}

PointerPlacement placeUnderPointer(int x, int y, int viewWidth, int viewHeight, int outputWidth,
                                   int outputHeight, int burstWidth, int burstHeight) {
    const Rect shown = fittedRect(outputWidth, outputHeight, viewWidth, viewHeight);
    if (shown.w <= 0 || shown.h <= 0) return {};
    // The pointer's place on the picture as shown: one scale for both axes, from the fitted rectangle.
    const double px = (x - shown.x) * static_cast<double>(outputWidth) / shown.w;
    const double py = (y - shown.y) * static_cast<double>(outputHeight) / shown.h;
    return {static_cast<int>(roundHalfEven(px - burstWidth / 2.0)),
            static_cast<int>(roundHalfEven(py - burstHeight / 2.0))};
}

void paintPointerPicture(Picture& output, const Picture& burst, int x, int y, int viewWidth, int viewHeight) {
    output.fill({255, 255, 255});
    const PointerPlacement at = placeUnderPointer(x, y, viewWidth, viewHeight, output.width(),
                                                  output.height(), burst.width(), burst.height());
    copyRect(burst, {0, 0, burst.width(), burst.height()}, output, at.left, at.top);
}

}  // namespace vorlind
