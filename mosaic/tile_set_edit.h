// Tiles added to and taken from an installed tile set in place: the new tile is measured alone, and the
// colour index, the layout index and the tile order are brought up to date from what every other tile
// measured before, without measuring the sheet again. The result is always the index a fresh
// buildTileIndex (and buildTileLayout) of the same sheets gives, equal brightness keeping the order
// the paired sort leaves.
#pragma once

#include <cstdint>
#include <vector>

#include "mosaic/mosaic_state.h"
#include "mosaic/picture.h"

namespace vorlind {

class TileSetEditor {
  public:
    // Takes the tile set installed in `s` (its tiles 1..tileCount, both sheets, the colour index and,
    // when built, the layout index) as it stands, and widens both sheets with black columns so that
    // kMaxTiles tiles fit in the sheet layout. Call again after every load or recreation of the tiles.
    void attach(MosaicState& s);
    bool attached() const { return attached_; }

    // Appends a tile as number tileCount + 1: `loaded` as the unrotated, uncropped sheet holds it
    // (tileWidth square) and `working` as it is drawn (tileWidth x tileHeight). The colour index is
    // measured from `loaded`, the layout from `working`, as for a loaded library. Returns the tile's
    // number, or 0 when the set is full (kMaxTiles) or the pictures do not have the tile's size.
    int add(MosaicState& s, const Picture& loaded, const Picture& working);

    // Takes tile n out: the last tile moves into its cell and takes its number. Returns the number the
    // moved tile had (n itself when n was the last), 0 for a tile that is not in the set.
    int remove(MosaicState& s, int n);

  private:
    void reindex(MosaicState& s);

    bool attached_ = false;
    std::vector<std::int32_t> brightness_;  // by tile number, 1-based
    bool withLayout_ = false;               // the layout index is kept up to date
    int layoutSide_ = 0;
    std::vector<std::uint8_t> layout_;       // layout bytes by tile number (stride each)
    std::vector<std::int32_t> keys_, work_;  // scratch of the sort
};

}  // namespace vorlind
