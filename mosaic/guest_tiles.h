// Guest tiles merged into the loaded library's tile set: one tile set of the library's tiles and the
// guests', at most kMaxTiles together. Guests have a number of places; beyond it the oldest guest makes
// room, and when library and guests together pass kMaxTiles, library tiles are left out from the end
// of the library (and come back when guests leave). Guest tiles are kept at kGuestTileSize pixels and
// made into the library's tile geometry (scaled, rotated, cropped) when merged.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "mosaic/mosaic_state.h"
#include "mosaic/picture.h"
#include "mosaic/tile_set_edit.h"

namespace vorlind {

// The side of a stored guest tile.
inline constexpr int kGuestTileSize = 60;
inline constexpr int kDefaultGuestPlaces = 500;

// How the loaded library's working sheet was made from its loaded one.
struct TileAdjustment {
    bool rotate = false;
    bool clockwise = true;
    int aspectPosition = 0;  // 0: no crop
};

struct MergedTile {
    Picture loaded;   // tileWidth square, as the unrotated sheet holds it
    Picture working;  // tileWidth x tileHeight, as drawn
};

// A picture (any size, square expected) as a tile of `tileWidth` pixels, the builder's resample, and
// that tile rotated and cropped as `adjust` says.
MergedTile mergedTile(const Picture& guest, int tileWidth, const TileAdjustment& adjust);

// "Show new guests": makes tile n appear in `output`, the picture createMosaic has just made of a
// mosaic of `s`. When no cell shows it yet, it is drawn (scaled to the cell as the output is scaled)
// into the cell whose tile is nearest to it in mean colour (the mosaic's own record of its cells
// stays as it was). Returns the cell
// (row-major) that shows the tile, -1 when there is no cell or no such tile.
int showTileInBestCell(MosaicState& s, Picture& output, int n);

class GuestTiles {
  public:
    // Starts from the library just installed in `s` (its tiles, as loaded or recreated with `adjust`),
    // with room for `places` guests (1..kMaxTiles). No guests yet.
    void attach(MosaicState& s, const TileAdjustment& adjust, int places = kDefaultGuestPlaces);
    bool attached() const { return attached_; }

    // Adds a guest under `id` (not yet in the set). Returns the tile number it got (0: not added).
    int add(MosaicState& s, std::uint64_t id, const Picture& guest);
    // Takes the guest out; false when it is not in the set.
    bool remove(MosaicState& s, std::uint64_t id);
    // Makes the guests exactly `guests` (oldest first, each id with its picture): those already in stay,
    // the others come and go.
    void assign(MosaicState& s, const std::vector<std::pair<std::uint64_t, const Picture*>>& guests);

    int tileOf(std::uint64_t id) const;  // 0: not in the set
    // The newest guest's tile number, 0 when there is none.
    int newestTile() const;
    int guestCount() const { return static_cast<int>(order_.size()); }
    int libraryTilesInSet() const { return libraryIn_; }
    int places() const { return places_; }
    // The guests' ids in the set, oldest first.
    const std::deque<std::uint64_t>& guests() const { return order_; }

  private:
    struct Origin {
        bool guest = false;
        std::uint64_t key = 0;  // library tile number or guest id
    };
    void takeOut(MosaicState& s, int n);
    void dropLastLibraryTile(MosaicState& s);
    void restoreLibraryTiles(MosaicState& s);

    bool attached_ = false;
    TileAdjustment adjust_;
    int places_ = kDefaultGuestPlaces;
    TileSetEditor editor_;
    int libraryTotal_ = 0;  // library tiles as loaded
    int libraryIn_ = 0;     // library tiles 1..libraryIn_ are in the set
    // The library's own tiles, kept so that tiles left out can come back.
    Picture libraryLoaded_, libraryWorking_;
    std::vector<Origin> origin_;    // by tile number, 1-based
    std::vector<int> libraryTile_;  // library tile number -> tile number (0: left out)
    std::unordered_map<std::uint64_t, int> guestTile_;
    std::deque<std::uint64_t> order_;  // guests oldest first
};

}  // namespace vorlind
