#include "mosaic/variety.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <queue>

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
      withUses_(tileAt_.size() + 1),
      slot_(static_cast<std::size_t>(tileCount_) + 1, 0),
      stamp_(static_cast<std::size_t>(tileCount_) + 1, 0),
      seen_(static_cast<std::size_t>(tileCount_) + 1, 0) {
    rules_.repeatDistance = std::clamp(rules_.repeatDistance, 0, kMaxRepeatDistance);
    for (int t = 1; t <= tileCount_; ++t) {
        slot_[static_cast<std::size_t>(t)] = t - 1;
        withUses_[0].push_back(t);
    }
}

void TileUses::count(int tile, int delta) {
    int& u = uses_[static_cast<std::size_t>(tile)];
    const int limit = rules_.maxUses > 0 ? rules_.maxUses : std::numeric_limits<int>::max();
    auto& from = withUses_[static_cast<std::size_t>(u)];
    const int at = slot_[static_cast<std::size_t>(tile)];
    from[static_cast<std::size_t>(at)] = from.back();
    slot_[static_cast<std::size_t>(from.back())] = at;
    from.pop_back();
    if (u >= limit) --usedUp_;
    u += delta;
    auto& to = withUses_[static_cast<std::size_t>(u)];
    slot_[static_cast<std::size_t>(tile)] = static_cast<int>(to.size());
    to.push_back(tile);
    if (u >= limit) ++usedUp_;
    fewest_ = std::min(fewest_, u);
}

void TileUses::place(int cell, int tile) {
    if (tile < 1 || tile > tileCount_ || cell < 0 || cell >= tilesX_ * tilesY_) return;
    int& at = tileAt_[static_cast<std::size_t>(cell)];
    if (at == tile) return;
    if (at > 0) {  // a cell changes its tile: forget the old one
        count(at, -1);
        auto& old = placed_[static_cast<std::size_t>(at)];
        old.erase(std::find(old.begin(), old.end(), cell));
    }
    at = tile;
    count(tile, 1);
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

int TileUses::leastUsed(int cell, const std::function<int(int)>& key) {
    const int cells = tilesX_ * tilesY_;
    if (tileCount_ <= 0 || cell < 0 || cell >= cells) return 0;
    while (withUses_[static_cast<std::size_t>(fewest_)].empty()) ++fewest_;
    if (fewest_ == 0) return leastUsedByTiles(cell, key);  // unused tiles: none has a nearest use
    // From the farthest ring of cells around `cell` inward: every tile whose nearest use is farthest has
    // a use on the first ring that holds a least-used tile whose nearest use lies on it. A search that
    // comes close to the cost of measuring every least-used tile does that instead.
    const long budget =
        static_cast<long>(withUses_[static_cast<std::size_t>(fewest_)].size()) * (fewest_ + 1);
    long visited = 0;
    const int cx = cell % tilesX_, cy = cell / tilesX_;
    int best = 0, bestKey = 0;
    for (int r = std::max({cx, tilesX_ - 1 - cx, cy, tilesY_ - 1 - cy}); r >= 0 && visited <= budget; --r) {
        if (++seenNow_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            seenNow_ = 1;
        }
        const auto look = [&](int x, int y) {
            const int t = tileAt_[static_cast<std::size_t>(y) * tilesX_ + x];
            if (t <= 0 || uses_[static_cast<std::size_t>(t)] != fewest_) return;
            std::uint32_t& seen = seen_[static_cast<std::size_t>(t)];
            if (seen == seenNow_) return;
            seen = seenNow_;
            if (fewest_ > 1 && nearestUse(cell, t) != r) return;  // one use: the one seen here
            const int k = key ? key(t) : 0;
            if (best == 0 || k < bestKey || (k == bestKey && t < best)) best = t, bestKey = k;
        };
        const int x0 = std::max(0, cx - r), x1 = std::min(tilesX_ - 1, cx + r);
        const int y0 = std::max(0, cy - r), y1 = std::min(tilesY_ - 1, cy + r);
        const int rows = r > 0 ? 2 : 1;  // ring 0 is the cell alone
        for (int i = 0; i < rows; ++i) {
            const int y = i == 0 ? cy - r : cy + r;
            if (y < 0 || y >= tilesY_) continue;
            for (int x = x0; x <= x1; ++x) look(x, y);
            visited += x1 - x0 + 1;
        }
        const int inner0 = std::max(y0, cy - r + 1), inner1 = std::min(y1, cy + r - 1);
        for (int i = 0; i < rows && inner0 <= inner1; ++i) {
            const int x = i == 0 ? cx - r : cx + r;
            if (x < 0 || x >= tilesX_) continue;
            for (int y = inner0; y <= inner1; ++y) look(x, y);
            visited += inner1 - inner0 + 1;
        }
        if (best > 0) return best;
    }
    return leastUsedByTiles(cell, key);
}

int TileUses::leastUsedByTiles(int cell, const std::function<int(int)>& key) const {
    int best = 0, bestNear = 0, bestKey = 0;
    for (const int t : withUses_[static_cast<std::size_t>(fewest_)]) {
        const int near = nearestUse(cell, t);
        if (best > 0 && near < bestNear) continue;
        const int k = key ? key(t) : 0;
        if (best == 0 || near > bestNear || k < bestKey || (k == bestKey && t < best))
            best = t, bestNear = near, bestKey = k;
    }
    return best;
}

std::vector<int> assignTiles(const CellCandidates& cand, const std::vector<int>& capacity,
                             const std::vector<int>& order, int searchLimit) {
    const int cells = static_cast<int>(cand.count.size());
    const int tiles = static_cast<int>(capacity.size()) - 1;
    std::vector<int> tileOf(static_cast<std::size_t>(cells), 0);
    if (cells == 0 || tiles <= 0 || cand.perCell <= 0) return tileOf;
    // Nodes: cells 0..cells-1, tiles cells..cells+tiles-1 (tile t at cells + t - 1), the sink last.
    // Reduced costs c + pot(u) - pot(v) stay non-negative on every edge left (a cell to a candidate it
    // does not hold, a tile back to a cell it holds, a tile with room to the sink); pot(v) = stored(v)
    // + offset, so that the nodes a search does not reach all move by its length at once.
    const int nodes = cells + tiles + 1, sink = nodes - 1;
    std::vector<std::int64_t> stored(static_cast<std::size_t>(nodes), 0);
    std::int64_t offset = 0;
    const auto pot = [&](int v) { return stored[static_cast<std::size_t>(v)] + offset; };
    std::vector<std::vector<int>> holders(static_cast<std::size_t>(tiles) + 1);  // by tile: its cells
    std::vector<int> costOf(static_cast<std::size_t>(cells), 0);                 // of the tile a cell holds
    std::vector<std::int64_t> dist(static_cast<std::size_t>(nodes));
    std::vector<int> pred(static_cast<std::size_t>(nodes)), predCost(static_cast<std::size_t>(nodes));
    std::vector<std::uint32_t> reached(static_cast<std::size_t>(nodes), 0), done(reached);
    // What a search that found no path reached is full and leads nowhere else: no later path through
    // it can succeed, so later searches pass it by.
    std::vector<char> closed(static_cast<std::size_t>(nodes), 0);
    std::uint32_t now = 0;
    std::vector<int> settled;
    using Entry = std::pair<std::int64_t, int>;  // (distance, node): the nearest first, then the lower node
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    for (const int s : order) {
        if (s < 0 || s >= cells) continue;
        const auto su = static_cast<std::size_t>(s);
        const int n = std::min(cand.count[su], cand.perCell);
        if (n <= 0 || tileOf[su] != 0) continue;
        const int* ct = &cand.tile[su * static_cast<std::size_t>(cand.perCell)];
        const int* cc = &cand.cost[su * static_cast<std::size_t>(cand.perCell)];
        // A new cell: a potential that makes all its edges non-negative.
        std::int64_t ps = std::numeric_limits<std::int64_t>::min();
        for (int i = 0; i < n; ++i) ps = std::max(ps, pot(cells + ct[i] - 1) - cc[i]);
        stored[su] = ps - offset;
        ++now;
        settled.clear();
        heap = {};
        const auto reach = [&](int v, std::int64_t d, int from, int cost) {
            const auto vu = static_cast<std::size_t>(v);
            if (done[vu] == now || closed[vu] || (reached[vu] == now && dist[vu] <= d)) return;
            reached[vu] = now, dist[vu] = d, pred[vu] = from, predCost[vu] = cost;
            heap.push({d, v});
        };
        reach(s, 0, -1, 0);
        bool found = false;
        while (!heap.empty() && static_cast<int>(settled.size()) <= searchLimit) {
            const auto [d, u] = heap.top();
            heap.pop();
            const auto uu = static_cast<std::size_t>(u);
            if (done[uu] == now || d != dist[uu]) continue;
            done[uu] = now;
            settled.push_back(u);
            if (u == sink) {
                found = true;
                break;
            }
            if (u < cells) {  // a cell: to its candidates, but the one it holds
                const int m = std::min(cand.count[uu], cand.perCell);
                const int* ut = &cand.tile[uu * static_cast<std::size_t>(cand.perCell)];
                const int* uc = &cand.cost[uu * static_cast<std::size_t>(cand.perCell)];
                for (int i = 0; i < m; ++i) {
                    if (ut[i] == tileOf[uu]) continue;
                    const int v = cells + ut[i] - 1;
                    reach(v, d + uc[i] + pot(u) - pot(v), u, uc[i]);
                }
            } else {  // a tile: to the sink when it has room (each use dearer), back to each cell it holds
                const int t = u - cells + 1;
                const auto& held = holders[static_cast<std::size_t>(t)];
                if (static_cast<int>(held.size()) < capacity[static_cast<std::size_t>(t)])
                    reach(sink,
                          d +
                              static_cast<std::int64_t>(cand.usePenalty) *
                                  static_cast<std::int64_t>(held.size()) +
                              pot(u) - pot(sink),
                          u, 0);
                for (const int h : held)
                    reach(h, d - costOf[static_cast<std::size_t>(h)] + pot(u) - pot(h), u, 0);
            }
        }
        if (!found) {  // left out: nothing changed, the potentials still hold
            if (heap.empty())
                for (const int v : settled) closed[static_cast<std::size_t>(v)] = 1;
            continue;
        }
        const std::int64_t length = dist[static_cast<std::size_t>(sink)];
        for (const int v : settled)
            stored[static_cast<std::size_t>(v)] += dist[static_cast<std::size_t>(v)] - length;
        offset += length;
        // Along the path back from the sink each cell takes the tile after it and leaves the one before.
        for (int t = pred[static_cast<std::size_t>(sink)]; t >= 0;) {
            const int cell = pred[static_cast<std::size_t>(t)];
            const auto cu = static_cast<std::size_t>(cell);
            const int tile = t - cells + 1;
            const int old = tileOf[cu];
            if (old > 0) {
                auto& from = holders[static_cast<std::size_t>(old)];
                from.erase(std::find(from.begin(), from.end(), cell));
            }
            holders[static_cast<std::size_t>(tile)].push_back(cell);
            tileOf[cu] = tile;
            costOf[cu] = predCost[static_cast<std::size_t>(t)];
            t = old > 0 ? cells + old - 1 : -1;
        }
    }
    return tileOf;
}

}  // namespace vorlind
