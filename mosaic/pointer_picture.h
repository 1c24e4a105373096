// The output view as a toy: the burst picture drawn under the pointer on a white ground, before the
// output is turned into a mosaic.
#pragma once

#include "mosaic/picture.h"

namespace vorlind {

// Where the burst's top-left corner goes for a pointer at (x, y) in a view of viewWidth x viewHeight
// showing `output` scaled to fit: each axis is converted separately, as if the picture filled the view.
struct PointerPlacement {
    int left = 0, top = 0;
};
PointerPlacement placeUnderPointer(int x, int y, int viewWidth, int viewHeight, int outputWidth, int outputHeight,
                                   int burstWidth, int burstHeight);

// Fills `output` white and draws `burst` centred under the pointer, cut at the output's edges.
void paintPointerPicture(Picture& output, const Picture& burst, int x, int y, int viewWidth, int viewHeight);

}  // namespace vorlind
