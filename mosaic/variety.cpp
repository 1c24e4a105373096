#include "mosaic/variety.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace vorlind {

namespace {

// Place of (x, y) in the ordered-dither matrix of 2^bits x 2^bits cells: the bits of x xor y and of y,
// interleaved from the lowest up, so that neighbours are far apart in the order.
std::uint32_t ditherRank(int x, int y, int bits) {
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i)
        v = (v << 2) | ((((x ^ y) >> i) & 1u) << 1) | ((static_cast<unsigned>(y) >> i) & 1u);
    return v;
}

}  // namespace

std::vector<int> fillOrder(int tilesX, int tilesY, FillOrder order, const std::vector<int>& clarity) {
    const int n = std::max(0, tilesX) * std::max(0, tilesY);
    std::vector<int> cells(static_cast<std::size_t>(n));
    std::iota(cells.begin(), cells.end(), 0);
    if (order == FillOrder::Rows || n == 0) return cells;
    int bits = 0;
    while ((1 << bits) < std::max(tilesX, tilesY)) ++bits;
    std::vector<std::uint32_t> rank(cells.size());
    for (int c = 0; c < n; ++c) rank[static_cast<std::size_t>(c)] = ditherRank(c % tilesX, c / tilesX, bits);
    const bool byClarity = order == FillOrder::Clearest && static_cast<int>(clarity.size()) == n;
    std::sort(cells.begin(), cells.end(), [&](int a, int b) {
        if (byClarity && clarity[static_cast<std::size_t>(a)] != clarity[static_cast<std::size_t>(b)])
            return clarity[static_cast<std::size_t>(a)] < clarity[static_cast<std::size_t>(b)];
        if (rank[static_cast<std::size_t>(a)] != rank[static_cast<std::size_t>(b)])
            return rank[static_cast<std::size_t>(a)] < rank[static_cast<std::size_t>(b)];
        return a < b;
    });
    return cells;
}

TileUses::TileUses(int tilesX, int tilesY, int tileCount, VarietyRules rules)
    : tilesX_(std::max(0, tilesX)),
      tilesY_(std::max(0, tilesY)),
      tileCount_(std::max(0, tileCount)),
      rules_(rules),
      tileAt_(static_cast<std::size_t>(tilesX_) * tilesY_, 0),
      uses_(static_cast<std::size_t>(tileCount_) + 1, 0),
      placed_(static_cast<std::size_t>(tileCount_) + 1),
      stamp_(static_cast<std::size_t>(tileCount_) + 1, 0) {
    rules_.repeatDistance = std::clamp(rules_.repeatDistance, 0, kMaxRepeatDistance);
}

void TileUses::place(int cell, int tile) {
    if (tile < 1 || tile > tileCount_ || cell < 0 || cell >= tilesX_ * tilesY_) return;
    int& at = tileAt_[static_cast<std::size_t>(cell)];
    if (at == tile) return;
    if (at > 0) {  // a cell changes its tile: forget the old one
        --uses_[static_cast<std::size_t>(at)];
        auto& old = placed_[static_cast<std::size_t>(at)];
        old.erase(std::find(old.begin(), old.end(), cell));
    }
    at = tile;
    ++uses_[static_cast<std::size_t>(tile)];
    placed_[static_cast<std::size_t>(tile)].push_back(cell);
}

void TileUses::prepare(int cell) {
    if (++stampNow_ == 0) {  // after 2^32 cells the stamps start again
        std::fill(stamp_.begin(), stamp_.end(), 0);
        stampNow_ = 1;
    }
    const int d = rules_.repeatDistance;
    if (d <= 0) return;
    const int cx = cell % tilesX_, cy = cell / tilesX_;
    const int x0 = std::max(0, cx - d), x1 = std::min(tilesX_ - 1, cx + d);
    const int y0 = std::max(0, cy - d), y1 = std::min(tilesY_ - 1, cy + d);
    for (int y = y0; y <= y1; ++y) {
        const int* row = tileAt_.data() + static_cast<std::size_t>(y) * tilesX_;
        for (int x = x0; x <= x1; ++x)
            if (row[x] > 0) stamp_[static_cast<std::size_t>(row[x])] = stampNow_;
    }
}

int TileUses::nearestUse(int cell, int tile) const {
    int best = std::numeric_limits<int>::max();
    if (tile < 1 || tile > tileCount_) return best;
    const int cx = cell % tilesX_, cy = cell / tilesX_;
    for (int c : placed_[static_cast<std::size_t>(tile)])
        best = std::min(best, std::max(std::abs(c % tilesX_ - cx), std::abs(c / tilesX_ - cy)));
    return best;
}

int leastUsedTile(const TileUses& uses, int cell, int tileCount, const std::vector<int>& key) {
    int best = 0, bestUses = 0, bestNear = 0, bestKey = 0;
    for (int t = 1; t <= tileCount; ++t) {
        const int u = uses.uses(t);
        if (best > 0 && u > bestUses) continue;
        const int near = uses.nearestUse(cell, t);
        const int k = key.empty() ? 0 : key[static_cast<std::size_t>(t)];
        if (best == 0 || u < bestUses ||
            (u == bestUses && (near > bestNear || (near == bestNear && k < bestKey)))) {
            best = t, bestUses = u, bestNear = near, bestKey = k;
        }
    }
    return best;
}

}  // namespace vorlind
