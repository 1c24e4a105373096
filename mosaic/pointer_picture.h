// The output view as a toy: the burst picture drawn under the pointer on a white ground, before the
// output is turned into a mosaic.
#pragma once

#include "mosaic/picture.h"

namespace vorlind {

// The rectangle of a view of viewWidth x viewHeight in which a picture is shown: the largest size with
// the picture's aspect that fits (sides truncated), centred. Empty for an empty picture or view.
Rect fittedRect(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight);

// Where the burst's top-left corner goes for a pointer at (x, y) in a view of viewWidth x viewHeight
// showing `output` fitted as above, so that the burst's centre lies under the pointer.
struct PointerPlacement {
    int left = 0, top = 0;
};
PointerPlacement placeUnderPointer(int x, int y, int viewWidth, int viewHeight, int outputWidth,
                                   int outputHeight, int burstWidth, int burstHeight);

// Fills `output` white and draws `burst` centred under the pointer, cut at the output's edges.
void paintPointerPicture(Picture& output, const Picture& burst, int x, int y, int viewWidth, int viewHeight);

}  // namespace vorlind
