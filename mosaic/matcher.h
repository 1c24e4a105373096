// Tile matching and composition: turns the output picture into a photomosaic.
#pragma once

#include <cstdint>

#include "mosaic/mosaic_state.h"
#include "mosaic/resample.h"
#include "mosaic/variety.h"

namespace vorlind {

// The static-motion slider's top position. A cell takes a new tile when it changed by more than the
// threshold, which falls as the slider rises: at the top any change gives a new tile.
inline constexpr int kStaticMotionMax = 40;
constexpr int changeThreshold(int refresh) {
    return kStaticMotionMax - refresh;
}

// What the engine reads for one mosaic, taken at the moment of the call. The defaults are the
// program's.
struct MosaicParams {
    bool randomTiles = false;          // every cell takes a random tile, whatever the picture
    bool text = false;                 // the text mosaic instead of the photomosaic
    int quality = 40;                  // 0..50: brightness window half-width = quality + 6
    int distance = 4;                  // 0..20: draw among this many closest
    bool smooth = true;                // fast linear instead of nearest pixel
    bool staticMotion = false;         // redraw only the cells whose colour changed
    int refresh = 20;                  // 0..kStaticMotionMax: see changeThreshold
    int saturation = 0;                // -100..100
    int contrast = 0;                  // 0..100
    int red = 0, green = 0, blue = 0;  // channel shifts -100..100
    int blend = 0;                     // 0..100: how much of the frame shows through the mosaic
    bool detail = false;               // match each cell's layout of samples, not its mean colour alone
    int repeatDistance = 0;            // 0..10: no tile twice within this many cells; 0: off
    int maxUses = 0;                   // each tile at most this many times a frame; 0: no limit
    FillOrder fillOrder = kDefaultFillOrder;  // the order cells take their tiles while a rule is on
    AssignTuning assign;                      // read by the assigned order only
    int usePenalty = kUsePenalty;             // read by the penalised order only
    VarietyRules rules() const { return {repeatDistance, maxUses}; }
};

// The one entry: random tiles, the text mosaic, or the matched photomosaic. Returns false when the
// matcher failed a row; the output then holds the grid picture (one pixel a cell).
bool createMosaic(MosaicState& s, Picture& output, const MosaicParams& p);

// As createMosaic(s, picture, p) for the picture `view` shows, with the same result, without making
// that picture where the work only reduces it. `output` takes the result; its memory is reused.
bool createMosaicOfView(MosaicState& s, const NearestView& view, Picture& output, const MosaicParams& p);

// The candidate window of a cell: positions first..last of the tile order.
struct Window {
    int first = 1, last = 0;
    int count() const { return last - first + 1; }
};
Window candidateWindow(const TileIndex& index, Bgr cell, int quality);

// The tile at sorted place r + 1 among the window's candidates (r < window count): the literal
// way (every candidate measured and sorted with sortPairs) and the fast way, which sorts only the
// candidates that can reach the first r + 1 places. Both return a tile number.
int chooseTileLiteral(const TileIndex& index, Bgr cell, Window w, int r);
int chooseTileFast(const TileIndex& index, Bgr cell, Window w, int r);

// Detail matching: the same window, the distance summed over the samples of the layouts; `cell` is
// one layout (layout.stride bytes, zero padding). Literal and fast as above, same result.
int chooseTileDetailLiteral(const TileIndex& index, const TileLayout& layout, const std::uint8_t* cell,
                            Window w, int r);
int chooseTileDetail(const TileIndex& index, const TileLayout& layout, const std::uint8_t* cell, Window w,
                     int r);

// The whole frame the literal way, single-threaded: the reference for tests and benchmarks.
bool createMosaicLiteral(MosaicState& s, Picture& output, const MosaicParams& p);

}  // namespace vorlind
