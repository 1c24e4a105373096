#include "mosaic/variety.h"

#include <algorithm>
#include <cstdint>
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
                             const std::vector<int>& order, const AuctionScale& scale) {
    const int cells = static_cast<int>(cand.count.size());
    const int tiles = static_cast<int>(capacity.size()) - 1;
    std::vector<int> tileOf(static_cast<std::size_t>(cells), 0);
    if (cells == 0 || tiles <= 0 || cand.perCell <= 0) return tileOf;
    using Cost = std::int64_t;
    const Cost unit = std::max(1, scale.costScale);
    const Cost penalty = unit * std::max(0, cand.usePenalty);
    const Cost leaveOut = unit * std::max<Cost>(0, scale.leaveOut);
    const int steps = cand.penaltySteps > 0 ? cand.penaltySteps : std::numeric_limits<int>::max();
    constexpr Cost kNone = std::numeric_limits<Cost>::max() / 4;
    // The uses of tile t are its slots first[t]..first[t + 1]-1, slot u dearer by min(u, steps)
    // penalties; a tile's held slots are always its first ones (a slot is bid on only when the cheaper
    // ones are held, and a held slot stays held), so its two cheapest slots are among its held ones and
    // the next two.
    std::vector<int> first(static_cast<std::size_t>(tiles) + 2, 0),
        held(static_cast<std::size_t>(tiles) + 1, 0);
    for (int t = 1; t <= tiles; ++t)
        first[static_cast<std::size_t>(t) + 1] =
            first[static_cast<std::size_t>(t)] + std::max(0, capacity[static_cast<std::size_t>(t)]);
    const auto slots = static_cast<std::size_t>(first[static_cast<std::size_t>(tiles) + 1]);
    std::vector<Cost> price(slots, 0);
    std::vector<int> owner(slots, -1);
    std::vector<Cost> best1(static_cast<std::size_t>(tiles) + 1, kNone), best2(best1);
    std::vector<int> bestSlot(static_cast<std::size_t>(tiles) + 1, -1);
    const auto rank = [&](int t) {  // the tile's two cheapest slots, penalty and price
        const auto tu = static_cast<std::size_t>(t);
        const int n = first[tu + 1] - first[tu];
        Cost b1 = kNone, b2 = kNone;
        int at = -1;
        for (int u = 0; u < n && u <= held[tu] + 1; ++u) {
            const Cost e = penalty * std::min(u, steps) +
                           price[static_cast<std::size_t>(first[tu]) + static_cast<std::size_t>(u)];
            if (e < b1)
                b2 = b1, b1 = e, at = first[tu] + u;
            else if (e < b2)
                b2 = e;
        }
        best1[tu] = b1, best2[tu] = b2, bestSlot[tu] = at;
    };
    for (int t = 1; t <= tiles; ++t) rank(t);

    // The cells waiting for a bid, first in first out.
    std::vector<int> queue;
    std::vector<char> queued(static_cast<std::size_t>(cells), 0);
    for (const int c : order)
        if (c >= 0 && c < cells && !queued[static_cast<std::size_t>(c)])
            queued[static_cast<std::size_t>(c)] = 1, queue.push_back(c);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int c = queue[head];
        const auto cu = static_cast<std::size_t>(c);
        const int n = std::min(cand.count[cu], cand.perCell);
        const int* ct = &cand.tile[cu * static_cast<std::size_t>(cand.perCell)];
        const int* cc = &cand.cost[cu * static_cast<std::size_t>(cand.perCell)];
        // The cheapest option and the next (another tile, the tile's next slot, or leaving the cell out).
        Cost w1 = leaveOut, w2 = kNone;
        int tile = 0;
        for (int i = 0; i < n; ++i) {
            const int t = ct[i];
            if (t < 1 || t > tiles || bestSlot[static_cast<std::size_t>(t)] < 0) continue;
            const Cost a = unit * cc[i] + best1[static_cast<std::size_t>(t)];
            const Cost b = best2[static_cast<std::size_t>(t)] >= kNone
                               ? kNone
                               : unit * cc[i] + best2[static_cast<std::size_t>(t)];
            if (a < w1) {
                w2 = std::min(w1, b), w1 = a, tile = t;
            } else {
                w2 = std::min(w2, a);
            }
        }
        if (tile == 0) continue;  // left out: the cell holds no slot, and nothing else changes
        w2 = std::min(w2, leaveOut);
        const auto slot = static_cast<std::size_t>(bestSlot[static_cast<std::size_t>(tile)]);
        // The bid: the price rises until the next option is as cheap, and by one more unit.
        price[slot] += w2 - w1 + 1;
        const int was = owner[slot];
        if (was >= 0) {
            tileOf[static_cast<std::size_t>(was)] = 0;
            queue.push_back(was);
        } else {
            ++held[static_cast<std::size_t>(tile)];
        }
        owner[slot] = c;
        tileOf[cu] = tile;
        rank(tile);
    }
    return tileOf;
}

}  // namespace vorlind
