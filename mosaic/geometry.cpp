/*
 * Turns a tile size, a column count and a width-to-height ratio into the mosaic's pixel size and
 * grid, then judges whether the result can be drawn. videoRatioFor yields the ratio
 * computeGeometry takes, geometryFit classifies the geometry, and unfitPictureText words a
 * refusal. The functions share no state.
 */
#include "mosaic/geometry.h"

#include <algorithm>
#include <cmath>

#include "mosaic/rounding.h"

namespace vorlind {

MosaicGeometry computeGeometry(int tileWidth, int tileHeight, int tilesAcross, float videoRatio) {
    MosaicGeometry g;
    // Written as a negated comparison so that a NaN ratio is refused too.
    if (tileWidth <= 0 || tileHeight <= 0 || tilesAcross <= 0 || !(videoRatio > 0.0f) ||
        !std::isfinite(videoRatio))
        return g;
    g.mosaicWidth = tileWidth * tilesAcross;
    // The ratio is single precision; the division is done in double.
    // A needle-thin ratio is held below int's range here; geometryFit refuses such a height anyway.
    const double height = static_cast<double>(g.mosaicWidth) / static_cast<double>(videoRatio);
    g.mosaicHeight = static_cast<int>(roundHalfEven(std::min(height, 1e9)));
    g.tilesX = static_cast<int>(roundDiv(g.mosaicWidth, tileWidth));
    // The height need not be a multiple of the tile: 40 x 40 tiles, 30 across at 16:9, give 1200 x
    // 675 pixels and 675 / 40 = 16.875, so 17 rows.
    g.tilesY = static_cast<int>(roundDiv(g.mosaicHeight, tileHeight));
    return g;
}

GeometryFit geometryFit(const MosaicGeometry& g) {
    // Must come first: an all-zero geometry has no rows and would read as TooWide below.
    if (g.mosaicWidth <= 0) return GeometryFit::Fits;
    if (g.tilesY < 1 || g.tilesX < 1) return GeometryFit::TooWide;
    if (g.mosaicHeight > kMaxMosaicHeight || g.tilesY > kMaxRowsPerColumn * g.tilesX)
        return GeometryFit::TooTall;
    return GeometryFit::Fits;
}

std::string unfitPictureText(int width, int height, GeometryFit fit) {
    if (fit == GeometryFit::Fits) return {};
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) + ": too " +
           (fit == GeometryFit::TooWide ? "wide" : "tall") + " for a mosaic";
}

float videoRatioFor(RatioChoice choice, int camWidth, int camHeight, float current) {
    switch (choice) {
        case RatioChoice::Source:
            if (camWidth > 0 && camHeight > 0)
                return static_cast<float>(camWidth) / static_cast<float>(camHeight);
            return current;
        case RatioChoice::R16x9:
            return 16.0f / 9.0f;
        case RatioChoice::R16x10:
            return 1.6f;
        case RatioChoice::R4x3:
            return 4.0f / 3.0f;
    }
    return current;
}

}  // namespace vorlind
