// The layout index: besides its mean colour, each tile's mean colours on a small grid of samples
// (side x side), so that detail matching can tell a tile dark on the left from a flat one of the
// same mean. Built from the working sheet, so it follows rotation and crop.
#pragma once

#include <cstdint>
#include <vector>

#include "mosaic/picture.h"
#include "mosaic/tile_set.h"

namespace vorlind {

// Samples per tile side used by detail matching.
inline constexpr int kLayoutSide = 3;

// Bytes of one layout: side * side samples of blue, green, red, padded with zeros to 16 or 32.
inline int layoutStride(int side) {
    return 3 * side * side <= 16 ? 16 : 32;
}

struct TileLayout {
    int side = 0;       // 2 or 3; 0: no layout
    int tileCount = 0;  // the index's count it was built for
    int stride = 0;
    // By position 1..tileCount of the tile order (entry 0 unused): sample (i, j) of tile row j,
    // column i at bytes 3 * (j * side + i) .. + 2.
    std::vector<std::uint8_t> samples;
    const std::uint8_t* at(int position) const {
        return samples.data() + static_cast<std::size_t>(position) * stride;
    }
    bool fits(const TileIndex& ix) const { return side > 0 && tileCount == ix.tileCount && tileCount > 0; }
};

// Rounded mean colour of each of side x side boxes over every pixel of the tile (box i of an axis of n
// pixels covers i * n / side up to (i + 1) * n / side). Pixels of a cell outside the sheet read as
// black. `side` is clamped to 2..3.
TileLayout buildTileLayout(const Picture& sheet, int tileWidth, int tileHeight, int sheetSize,
                           const TileIndex& ix, int side = kLayoutSide);

// The layout of grid cell (x, y) from `samples`, the frame reduced to side samples per cell side: out
// receives layoutStride(side) bytes, zero padded.
void cellLayout(const Picture& samples, int x, int y, int side, std::uint8_t* out);

// Sum of the per-sample city-block distances between `cell` (one layout, stride bytes, zero padding)
// and the layouts at positions first..first+n-1, into out (padded like distance_scan's buffers with
// kScanFar). Returns the smallest.
int layoutDistances(const TileLayout& layout, int first, int n, const std::uint8_t* cell, std::int16_t* out);

}  // namespace vorlind
