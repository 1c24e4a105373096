// Tile variety: how often and how close together one tile may appear in a frame, and the bookkeeping
// of the tiles placed so far that the matcher and the random tiles consult cell by cell.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vorlind {

// Both rules off: the matcher works as without them.
struct VarietyRules {
    int repeatDistance = 0;  // 0..10: no tile twice within this many cells (Chebyshev distance)
    int maxUses = 0;         // 0: no limit; else each tile at most this many times a frame
    bool on() const { return repeatDistance > 0 || maxUses > 0; }
};

inline constexpr int kMaxRepeatDistance = 10;
inline constexpr int kMaxUsesLimit = 100;

// The order in which the cells of a frame take their tiles when the rules are on; it depends only on
// the grid (and for Clearest on the frame), never on the thread count.
enum class FillOrder {
    Rows,       // row by row, left to right
    Scattered,  // an ordered-dither order: every part of the grid is visited early and evenly
    Clearest,   // cells whose best match stands out most first, ties in the scattered order
    BestFirst,  // again and again the cell whose nearest allowed tile is the nearest of all
    Assigned,   // the use limit over the whole frame at once: the assignment of least total distance
                // on each cell's nearest tiles, each further use of a tile dearer; the cells it leaves
                // out, and those the repeat distance refuses, are filled in the scattered order
    Penalised,  // the scattered order; with a use limit each tile already used in the frame counts
                // MosaicParams::usePenalty farther, so that a tile nearly as near is taken before one
                // is repeated (the repeat distance alone fills as Scattered)
};
inline constexpr FillOrder kDefaultFillOrder = FillOrder::Penalised;

// The penalised order's penalty for mean colour (detail matching multiplies it by twice the layout's
// side). Chosen with the variety benchmark: with each tile at most 30 times, about 3 times the distinct
// tiles of a 1,000-tile library for 0.02 of fidelity, at about 1.4 times the time of a frame without
// the rules.
inline constexpr int kUsePenalty = 44;

// How the assigned order is set up: each cell's nearest tiles it chooses among; what each further use
// of a tile adds to its distance, for at most penaltySteps uses (0: each use dearer still; 1: every
// further use costs the same, so that the assignment trades distance for distinct tiles at one rate);
// what leaving a cell to the scattered fill costs instead. Penalty and leave-out are for mean colour;
// detail matching multiplies them by twice the layout's side, as its distances spread that much wider.
// The defaults were chosen with the variety benchmark (with a use limit of 20): about 3.3 times the
// distinct tiles for 0.014 of fidelity (mean colour) and 0.020 (detail).
struct AssignTuning {
    int candidates = 128;
    int penalty = 80;
    int penaltySteps = 1;  // as CellCandidates
    int leaveOut = 4096;
};

// The cells 0..tilesX*tilesY-1 (row-major numbers) in the order `order` fills them. `clarity` (one
// value per cell, smaller first) is read for Clearest only.
std::vector<int> fillOrder(int tilesX, int tilesY, FillOrder order, const std::vector<int>& clarity = {});

// Each cell's nearest tiles for an assignment: cell c has count[c] candidates at c * perCell onwards,
// tile numbers 1..tileCount with their distances, nearest first.
struct CellCandidates {
    int perCell = 0;
    std::vector<int> count, tile, cost;
    int usePenalty = 0;    // added to the distance of a tile's next use for each use it has,
    int penaltySteps = 0;  // up to this many (0: no limit; 1: every further use costs the same)
};

// The resolution of assignTiles: costs count in 1/costScale units, and a cell may stay out of the
// assignment at a cost of leaveOut.
struct AuctionScale {
    int costScale = 1;
    int leaveOut = 4096;
};

// The assignment of cells to their candidate tiles in which tile t takes at most capacity[t] cells (by
// tile number; capacity.size() = tileCount + 1), the u-th use of a tile costing
// min(u - 1, penaltySteps) * usePenalty more, so that a tile nearly as near is taken before one is repeated;
// a cell may also be left out (0) at a cost of scale.leaveOut. An auction: the cells, taken from a queue that
// starts in `order`, bid for the cheapest use of a tile, each bid raising its price by one unit more than the
// cell's margin over its next option. The total cost (each left-out cell counted) is within cells / costScale
// of the least, so the least itself when costScale exceeds the number of cells (integer costs). The result
// depends only on the input. Returns the tile of each cell.
std::vector<int> assignTiles(const CellCandidates& cand, const std::vector<int>& capacity,
                             const std::vector<int>& order, const AuctionScale& scale);

// The tiles placed so far in one frame of tilesX x tilesY cells, from a library of tileCount tiles.
class TileUses {
  public:
    TileUses(int tilesX, int tilesY, int tileCount, VarietyRules rules);

    // Places tile 1..tileCount on a cell; any other number (an unknown tile) is ignored.
    void place(int cell, int tile);

    // Makes allowed() answer for `cell`: the tiles within the repeat distance of it are forbidden
    // there, and so are the tiles used maxUses times.
    void prepare(int cell);
    bool allowed(int tile) const {
        return stamp_[static_cast<std::size_t>(tile)] != stampNow_ &&
               (rules_.maxUses <= 0 || uses_[static_cast<std::size_t>(tile)] < rules_.maxUses);
    }
    // False when the use limit has used up every tile: then no cell allows any.
    bool anyLeft() const { return rules_.maxUses <= 0 || usedUp_ < tileCount_; }

    int uses(int tile) const { return uses_[static_cast<std::size_t>(tile)]; }
    // Chebyshev distance from `cell` to the nearest cell holding `tile`; a large number when none.
    int nearestUse(int cell, int tile) const;

    int tileAt(int cell) const { return tileAt_[static_cast<std::size_t>(cell)]; }

    // The tile a cell takes when the rules allow none: the fewest uses, then the farthest nearest use,
    // then the smallest key(tile) (no key: 0), then the smallest number; 0 without tiles. The key is
    // asked of the tied tiles only.
    int leastUsed(int cell, const std::function<int(int)>& key = {});

  private:
    void count(int tile, int delta);
    int leastUsedByTiles(int cell, const std::function<int(int)>& key) const;

    int tilesX_, tilesY_, tileCount_;
    VarietyRules rules_;
    std::vector<int> tileAt_;                 // by cell, 0: none yet
    std::vector<int> uses_;                   // by tile
    std::vector<std::vector<int>> placed_;    // by tile: its cells
    std::vector<std::vector<int>> withUses_;  // by number of uses: the tiles that have it, in any order
    std::vector<int> slot_;                   // by tile: its place in withUses_[uses]
    int fewest_ = 0;                          // no tile has fewer uses
    int usedUp_ = 0;                          // tiles used maxUses times or more
    std::vector<std::uint32_t> stamp_;        // by tile: == stampNow_ when near the prepared cell
    std::uint32_t stampNow_ = 0;
    std::vector<std::uint32_t> seen_;  // by tile: == seenNow_ when met on the ring being searched
    std::uint32_t seenNow_ = 0;
};

}  // namespace vorlind
