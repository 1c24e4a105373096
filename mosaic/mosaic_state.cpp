/*
 * Installs tile sets and keeps everything derived from them in step. The sheet as loaded stays
 * beside a working sheet, so each rotation or crop starts again from the loaded one and changes
 * never pile up. The mosaic geometry is computed from the tile size, so setMosaicValues has to run
 * after a call that changes that size.
 */
#include "mosaic/mosaic_state.h"

#include <algorithm>
#include <utility>

#include "mosaic/resample.h"

namespace vorlind {

void createWorkBitmaps(MosaicState& s) {
    for (Picture* p : {&s.loadedSheet, &s.tileSheet, &s.tileBitmap, &s.mosaicBitmap, &s.frameCopy,
                       &s.logoBitmap, &s.prevGrid})
        *p = Picture();
}

void installTileSheet(MosaicState& s, Picture sheet, int tileWidth, int tileCount, int sheetSize) {
    s.tileWidth = tileWidth;
    s.tileHeight = tileWidth;
    s.tileCount = std::clamp(tileCount, 0, kMaxTiles);
    s.sheetSize = sheetSize;
    s.loadedSheet = std::move(sheet);
    // A plain sheet is copied in full here; a shared one only gains another holder of the same
    // pixels.
    s.tileSheet = s.loadedSheet;
    s.index = buildTileIndex(s.tileSheet, s.tileWidth, s.tileHeight, s.tileCount, s.sheetSize);
    s.layout = s.withLayout ? buildTileLayout(s.tileSheet, s.tileWidth, s.tileHeight, s.sheetSize, s.index)
                            : TileLayout{};
}

// The geometry is not exchanged, so it still describes the earlier tiles until setMosaicValues
// runs.
void swapTileSet(MosaicState& a, MosaicState& b) {
    std::swap(a.tileWidth, b.tileWidth);
    std::swap(a.tileHeight, b.tileHeight);
    std::swap(a.tileCount, b.tileCount);
    std::swap(a.sheetSize, b.sheetSize);
    std::swap(a.loadedSheet, b.loadedSheet);
    std::swap(a.tileSheet, b.tileSheet);
    std::swap(a.index, b.index);
    std::swap(a.layout, b.layout);
}

void recreateTiles(MosaicState& s, bool rotate, bool clockwise, int aspectPosition, Progress* progress) {
    // An earlier crop may have left a smaller height; tiles count as square again before this
    // call's crop is worked out.
    s.tileHeight = s.tileWidth;
    s.tileSheet = rotate
                      ? rotateTiles(s.loadedSheet, s.tileWidth, s.tileCount, s.sheetSize, clockwise, progress)
                      : s.loadedSheet;
    if (aspectPosition > 0) {
        s.tileHeight = croppedTileHeight(s.tileWidth, aspectPosition);
        // Cropping reads the sheet just rotated, so it cuts the tiles in their final orientation.
        s.tileSheet = cropTiles(s.tileSheet, s.tileWidth, s.tileHeight, s.sheetSize, progress);
    }
    s.layout = s.withLayout ? buildTileLayout(s.tileSheet, s.tileWidth, s.tileHeight, s.sheetSize, s.index)
                            : TileLayout{};
}

void setMosaicValues(MosaicState& s, int tilesAcross, Picture& output) {
    s.geometry = computeGeometry(s.tileWidth, s.tileHeight, tilesAcross, s.videoRatio);
    if (output.width() != s.geometry.mosaicWidth || output.height() != s.geometry.mosaicHeight)
        output = resampleNearest(output, s.geometry.mosaicWidth, s.geometry.mosaicHeight);
    // No grid of the new geometry has been seen yet: the next frame draws every cell.
    s.prevGrid = Picture();
}

}  // namespace vorlind
