// The shared mosaic state: geometry, the loaded tile set with its colour index, the seven working
// pictures and the one random generator. Owned by the program (or the command line) for the whole
// run; only its owner's thread touches it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mosaic/geometry.h"
#include "mosaic/picture.h"
#include "mosaic/progress.h"
#include "mosaic/random.h"
#include "mosaic/tile_layout.h"
#include "mosaic/tile_set.h"

namespace vorlind {

struct MosaicState {
    // Geometry.
    int tileWidth = 0;
    int tileHeight = 0;
    int tileCount = 0;
    int sheetSize = 0;
    MosaicGeometry geometry;
    float videoRatio = 4.0f / 3.0f;
    int camWidth = 0;
    int camHeight = 0;

    TileIndex index;
    TileLayout layout;  // of the working sheet, for detail matching

    // Working pictures.
    Picture loadedSheet;   // the sheet as read from the library, before rotation
    Picture tileSheet;     // the working sheet, after rotation and crop; every drawn tile comes from here
    Picture tileBitmap;    // one tile, scratch
    Picture mosaicBitmap;  // the composed mosaic at full tile resolution; skipped cells keep their tile
    Picture frameCopy;     // the incoming picture, for blending
    Picture logoBitmap;    // the built-in logo
    Picture prevGrid;      // the previous grid picture (static motion); empty: none of this geometry yet
    // The tile MosaicBitmap shows in each cell (row-major; 0: not known), so that the tiles static
    // motion keeps count for the variety rules.
    std::vector<int> cellTiles;

    Random random;

    // Draws the text mosaic into the output picture when the text option is on; unset: no change.
    std::function<void(Picture& output)> textMosaic;

    // Worker threads for one frame (0: all cores). The result never depends on it.
    int workerThreads = 0;

    // Whether installing and recreating the tiles builds the layout index. A program that never matches
    // by detail leaves it off and saves the build; detail matching then matches by mean.
    bool withLayout = true;
};

// Makes the seven working pictures empty.
void createWorkBitmaps(MosaicState& s);

// Installs a freshly loaded sheet: LoadedSheet and TileSheet become `sheet`, TileHeight = TileWidth,
// and the colour index and (with withLayout) the layout index are built. tileCount is clamped to
// 0..kMaxTiles.
void installTileSheet(MosaicState& s, Picture sheet, int tileWidth, int tileCount, int sheetSize);

// Exchanges what a library load sets (tile geometry, both sheets, the colour and layout indexes) between
// two states; the rest of each stays. A library loaded into a fresh state is put in place this way.
void swapTileSet(MosaicState& a, MosaicState& b);

// Applies rotation (from LoadedSheet) and then the crop for an aspect position above 0, to TileSheet.
// The colour index is left as built from the unrotated, uncropped sheet; the layout index follows the
// working sheet, since it describes what is drawn.
void recreateTiles(MosaicState& s, bool rotate, bool clockwise, int aspectPosition,
                   Progress* progress = nullptr);

// Geometry update: recomputes the geometry for `tilesAcross`, resamples `output` to the mosaic size by
// nearest pixel and empties PrevGrid (so that static motion redraws every cell of the next frame).
void setMosaicValues(MosaicState& s, int tilesAcross, Picture& output);

}  // namespace vorlind
