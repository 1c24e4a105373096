// The mosaic grid geometry, derived from the tile size, the tiles across and the video ratio.
#pragma once

#include <string>

namespace vorlind {

struct MosaicGeometry {
    int mosaicWidth = 0;   // Round(TileWidth * tiles across)
    int mosaicHeight = 0;  // Round(MosaicWidth / VideoRatio), the division in double
    int tilesX = 0;        // Round(MosaicWidth / TileWidth)
    int tilesY = 0;        // Round(MosaicHeight / TileHeight)
    friend bool operator==(const MosaicGeometry&, const MosaicGeometry&) = default;
};

// Rounding is half to even throughout. A tile size <= 0 or a ratio that is not a positive finite
// number gives an all-zero geometry.
MosaicGeometry computeGeometry(int tileWidth, int tileHeight, int tilesAcross, float videoRatio);

// A mosaic needs at least one tile row and must stay drawable: at most this many pixels high and at
// most this many rows for each column.
inline constexpr int kMaxMosaicHeight = 16384;
inline constexpr int kMaxRowsPerColumn = 4;
enum class GeometryFit { Fits, TooWide, TooTall };
// An all-zero geometry (no tiles yet) fits: there is nothing to draw.
GeometryFit geometryFit(const MosaicGeometry& g);
// "the picture is W x H: too wide for a mosaic" (or too tall); empty when it fits.
std::string unfitPictureText(int width, int height, GeometryFit fit);

// The mosaic's shape choices. Source is CamWidth / CamHeight in single precision; before any camera has run
// (a size of 0) it keeps `current`.
enum class RatioChoice { Source, R16x9, R16x10, R4x3 };
float videoRatioFor(RatioChoice choice, int camWidth, int camHeight, float current);

}  // namespace vorlind
