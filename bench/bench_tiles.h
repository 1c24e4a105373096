// The benchmarks' library: 1024 textured 24-pixel tiles of varied colours, 60 across at 16:9.
#pragma once

#include "mosaic/mosaic_state.h"
#include "mosaic/tile_set.h"

namespace vorlind {

// Builds a mosaic state in memory, without library files: each tile is one colour around a
// 12-pixel square with the channels exchanged. The fixed seed gives each call the same tiles.
inline MosaicState benchState() {
    MosaicState s;
    createWorkBitmaps(s);
    const int count = 1024, size = sheetSizeFor(count), tw = 24;
    Picture sheet(size * tw, size * tw);
    Random rnd(7);
    for (int n = 0; n < count; ++n) {
        // Braced initialisers are evaluated left to right, so the three draws keep their order.
        const Bgr c{static_cast<std::uint8_t>(rnd.next(256)), static_cast<std::uint8_t>(rnd.next(256)),
                    static_cast<std::uint8_t>(rnd.next(256))};
        const Rect cell = tileCell(n + 1, size, tw, tw);
        fillRect(sheet, cell, c);
        fillRect(sheet, {cell.x + 6, cell.y + 6, 12, 12}, Bgr{c.g, c.r, c.b});
    }
    installTileSheet(s, sheet, tw, count, size);
    s.videoRatio = 16.0f / 9.0f;
    Picture output;
    setMosaicValues(s, 60, output);
    return s;
}

}  // namespace vorlind
