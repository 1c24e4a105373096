#include "mosaic/geometry.h"

#include <cmath>
#include <cstdio>

#include "mosaic/rounding.h"

namespace vorlind {

MosaicGeometry computeGeometry(int tileWidth, int tileHeight, int tilesAcross, float videoRatio) {
    MosaicGeometry g;
    if (tileWidth <= 0 || tileHeight <= 0 || tilesAcross <= 0 || !(videoRatio > 0.0f) || !std::isfinite(videoRatio))
        return g;
    g.mosaicWidth = tileWidth * tilesAcross;
    // The ratio is single precision; the division is done in double.
    g.mosaicHeight = static_cast<int>(roundHalfEven(static_cast<double>(g.mosaicWidth) / static_cast<double>(videoRatio)));
    g.tilesX = static_cast<int>(roundDiv(g.mosaicWidth, tileWidth));
    g.tilesY = static_cast<int>(roundDiv(g.mosaicHeight, tileHeight));
    return g;
}

float videoRatioFor(RatioChoice choice, int camWidth, int camHeight, float current) {
    switch (choice) {
        case RatioChoice::Source:
            if (camWidth > 0 && camHeight > 0) return static_cast<float>(camWidth) / static_cast<float>(camHeight);
            return current;
        case RatioChoice::R16x9: return 16.0f / 9.0f;
        case RatioChoice::R16x10: return 1.6f;
        case RatioChoice::R4x3: return 4.0f / 3.0f;
    }
    return current;
}

std::string sizePanelText(const MosaicGeometry& g) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " Size: %d x %d px (%d x %d tiles)", g.mosaicWidth, g.mosaicHeight, g.tilesX, g.tilesY);
    return buf;
}

}  // namespace vorlind
