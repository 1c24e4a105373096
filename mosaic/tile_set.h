// The tile set: the working tile sheet's layout and its colour index, and the operations that
// prepare them (measure, sort, index, rotate, crop).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mosaic/picture.h"
#include "mosaic/progress.h"

namespace vorlind {

// The capacity of a tile set: a library of more tiles is used with its first 3500.
inline constexpr int kMaxTiles = 3500;

// Tile n (1-based) sits in sheet column (n-1) div sheetSize and row (n-1) mod sheetSize.
Rect tileCell(int n, int sheetSize, int tileWidth, int tileHeight);

// SheetSize for a tile count: Round(sqrt(count + 1)), halves to even.
int sheetSizeFor(int tileCount);

// Paired Shell sort: sorts keys[1..n] ascending, moving companions alike; the order of equal keys is
// exactly the one this gap sequence leaves (gap n div 2, halved; only strictly smaller keys swap).
// Both spans are 1-based: element 0 is never touched, and each holds at least n + 1 entries.
void sortPairs(std::span<std::int32_t> keys, std::span<std::int32_t> companions, int n);

struct TileColour {
    int red = 0, green = 0, blue = 0;  // rounded means
    int brightness = 0;                // Round((R + G + B) * 33.333) of the unrounded means
};

// Measures one tile: the tile without its last column and row, sampled on a grid of steps
// Round(side' / 8 + 0.5) (at least 1), at most 8 x 8 samples.
TileColour measureTileColour(const Picture& tile);

// The colour index of the loaded library. Tables are 1-based like the tile numbers and positions.
struct TileIndex {
    int tileCount = 0;
    std::vector<std::int32_t> red, green, blue;   // by tile number 1..tileCount
    std::vector<std::int32_t> brightness;         // by position 1..tileCount, ascending
    std::vector<std::int32_t> order;              // tile number at position 1..tileCount
    std::array<std::int32_t, 256> brightIndex{};  // first position of each level, gaps interpolated
    // The colours again, by position (for the matcher's scan), 1-based.
    std::vector<std::uint8_t> posRed, posGreen, posBlue;
};

// Builds the index from `sheet` (tile cells of tileWidth x tileHeight in the sheet layout). Pixels of
// a cell that lie outside the sheet read as black. tileCount is clamped to 0..kMaxTiles.
TileIndex buildTileIndex(const Picture& sheet, int tileWidth, int tileHeight, int tileCount, int sheetSize);

// Rotates every tile cell (tileWidth square) of `loaded` by 90 degrees and returns the new sheet.
// Clockwise: pixel (x, y) goes to (T-1-y, x); anticlockwise: (x, y) goes to (y, T-1-x).
Picture rotateTiles(const Picture& loaded, int tileWidth, int tileCount, int sheetSize, bool clockwise,
                    Progress* progress = nullptr);

// Tile height for an aspect position: Round(tileWidth / (aspect / 100 + 1)).
int croppedTileHeight(int tileWidth, int aspectPosition);

// Crops every one of the sheetSize x sheetSize square cells of `sheet` to its middle tileHeight rows.
Picture cropTiles(const Picture& sheet, int tileWidth, int tileHeight, int sheetSize,
                  Progress* progress = nullptr);

}  // namespace vorlind
