/*
 * Keeps library and guest tiles together in the one numbered tile set of a MosaicState, and can
 * paint a chosen tile into a finished mosaic. A guest picture goes through mergedTile, the editor
 * adds the result to the state, and origin_, guestTile_, libraryTile_ and order_ record which
 * number belongs to whom. Removing a tile can renumber another, so a number has to be asked for
 * again through tileOf after a change. attach comes first, and later calls must pass the state it
 * was given.
 */
#include "mosaic/guest_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "mosaic/resample.h"
#include "mosaic/tile_set.h"

namespace vorlind {

MergedTile mergedTile(const Picture& guest, int tileWidth, const TileAdjustment& adjust) {
    MergedTile t;
    if (guest.width() == tileWidth && guest.height() == tileWidth) {
        t.loaded = guest;
    } else {
        // The centred square, reduced as the builder reduces a picture to a tile.
        const int w = guest.width(), h = guest.height(), side = std::min(w, h);
        // A 200 x 120 guest gives side 120 and loses 40 columns on the left and on the right.
        t.loaded =
            resampleFastLinearArea(guest, {(w - side) / 2, (h - side) / 2, side, side}, tileWidth, tileWidth);
    }
    t.working = adjust.rotate ? rotateTiles(t.loaded, tileWidth, 1, 1, adjust.clockwise) : t.loaded;
    // The crop follows the rotation, so it cuts the tile as it will be drawn.
    if (adjust.aspectPosition > 0)
        t.working = cropTiles(t.working, tileWidth, croppedTileHeight(tileWidth, adjust.aspectPosition), 1);
    return t;
}

int showTileInBestCell(MosaicState& s, Picture& output, int n) {
    const MosaicGeometry& g = s.geometry;
    const std::size_t cells = static_cast<std::size_t>(std::max(g.tilesX, 0)) * std::max(g.tilesY, 0);
    if (n < 1 || n > s.index.tileCount || cells == 0 || s.cellTiles.size() != cells || output.empty())
        return -1;
    for (std::size_t c = 0; c < cells; ++c)
        if (s.cellTiles[c] == n) return static_cast<int>(c);
    const TileIndex& ix = s.index;
    int best = -1;
    long bestDistance = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        const int t = s.cellTiles[c];
        if (t < 1 || t > ix.tileCount) continue;
        const long d = std::labs(ix.red[t] - ix.red[n]) + std::labs(ix.green[t] - ix.green[n]) +
                       std::labs(ix.blue[t] - ix.blue[n]);
        // The strict comparison lets the lowest cell win a tie.
        if (best < 0 || d < bestDistance) best = static_cast<int>(c), bestDistance = d;
    }
    if (best < 0) return -1;
    // The output is the tiles' picture (tilesX x tilesY cells of the tile size) scaled to its size.
    const int x = best % g.tilesX, y = best / g.tilesX;
    const double kx = static_cast<double>(output.width()) / (static_cast<double>(g.tilesX) * s.tileWidth);
    const double ky = static_cast<double>(output.height()) / (static_cast<double>(g.tilesY) * s.tileHeight);
    // Each edge is rounded on its own, so one cell's x1 is the next one's x0 and no gap or overlap
    // appears. Three 40-pixel columns in an output 100 wide get the edges 0, 33, 67 and 100.
    const int x0 = static_cast<int>(std::lround(x * s.tileWidth * kx));
    const int x1 = static_cast<int>(std::lround((x + 1) * s.tileWidth * kx));
    const int y0 = static_cast<int>(std::lround(y * s.tileHeight * ky));
    const int y1 = static_cast<int>(std::lround((y + 1) * s.tileHeight * ky));
    if (x1 <= x0 || y1 <= y0) return -1;
    const Picture tile = cutRect(s.tileSheet, tileCell(n, s.sheetSize, s.tileWidth, s.tileHeight));
    const Picture scaled = tile.width() == x1 - x0 && tile.height() == y1 - y0
                               ? tile
                               : resampleFastLinear(tile, x1 - x0, y1 - y0);
    copyRect(scaled, {0, 0, scaled.width(), scaled.height()}, output, x0, y0);
    return best;
}

void GuestTiles::attach(MosaicState& s, const TileAdjustment& adjust, int places) {
    attached_ = true;
    adjust_ = adjust;
    places_ = std::clamp(places, 1, kMaxTiles);
    editor_.attach(s);
    libraryTotal_ = libraryIn_ = s.index.tileCount;
    // Library tiles can only be left out when library and guests may pass the capacity.
    if (libraryTotal_ + places_ > kMaxTiles) {
        libraryLoaded_ = s.loadedSheet;
        libraryWorking_ = s.tileSheet;
    } else {
        libraryLoaded_ = libraryWorking_ = Picture();
    }
    origin_.assign(libraryTotal_ + 1, Origin{});
    libraryTile_.assign(libraryTotal_ + 1, 0);
    for (int n = 1; n <= libraryTotal_; ++n) {
        origin_[n] = {false, static_cast<std::uint64_t>(n)};
        libraryTile_[n] = n;
    }
    guestTile_.clear();
    order_.clear();
}

int GuestTiles::tileOf(std::uint64_t id) const {
    const auto it = guestTile_.find(id);
    return it == guestTile_.end() ? 0 : it->second;
}

int GuestTiles::newestTile() const {
    return order_.empty() ? 0 : tileOf(order_.back());
}

// A result of 0 from the editor leaves the records alone, n means no other tile moved, and another
// value is the old number of the tile now at n. With five tiles, removing 2 moves 5 there:
// origin_[2] takes over entry 5, that tile's map entry becomes 2 and the last entry goes. The
// removed tile's own map entry is left to the caller.
void GuestTiles::takeOut(MosaicState& s, int n) {
    const int moved = editor_.remove(s, n);
    if (moved == 0) return;
    if (moved != n) {
        origin_[n] = origin_[moved];
        if (origin_[n].guest)
            guestTile_[origin_[n].key] = n;
        else
            libraryTile_[origin_[n].key] = n;
    }
    origin_.pop_back();
}

// Takes the highest library number still in, so that those remaining stay the unbroken run
// 1..libraryIn_. Needs libraryIn_ above 0.
void GuestTiles::dropLastLibraryTile(MosaicState& s) {
    const int n = libraryTile_[libraryIn_];
    takeOut(s, n);
    libraryTile_[libraryIn_] = 0;
    --libraryIn_;
}

// With no library tile left out the loop does not run, so the saved sheets may then be empty.
void GuestTiles::restoreLibraryTiles(MosaicState& s) {
    while (libraryIn_ < libraryTotal_ && s.index.tileCount < kMaxTiles) {
        const int k = libraryIn_ + 1;
        const Picture loaded = cutRect(libraryLoaded_, tileCell(k, s.sheetSize, s.tileWidth, s.tileWidth));
        const Picture working = cutRect(libraryWorking_, tileCell(k, s.sheetSize, s.tileWidth, s.tileHeight));
        const int n = editor_.add(s, loaded, working);
        if (n == 0) return;
        // push_back matches n only if the editor numbers a new tile one past the last.
        origin_.push_back({false, static_cast<std::uint64_t>(k)});
        libraryTile_[k] = n;
        libraryIn_ = k;
    }
}

int GuestTiles::add(MosaicState& s, std::uint64_t id, const Picture& guest) {
    if (!attached_ || guest.empty() || s.tileWidth <= 0) return 0;
    if (const int n = tileOf(id)) return n;
    // With two places held by guests 7 and 8, adding 9 first takes out 7.
    while (static_cast<int>(order_.size()) >= places_) {
        const std::uint64_t oldest = order_.front();
        takeOut(s, tileOf(oldest));
        guestTile_.erase(oldest);
        order_.pop_front();
    }
    while (libraryIn_ > 0 && libraryIn_ + static_cast<int>(order_.size()) + 1 > kMaxTiles)
        dropLastLibraryTile(s);
    const MergedTile t = mergedTile(guest, s.tileWidth, adjust_);
    const int n = editor_.add(s, t.loaded, t.working);
    if (n == 0) return 0;
    origin_.push_back({true, id});
    guestTile_[id] = n;
    order_.push_back(id);
    return n;
}

bool GuestTiles::remove(MosaicState& s, std::uint64_t id) {
    const int n = tileOf(id);
    if (n == 0) return false;
    takeOut(s, n);
    guestTile_.erase(id);
    order_.erase(std::find(order_.begin(), order_.end(), id));
    // Comes last: the freed place is what lets a left-out library tile return.
    restoreLibraryTiles(s);
    return true;
}

void GuestTiles::assign(MosaicState& s, const std::vector<std::pair<std::uint64_t, const Picture*>>& guests) {
    if (!attached_) return;
    // Only the newest `places` can be in the set.
    const std::size_t first = guests.size() > static_cast<std::size_t>(places_) ? guests.size() - places_ : 0;
    std::unordered_set<std::uint64_t> wanted;
    for (std::size_t i = first; i < guests.size(); ++i) wanted.insert(guests[i].first);
    // Walks a copy, because the body erases from order_. Leavers go before newcomers come, so
    // fewer library tiles have to be dropped.
    for (const std::uint64_t id : std::vector<std::uint64_t>(order_.begin(), order_.end()))
        if (!wanted.contains(id)) {
            takeOut(s, tileOf(id));
            guestTile_.erase(id);
            order_.erase(std::find(order_.begin(), order_.end(), id));
        }
    std::deque<std::uint64_t> order;
    for (std::size_t i = first; i < guests.size(); ++i) {
        const auto& [id, picture] = guests[i];
        // A guest already in keeps its tile, and its picture is not read again. For a new one the
        // room is judged by the tile count, since order_ does not yet hold the guests added in
        // this loop. The ids must differ, or one tile would stand in order_ twice.
        if (tileOf(id) == 0) {
            while (libraryIn_ > 0 && s.index.tileCount + 1 > kMaxTiles) dropLastLibraryTile(s);
            const MergedTile t = mergedTile(*picture, s.tileWidth, adjust_);
            const int n = editor_.add(s, t.loaded, t.working);
            if (n == 0) continue;
            origin_.push_back({true, id});
            guestTile_[id] = n;
        }
        order.push_back(id);
    }
    order_ = std::move(order);
    restoreLibraryTiles(s);
}

}  // namespace vorlind
