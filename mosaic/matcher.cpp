#include "mosaic/matcher.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <stdexcept>
#include <vector>

#include "mosaic/colour_adjust.h"
#include "mosaic/distance_scan.h"
#include "mosaic/resample.h"
#include "mosaic/rounding.h"
#include "mosaic/worker_pool.h"

namespace vorlind {

namespace {

// A colour index the matcher cannot use (no tiles, or a window outside the tile order) fails the row.
struct BadIndex : std::runtime_error {
    BadIndex() : std::runtime_error("colour index does not fit the tile set") {}
};

// More candidates than this within reach of the wanted place: the literal sort is as cheap.
constexpr int kSparseLimit = 64;

// The largest distance: the most candidates a cell draws among.
constexpr int kMaxDistance = 20;

struct Small {
    int pos;  // 1-based place in the list being sorted
    int key;  // distance
    int id;   // position in the tile order
};

// The Shell sort of sortPairs on a list of n entries in which only `el` matter: every other entry has a
// key larger than all of theirs. Such entries never pass one of `el` and never change where `el` go, so
// the passes are replayed on `el` alone: an insertion moves its entry down its chain past larger keys
// and pushes each of them up by one gap. At most kSparseLimit entries.
void sparseShellSort(std::vector<Small>& el, int n) {
    const int c = static_cast<int>(el.size());
    for (int gap = n / 2; gap > 0; gap /= 2) {
        // Entries not yet inserted in this pass keep their places until their turn, so the turn order is
        // the order of places at the start of the pass.
        for (int i = 1; i < c; ++i)  // few entries: insertion sort
            for (int j = i; j > 0 && el[j - 1].pos > el[j].pos; --j) std::swap(el[j - 1], el[j]);
        // An entry moves by whole gaps, so its chain (place mod gap) holds for the whole pass.
        int chain[kSparseLimit];
        for (int j = 0; j < c; ++j) chain[j] = el[j].pos % gap;
        for (int i = 0; i < c; ++i) {
            Small& e = el[i];
            const int p = e.pos;
            if (p <= gap) continue;
            const int residue = chain[i];
            int stopper = 0;
            for (int j = 0; j < c; ++j) {
                const Small& f = el[j];
                if (j != i && chain[j] == residue && f.pos < p && f.key <= e.key && f.pos > stopper)
                    stopper = f.pos;
            }
            const int target = stopper > 0 ? stopper + gap : (p - 1) % gap + 1;
            for (int j = 0; j < c; ++j) {
                Small& f = el[j];
                if (j != i && chain[j] == residue && f.pos >= target && f.pos < p) f.pos += gap;
            }
            e.pos = target;
        }
    }
}

struct Scratch {
    std::vector<std::int16_t> dist;
    std::vector<int> near;
    std::vector<std::int32_t> keys, companions;
    std::vector<Small> small;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

void checkWindow(const TileIndex& ix, Window w) {
    if (ix.tileCount <= 0 || w.first < 1 || w.last > ix.tileCount || w.first > w.last) throw BadIndex();
}

// Copies n bytes; tile rows are short, so an inline copy beats a call to memcpy.
inline void copyBytes(std::uint8_t* d, const std::uint8_t* src, int n) {
    if (n < 16) {
        std::memcpy(d, src, static_cast<std::size_t>(n));
        return;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    if (i < n)  // the last 16 bytes, overlapping what is already copied
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16)));
}

// Copies tile n of the sheet to (dx, dy) of `to`, clipped to `to`; pixels of the cell outside the sheet
// are black.
void drawTile(const Picture& sheet, int n, int sheetSize, int tw, int th, Picture& to, int dx, int dy) {
    const Rect cell = tileCell(n, sheetSize, tw, th);
    const int x0 = std::max(0, -dx), x1 = std::min(tw, to.width() - dx);
    const int y0 = std::max(0, -dy), y1 = std::min(th, to.height() - dy);
    if (x0 >= x1 || y0 >= y1) return;
    // Columns x0..inSheet-1 of the cell lie inside the sheet, the rest outside.
    const int inSheet = std::clamp(sheet.width() - cell.x, x0, x1);
    for (int row = y0; row < y1; ++row) {
        std::uint8_t* d = to.row(dy + row) + 3 * (dx + x0);
        const int sy = cell.y + row;
        int x = x0;
        if (sy < sheet.height() && inSheet > x0) {
            copyBytes(d, sheet.row(sy) + 3 * (cell.x + x0), 3 * (inSheet - x0));
            x = inSheet;
        }
        if (x < x1) std::memset(d + 3 * (x - x0), 0, 3 * static_cast<std::size_t>(x1 - x));
    }
}

// Random tiles under the variety rules: each cell draws among the tiles of the whole library that the
// rules allow there (the sheet's last rows and columns are no longer left out: every draw is a real
// tile), in the same column-by-column order.
void drawRandomTilesVaried(MosaicState& s, Picture& output, VarietyRules rules) {
    const int tw = s.tileWidth, th = s.tileHeight, n = s.tileCount;
    const int tilesX = s.geometry.tilesX, tilesY = s.geometry.tilesY;
    if (n <= 0 || tilesX <= 0 || tilesY <= 0) return;
    TileUses uses(tilesX, tilesY, n, rules);
    std::vector<int> allowed;
    for (int x = 0; x < tilesX; ++x) {
        for (int y = 0; y < tilesY; ++y) {
            const int cell = y * tilesX + x;
            uses.prepare(cell);
            allowed.clear();
            if (uses.anyLeft())
                for (int t = 1; t <= n; ++t)
                    if (uses.allowed(t)) allowed.push_back(t);
            const int tile =
                allowed.empty()
                    ? uses.leastUsed(cell)
                    : allowed[static_cast<std::size_t>(s.random.next(static_cast<int>(allowed.size())))];
            uses.place(cell, tile);
            copyRect(s.tileSheet, tileCell(tile, s.sheetSize, tw, th), output, x * tw, y * th);
        }
    }
}

void drawRandomTiles(MosaicState& s, Picture& output) {
    const int tw = s.tileWidth, th = s.tileHeight;
    // The last two sheet rows and columns are left out; a sheet of three cells or fewer a side would
    // then give one tile only, so small libraries draw from all their tiles.
    const bool wholeLibrary = s.sheetSize < 4 && s.tileCount > 0;
    for (int x = 0; x < s.geometry.tilesX; ++x) {
        for (int y = 0; y < s.geometry.tilesY; ++y) {
            Rect cell;
            if (wholeLibrary) {
                cell = tileCell(s.random.next(s.tileCount) + 1, s.sheetSize, tw, th);
            } else {
                const int c = s.random.next(s.sheetSize - 2);
                const int r = s.random.next(s.sheetSize - 2);
                cell = {c * tw, r * th, tw, th};
            }
            copyRect(s.tileSheet, cell, output, x * tw, y * th);
        }
    }
}

struct CellJob {
    Window window;
    Bgr colour;
    int r = 0;
    int tile = 0;  // 0: cell skipped (static motion) or not reached (failed row)
};

// Every brightness window of the index lies inside its tile order: no cell can fail on its window.
bool windowsFit(const TileIndex& ix) {
    if (ix.tileCount <= 0 || ix.brightIndex[0] < 1 || ix.brightIndex[255] > ix.tileCount) return false;
    for (int v = 1; v < 256; ++v)
        if (ix.brightIndex[v] < ix.brightIndex[v - 1]) return false;
    return true;
}

// Up to m candidates nearest to the cell among the n distances d (entry i is position first + i) that
// `ok` accepts (by tile number), by distance and then position, into pos and dist; returns how many.
// Distances of kScanFar (tiles used up) are never taken.
template <class Ok>
int nearestWhere(const TileIndex& ix, const std::int16_t* d, int first, int n, int m, int* pos, int* dist,
                 Ok ok) {
    int found = 0;
    // d is padded to whole blocks; a block with nothing below the current limit is passed over whole.
    for (int b = 0; b < n; b += kScanBlock) {
        const __m128i limit = _mm_set1_epi16(static_cast<std::int16_t>(found == m ? dist[m - 1] : kScanFar));
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + b));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + b + 8));
        // Two bits a lane: the lanes below the limit, low half then high half.
        unsigned below = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi16(lo, limit))) |
                         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi16(hi, limit))) << 16;
        below &= 0x55555555u;
        for (; below != 0; below &= below - 1) {
            const int i = b + std::countr_zero(below) / 2;
            const int di = d[i];
            if (i >= n || di >= kScanFar || (found == m && di >= dist[m - 1])) continue;
            if (!ok(ix.order[first + i])) continue;
            int j = found < m ? found++ : m - 1;
            for (; j > 0 && dist[j - 1] > di; --j) dist[j] = dist[j - 1], pos[j] = pos[j - 1];
            dist[j] = di, pos[j] = first + i;
        }
    }
    return found;
}

// With a variety rule on: the tile of every cell that waits for one (tile -1), one cell at a time in the
// fill order, against the tiles placed so far (those static motion keeps, and those chosen before). The
// random draws follow the fill order on this thread, so the result does not depend on the thread count.
void assignWithRules(MosaicState& s, const MosaicParams& p, std::vector<CellJob>& jobs, bool gate,
                     const Picture& samples, bool detail, int threads) {
    const TileIndex& ix = s.index;
    const int tilesX = s.geometry.tilesX, tilesY = s.geometry.tilesY, n = ix.tileCount;
    const int side = detail ? s.layout.side : 0;
    const auto cells = static_cast<std::size_t>(tilesX) * tilesY;
    TileUses uses(tilesX, tilesY, n, p.rules());
    if (gate && s.cellTiles.size() == cells)
        for (std::size_t c = 0; c < cells; ++c)
            if (jobs[c].tile == 0) uses.place(static_cast<int>(c), s.cellTiles[c]);

    // Distances of one cell to positions first..first+count-1, into d (padded).
    auto measure = [&](int c, int first, int count, std::vector<std::int16_t>& d) {
        d.resize(static_cast<std::size_t>(scanPadded(count)));
        if (detail) {
            std::uint8_t layout[32];
            cellLayout(samples, c % tilesX, c / tilesX, side, layout);
            return layoutDistances(s.layout, first, count, layout, d.data());
        }
        const Bgr col = jobs[static_cast<std::size_t>(c)].colour;
        return cityBlockDistances(&ix.posRed[first], &ix.posGreen[first], &ix.posBlue[first], count, col.r,
                                  col.g, col.b, d.data());
    };
    // Tiles used up read as kScanFar in every scan: the mask is or-ed over the distances, so that the
    // selection never looks at them.
    std::vector<std::int16_t> usedUp(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> positionOf(static_cast<std::size_t>(n) + 1, 0);
    for (int q = 1; q <= n; ++q)
        positionOf[static_cast<std::size_t>(ix.order[static_cast<std::size_t>(q)])] = q;
    // The penalised order under a use limit: a tile in use reads that much farther (detail distances
    // spread wider), one used up kScanFar, both added in one pass (no distance reaches kScanFar with
    // the penalty, whose bound leaves room for the largest layout distance).
    const bool penalised = p.fillOrder == FillOrder::Penalised && p.maxUses > 0 && p.usePenalty > 0;
    const int usePenalty = penalised ? std::clamp(p.usePenalty * (detail ? 2 * side : 1), 0, 8192) : 0;
    std::vector<std::int16_t> inUse(penalised ? static_cast<std::size_t>(n) + 1 : 0, 0);
    const auto markUse = [&](int tile) {
        if (tile < 1 || tile > n) return;
        const auto q = static_cast<std::size_t>(positionOf[static_cast<std::size_t>(tile)]);
        const bool up = p.maxUses > 0 && uses.uses(tile) >= p.maxUses;
        if (up) usedUp[q] = kScanFar;
        if (penalised && uses.uses(tile) > 0)
            inUse[q] = up ? kScanFar : static_cast<std::int16_t>(usePenalty);
    };
    for (int t = 1; t <= n; ++t) markUse(t);
    auto measureLive = [&](int c, int first, int count, std::vector<std::int16_t>& d) {
        measure(c, first, count, d);
        std::int16_t* out = d.data();
        if (penalised) {
            const std::int16_t* add = &inUse[static_cast<std::size_t>(first)];
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<std::int16_t>(std::min<int>(out[i] + add[i], kScanFar));
            return;
        }
        const std::int16_t* mask = &usedUp[static_cast<std::size_t>(first)];
        for (int i = 0; i < count; ++i) out[i] |= mask[i];
    };
    const auto allowed = [&](int tile) { return uses.allowed(tile); };

    std::vector<int> clarity;
    if (p.fillOrder == FillOrder::Clearest) {
        clarity.assign(cells, std::numeric_limits<int>::max());
        WorkerPool::shared().parallelFor(tilesY, threads, [&](int y) {
            std::vector<std::int16_t> d;
            for (int x = 0; x < tilesX; ++x) {
                const int c = y * tilesX + x;
                const CellJob& job = jobs[static_cast<std::size_t>(c)];
                if (job.tile != -1) continue;
                // How far the best match stands out: the gap to the fourth nearest (or the last).
                const int k = job.window.count();
                const int best = measure(c, job.window.first, k, d);
                const int fourth = smallestAt(d.data(), k, std::min(k, kSmallestMax));
                clarity[static_cast<std::size_t>(c)] = best - fourth;
            }
        });
    }
    const int m = std::clamp(p.distance, 1, kMaxDistance);
    std::vector<std::int16_t> d;
    int pos[kMaxDistance], dist[kMaxDistance];
    const auto place = [&](int c, int tile) {
        jobs[static_cast<std::size_t>(c)].tile = tile;
        uses.place(c, tile);
        markUse(tile);
    };
    // Every tile forbidden: the least used, farthest, closest one; the distance is measured for the
    // tied tiles only.
    const auto leastUsed = [&](int c) {
        std::uint8_t layout[32];
        if (detail) cellLayout(samples, c % tilesX, c / tilesX, side, layout);
        const Bgr col = jobs[static_cast<std::size_t>(c)].colour;
        place(c, uses.leastUsed(c, [&](int tile) {
            const int q = positionOf[static_cast<std::size_t>(tile)];
            if (!detail)
                return std::abs(ix.posRed[q] - col.r) + std::abs(ix.posGreen[q] - col.g) +
                       std::abs(ix.posBlue[q] - col.b);
            const std::uint8_t* t = s.layout.at(q);
            int sum = 0;
            for (int b = 0; b < s.layout.stride; ++b) sum += std::abs(t[b] - layout[b]);
            return sum;
        }));
    };
    // The nearest allowed candidates of a cell (prepared), up to `want`: from its window, else from the
    // whole library; 0 when no tile is allowed.
    const auto scanAllowed = [&](int c, int want) {
        if (!uses.anyLeft()) return 0;  // every tile used up: nothing to scan for
        const CellJob& job = jobs[static_cast<std::size_t>(c)];
        measureLive(c, job.window.first, job.window.count(), d);
        int found =
            nearestWhere(ix, d.data(), job.window.first, job.window.count(), want, pos, dist, allowed);
        const bool whole = job.window.first == 1 && job.window.last == n;
        if (found == 0 && !whole) {  // none allowed in the brightness window: the whole library
            measureLive(c, 1, n, d);
            found = nearestWhere(ix, d.data(), 1, n, want, pos, dist, allowed);
        }
        return found;
    };
    const auto draw = [&](int c, const int* from, int found) {
        const int r = p.distance > 0 ? s.random.next(std::min(p.distance, found)) : 0;
        place(c, ix.order[static_cast<std::size_t>(from[r])]);
    };

    if (p.fillOrder == FillOrder::Assigned && p.maxUses > 0) {
        // Each cell's nearest tiles of its window (the tiles kept cells use up are left out), in
        // parallel; the assignment on one thread; then each assigned tile in the scattered order, unless
        // the repeat distance refuses it there.
        const int per = std::clamp(p.assign.candidates, 1, n);
        CellCandidates cand;
        cand.perCell = per;
        cand.count.assign(cells, 0);
        cand.tile.assign(cells * per, 0);
        cand.cost.assign(cand.tile.size(), 0);
        const int spread = detail ? 2 * side : 1;
        cand.usePenalty = std::max(0, p.assign.penalty) * spread;
        cand.penaltySteps = std::max(0, p.assign.penaltySteps);
        WorkerPool::shared().parallelFor(tilesY, threads, [&](int y) {
            std::vector<std::int16_t> dd;
            std::vector<std::uint64_t> keys;  // (distance, place in the window): the order of nearestWhere
            for (int x = 0; x < tilesX; ++x) {
                const auto c = static_cast<std::size_t>(y) * tilesX + x;
                const CellJob& job = jobs[c];
                if (job.tile != -1) continue;
                const int count = job.window.count();
                measureLive(static_cast<int>(c), job.window.first, count, dd);
                keys.clear();
                for (int i = 0; i < count; ++i)
                    if (dd[static_cast<std::size_t>(i)] < kScanFar)
                        keys.push_back(static_cast<std::uint64_t>(dd[static_cast<std::size_t>(i)]) << 32 |
                                       static_cast<std::uint32_t>(i));
                const auto found = std::min(keys.size(), static_cast<std::size_t>(per));
                std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(found), keys.end());
                std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(found));
                for (std::size_t i = 0; i < found; ++i) {
                    const auto at = static_cast<std::size_t>(job.window.first) + (keys[i] & 0xffffffffu);
                    cand.tile[c * per + i] = ix.order[at];
                    cand.cost[c * per + i] = static_cast<int>(keys[i] >> 32);
                }
                cand.count[c] = static_cast<int>(found);
            }
        });
        std::vector<int> capacity(static_cast<std::size_t>(n) + 1, 0);
        for (int t = 1; t <= n; ++t)
            capacity[static_cast<std::size_t>(t)] = std::max(0, p.maxUses - uses.uses(t));
        const std::vector<int> order = fillOrder(tilesX, tilesY, FillOrder::Scattered);
        const std::vector<int> assigned =
            assignTiles(cand, capacity, order, {1, std::max(0, p.assign.leaveOut) * spread});
        for (int c : order) {
            const int t = assigned[static_cast<std::size_t>(c)];
            if (t == 0 || jobs[static_cast<std::size_t>(c)].tile != -1) continue;
            uses.prepare(c);
            if (uses.allowed(t)) place(c, t);
        }
    }
    if (p.fillOrder != FillOrder::BestFirst) {
        for (int c : fillOrder(tilesX, tilesY, p.fillOrder, clarity)) {
            if (jobs[static_cast<std::size_t>(c)].tile != -1) continue;
            uses.prepare(c);
            const int found = scanAllowed(c, m);
            if (found > 0)
                draw(c, pos, found);
            else
                leastUsed(c);
        }
        return;
    }

    // Best first: each cell keeps a short list of its nearest candidates by (distance, position); the
    // cell whose nearest allowed candidate is the closest of all takes its tile, again and again. A
    // cell's nearest allowed candidate only gets farther as tiles are placed, so a cell is looked at
    // again only when it comes up; a list used up is refilled from a new scan.
    const int listSize = std::max(m, 12);
    std::vector<int> listPos(cells * static_cast<std::size_t>(listSize)), listDist(listPos.size());
    std::vector<int> listLen(cells, 0), next(cells, 0);
    WorkerPool::shared().parallelFor(tilesY, threads, [&](int y) {
        std::vector<std::int16_t> dd;
        for (int x = 0; x < tilesX; ++x) {
            const auto c = static_cast<std::size_t>(y) * tilesX + x;
            const CellJob& job = jobs[c];
            if (job.tile != -1) continue;
            measureLive(static_cast<int>(c), job.window.first, job.window.count(), dd);
            listLen[c] =
                nearestWhere(ix, dd.data(), job.window.first, job.window.count(), listSize,
                             &listPos[c * listSize], &listDist[c * listSize], [](int) { return true; });
        }
    });
    using Entry = std::pair<int, int>;  // (distance, cell): the smallest first, then the lower cell
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::size_t c = 0; c < cells; ++c)
        if (jobs[c].tile == -1)
            queue.push({listLen[c] > 0 ? listDist[c * listSize] : 0, static_cast<int>(c)});
    while (!queue.empty()) {
        const auto [key0, c] = queue.top();
        queue.pop();
        const auto cu = static_cast<std::size_t>(c);
        int* lp = &listPos[cu * listSize];
        int* ld = &listDist[cu * listSize];
        uses.prepare(c);
        int& at = next[cu];
        while (at < listLen[cu] && !allowed(ix.order[static_cast<std::size_t>(lp[at])])) ++at;
        if (at == listLen[cu]) {  // used up: a new scan of the allowed ones
            const int found = scanAllowed(c, listSize);
            if (found == 0) {
                leastUsed(c);
                continue;
            }
            std::copy(pos, pos + found, lp);
            std::copy(dist, dist + found, ld);
            listLen[cu] = found;
            at = 0;
        }
        if (ld[at] > key0) {  // farther now: back in the queue
            queue.push({ld[at], c});
            continue;
        }
        int found = 0;
        for (int i = at; i < listLen[cu] && found < m; ++i)
            if (allowed(ix.order[static_cast<std::size_t>(lp[i])])) pos[found++] = lp[i];
        draw(c, pos, found);
    }
}

// `view`, when given, is the picture to match (`output` then only lends its memory to the mosaic):
// smooth matching without detail, whose boxes reduce both axes.
bool matchTiles(MosaicState& s, Picture& output, const MosaicParams& p, bool literal,
                const NearestView* view = nullptr) {
    const int W = view ? view->width() : output.width(), H = view ? view->height() : output.height();
    const int tilesX = s.geometry.tilesX, tilesY = s.geometry.tilesY;
    const int tw = s.tileWidth, th = s.tileHeight;
    // No geometry yet (no library loaded) or no picture: nothing to match, the picture stays as it is.
    if (tilesX <= 0 || tilesY <= 0 || tw <= 0 || th <= 0 || (view ? view->empty() : output.empty()))
        return false;
    // The frame moves to FrameCopy; the output picture becomes the grid. The previous FrameCopy's memory
    // takes the finished mosaic at the end, so that a frame allocates no large picture. A view is read
    // where it is: the output's own memory takes the mosaic.
    Picture spare;
    if (view) {
        spare = std::move(output);
        s.frameCopy = Picture();
    } else {
        spare = std::move(s.frameCopy);
        s.frameCopy = std::move(output);
    }
    const int threshold = changeThreshold(p.refresh);

    const int threads =
        literal ? 1 : (s.workerThreads > 0 ? s.workerThreads : WorkerPool::shared().threads());
    // The gate may keep a cell only when PrevGrid is a grid of this geometry and MosaicBitmap already
    // holds a tile for every cell; otherwise a skipped cell would show black or a stale tile.
    const bool gate = p.staticMotion && s.prevGrid.width() == tilesX && s.prevGrid.height() == tilesY &&
                      s.mosaicBitmap.width() == tilesX * tw && s.mosaicBitmap.height() == tilesY * th;
    s.mosaicBitmap.resizeKeep(tilesX * tw, tilesY * th);
    // Detail matching reduces the frame a second time, to a few samples per cell side.
    const bool detail = p.detail && s.layout.fits(s.index);
    const int side = detail ? s.layout.side : 0;

    // Row-wise: when no cell's draw depends on the cells before it (no gate, and an index in which every
    // window fits, so that every cell draws once) each worker reduces the frame's rows for its grid row
    // itself and takes up the random sequence at the row's first cell. One pass over the frame, and
    // nothing serial before the workers start.
    const bool rules = p.rules().on();
    const bool rowWise =
        !literal && !rules && p.smooth && !gate && !detail && tilesX < W && tilesY < H && windowsFit(s.index);
    const int drawsPerCell = p.distance > 0 ? 1 : 0;
    Picture grid;
    std::unique_ptr<FastLinearRows> gridRows;
    Picture samples;
    bool ok = true;
    std::vector<CellJob> jobs(static_cast<std::size_t>(tilesX) * tilesY);
    if (rowWise) {
        grid.reshape(tilesX, tilesY);
        gridRows = view ? std::make_unique<FastLinearRows>(*view, tilesX, tilesY)
                        : std::make_unique<FastLinearRows>(s.frameCopy, tilesX, tilesY);
    } else {
        if (view) {
            grid.reshape(tilesX, tilesY);
            const FastLinearRows rows(*view, tilesX, tilesY);
            WorkerPool::shared().parallelFor(tilesY, threads, [&](int y) { rows.row(y, grid.row(y)); });
        } else {
            grid = p.smooth ? resampleFastLinear(s.frameCopy, tilesX, tilesY, threads)
                            : resampleNearest(s.frameCopy, tilesX, tilesY);
        }
        if (grid.empty()) {
            output = grid;
            return false;
        }
        if (detail)
            samples = p.smooth ? resampleFastLinear(s.frameCopy, tilesX * side, tilesY * side, threads)
                               : resampleNearest(s.frameCopy, tilesX * side, tilesY * side);
        // Cell by cell in row order, the way the random draws are taken; rows are independent after this.
        for (int y = 0; y < tilesY; ++y) {
            try {
                for (int x = 0; x < tilesX; ++x) {
                    CellJob& job = jobs[static_cast<std::size_t>(y) * tilesX + x];
                    const Bgr c = grid.pixel(x, y);
                    if (gate) {
                        const Bgr q = s.prevGrid.pixel(x, y);
                        if (std::abs(c.r - q.r) < threshold && std::abs(c.g - q.g) < threshold &&
                            std::abs(c.b - q.b) < threshold)
                            continue;
                    }
                    job.window = candidateWindow(s.index, c, p.quality);
                    checkWindow(s.index, job.window);
                    job.colour = c;
                    // Under the rules the draws are taken in the fill order, once the allowed tiles are
                    // known.
                    if (!rules)
                        job.r = p.distance > 0 ? s.random.next(std::min(p.distance, job.window.count())) : 0;
                    job.tile = -1;  // to be chosen
                }
            } catch (const std::exception&) {
                ok = false;
            }
        }
    }

    if (rules) assignWithRules(s, p, jobs, gate, samples, detail, threads);

    const TileIndex& index = s.index;
    // When the picture has the mosaic's own size the scale-back is a copy: each row of tiles is copied
    // into the output while it is still in cache, by the thread that drew it.
    const bool copyRows = ok && W == s.mosaicBitmap.width() && H == s.mosaicBitmap.height();
    if (copyRows) spare.reshape(W, H);
    std::atomic<bool> rowFailed = false;  // an exception must not leave a worker thread: it ends its row
    WorkerPool::shared().parallelFor(tilesY, threads, [&](int y) {
        try {
            if (rowWise) {
                gridRows->row(y, grid.row(y));
                Random random = s.random;
                random.skip(static_cast<std::uint64_t>(y) * tilesX * drawsPerCell);
                for (int x = 0; x < tilesX; ++x) {
                    CellJob& job = jobs[static_cast<std::size_t>(y) * tilesX + x];
                    job.colour = grid.pixel(x, y);
                    job.window = candidateWindow(index, job.colour, p.quality);
                    job.r = drawsPerCell ? random.next(std::min(p.distance, job.window.count())) : 0;
                    job.tile = -1;
                }
            }
            for (int x = 0; x < tilesX; ++x) {
                CellJob& job = jobs[static_cast<std::size_t>(y) * tilesX + x];
                if (job.tile == 0) continue;
                if (job.tile == -1) {  // not chosen yet (the rules choose before the rows start)
                    if (detail) {
                        std::uint8_t cell[32];
                        cellLayout(samples, x, y, side, cell);
                        job.tile = literal ? chooseTileDetailLiteral(index, s.layout, cell, job.window, job.r)
                                           : chooseTileDetail(index, s.layout, cell, job.window, job.r);
                    } else {
                        job.tile = literal ? chooseTileLiteral(index, job.colour, job.window, job.r)
                                           : chooseTileFast(index, job.colour, job.window, job.r);
                    }
                }
                drawTile(s.tileSheet, job.tile, s.sheetSize, tw, th, s.mosaicBitmap, x * tw, y * th);
            }
        } catch (...) {
            rowFailed = true;
            return;
        }
        if (copyRows)
            std::memcpy(spare.row(y * th), s.mosaicBitmap.row(y * th), s.mosaicBitmap.stride() * th);
    });
    if (rowWise) s.random.skip(static_cast<std::uint64_t>(tilesX) * tilesY * drawsPerCell);
    if (s.cellTiles.size() != jobs.size()) s.cellTiles.assign(jobs.size(), 0);
    for (std::size_t c = 0; c < jobs.size(); ++c)
        if (jobs[c].tile > 0) s.cellTiles[c] = jobs[c].tile;
    output = grid;
    if (rowFailed) ok = false;
    if (!ok) return false;

    if (p.staticMotion) s.prevGrid = grid;
    if (!copyRows) {
        if (p.smooth)
            resampleFastLinearInto(s.mosaicBitmap, W, H, spare, threads);
        else
            resampleNearestInto(s.mosaicBitmap, W, H, spare);
    }
    output = std::move(spare);
    adjustContrastSaturation(output, p.saturation, p.contrast);
    adjustChannels(output, p.red, p.green, p.blue);
    blendWithFrame(output, s.frameCopy, p.blend);
    return true;
}

bool mosaic(MosaicState& s, Picture& output, const MosaicParams& p, bool literal) {
    if (p.randomTiles) {
        if (p.rules().on())
            drawRandomTilesVaried(s, output, p.rules());
        else
            drawRandomTiles(s, output);
        return true;
    }
    if (p.text) {
        if (s.textMosaic) s.textMosaic(output);
        return true;
    }
    return matchTiles(s, output, p, literal);
}

}  // namespace

Window candidateWindow(const TileIndex& ix, Bgr cell, int quality) {
    const int avg = static_cast<int>(roundDiv(cell.r + cell.g + cell.b, 3));
    const int q = quality + 6;
    const int lo = std::max(avg - q, 0), hi = std::min(avg + q, 255);
    Window w{ix.brightIndex[lo], ix.brightIndex[hi]};
    if (w.first == w.last) w = {1, ix.tileCount};
    return w;
}

int chooseTileLiteral(const TileIndex& ix, Bgr cell, Window w, int r) {
    checkWindow(ix, w);
    Scratch& sc = scratch();
    const int k = w.count();
    sc.keys.resize(k + 1);
    sc.companions.resize(k + 1);
    for (int i = 1; i <= k; ++i) {
        const int p = w.first + i - 1;
        sc.companions[i] = p;
        sc.keys[i] = std::abs(ix.posRed[p] - cell.r) + std::abs(ix.posGreen[p] - cell.g) +
                     std::abs(ix.posBlue[p] - cell.b);
    }
    sortPairs(sc.keys, sc.companions, k);
    return ix.order[sc.companions[std::clamp(r, 0, k - 1) + 1]];
}

namespace {

// The tile at sorted place r + 1 from the window's distances d (padded), dmin their smallest; 0 when
// too many candidates are within reach for the sparse sort.
int pickNearest(const TileIndex& ix, Scratch& sc, const std::int16_t* d, int dmin, Window w, int r) {
    const int k = w.count();
    const int m = std::clamp(r, 0, k - 1) + 1;
    int dm = dmin;

    // The m-th smallest distance, and the candidates no farther than it: only they can reach the first m
    // places.
    if (m <= kSmallestMax) {
        if (m > 1) dm = smallestAt(d, k, m);  // for m = 1 it is dmin
    } else {
        int below = minAbove(d, k, dm - 1).count;
        while (below < m) {
            const ScanMin next = minAbove(d, k, dm);
            dm = next.value;
            below += next.count;
        }
    }
    collectAtMost(d, k, dm, sc.near);
    if (static_cast<int>(sc.near.size()) > kSparseLimit) return 0;
    int atDm = 0, last = 0;
    for (int i : sc.near)
        if (d[i] == dm) ++atDm, last = i;
    // The sorted list is ascending, so the only candidate at the m-th smallest distance holds place m
    // whatever order the sort leaves the closer ones in.
    if (atDm == 1) return ix.order[w.first + last];
    sc.small.clear();
    for (int i : sc.near) sc.small.push_back({i + 1, d[i], w.first + i});
    sparseShellSort(sc.small, k);
    for (const Small& e : sc.small)
        if (e.pos == m) return ix.order[e.id];
    throw std::logic_error("sparse sort lost its place");
}

void checkLayout(const TileIndex& ix, const TileLayout& layout) {
    if (!layout.fits(ix)) throw BadIndex();
}

}  // namespace

int chooseTileFast(const TileIndex& ix, Bgr cell, Window w, int r) {
    checkWindow(ix, w);
    Scratch& sc = scratch();
    const int k = w.count();
    sc.dist.resize(scanPadded(k));
    const int dmin = cityBlockDistances(&ix.posRed[w.first], &ix.posGreen[w.first], &ix.posBlue[w.first], k,
                                        cell.r, cell.g, cell.b, sc.dist.data());
    const int t = pickNearest(ix, sc, sc.dist.data(), dmin, w, r);
    return t > 0 ? t : chooseTileLiteral(ix, cell, w, r);
}

int chooseTileDetailLiteral(const TileIndex& ix, const TileLayout& layout, const std::uint8_t* cell, Window w,
                            int r) {
    checkWindow(ix, w);
    checkLayout(ix, layout);
    Scratch& sc = scratch();
    const int k = w.count();
    const int bytes = 3 * layout.side * layout.side;
    sc.keys.resize(k + 1);
    sc.companions.resize(k + 1);
    for (int i = 1; i <= k; ++i) {
        const int p = w.first + i - 1;
        const std::uint8_t* t = layout.at(p);
        int sum = 0;
        for (int b = 0; b < bytes; ++b) sum += std::abs(t[b] - cell[b]);
        sc.companions[i] = p;
        sc.keys[i] = sum;
    }
    sortPairs(sc.keys, sc.companions, k);
    return ix.order[sc.companions[std::clamp(r, 0, k - 1) + 1]];
}

int chooseTileDetail(const TileIndex& ix, const TileLayout& layout, const std::uint8_t* cell, Window w,
                     int r) {
    checkWindow(ix, w);
    checkLayout(ix, layout);
    Scratch& sc = scratch();
    sc.dist.resize(scanPadded(w.count()));
    const int dmin = layoutDistances(layout, w.first, w.count(), cell, sc.dist.data());
    const int t = pickNearest(ix, sc, sc.dist.data(), dmin, w, r);
    return t > 0 ? t : chooseTileDetailLiteral(ix, layout, cell, w, r);
}

bool createMosaic(MosaicState& s, Picture& output, const MosaicParams& p) {
    return mosaic(s, output, p, false);
}

bool createMosaicOfView(MosaicState& s, const NearestView& view, Picture& output, const MosaicParams& p) {
    const int tilesX = s.geometry.tilesX, tilesY = s.geometry.tilesY;
    // Only the matched mosaic without detail or blending reads the picture through reductions alone.
    const bool reducesOnly = !p.randomTiles && !p.text && p.smooth && !p.detail && p.blend < kLeastBlend &&
                             tilesX > 0 && tilesY > 0 && s.tileWidth > 0 && s.tileHeight > 0 &&
                             tilesX < view.width() && tilesY < view.height();
    if (!reducesOnly) {
        view.render(output);
        return mosaic(s, output, p, false);
    }
    return matchTiles(s, output, p, false, &view);
}

bool createMosaicLiteral(MosaicState& s, Picture& output, const MosaicParams& p) {
    return mosaic(s, output, p, true);
}

}  // namespace vorlind
