/*
 * Turns a tile sheet into a searchable colour index, after optional rotation and cropping of its
 * cells. Rotation and indexing find tile n through tileCell, and cropping repacks the cells in the
 * same layout. buildTileIndex measures by tile number, sorts brightness together with the tile
 * numbers, then derives the brightness lookup and the colours by position from that order.
 * Rotation and cropping both expect square cells, so rotation has to come first, and an index
 * describes only the sheet it was built from.
 */
#include "mosaic/tile_set.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mosaic/rounding.h"

namespace vorlind {

// Cells run down a column before moving right: with sheetSize 4, tile 7 has i = 6 and lands in
// column 1, row 2.
Rect tileCell(int n, int sheetSize, int tileWidth, int tileHeight) {
    const int i = n - 1;
    const int column = sheetSize > 0 ? i / sheetSize : 0;
    const int row = sheetSize > 0 ? i % sheetSize : 0;
    return {column * tileWidth, row * tileHeight, tileWidth, tileHeight};
}

int sheetSizeFor(int tileCount) {
    // Round(sqrt(count + 1)): compare squares exactly instead of trusting sqrt near halves.
    const std::int64_t v = std::max(tileCount, 0) + 1;
    // The floating root is only a first guess, which the two loops settle exactly. Count 11 gives
    // v = 12 and r = 3, and 48 > 49 fails, so 3; count 12 gives 52 > 49, so 4.
    std::int64_t r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    // r <= sqrt(v) < r + 1; round up when sqrt(v) > r + 0.5, i.e. 4v > (2r + 1)^2 (never equal).
    return static_cast<int>(4 * v > (2 * r + 1) * (2 * r + 1) ? r + 1 : r);
}

void sortPairs(std::span<std::int32_t> a, std::span<std::int32_t> b, int n) {
    n = std::clamp(n, 0, kMaxTiles);
    // One less than the shorter span, because element 0 is not sorted; an empty span gives -1 and
    // no gap to run.
    n = std::min<int>(n, static_cast<int>(std::min(a.size(), b.size())) - 1);
    for (int gap = n / 2; gap > 0; gap /= 2) {
        for (int i = 1; i <= n - gap; ++i) {
            // A smaller key moves towards the front in steps of gap until the key before it is not
            // larger.
            for (int j = i; j >= 1 && a[j + gap] < a[j]; j -= gap) {
                std::swap(a[j], a[j + gap]);
                std::swap(b[j], b[j + gap]);
            }
        }
    }
}

namespace {

int samplingStep(int side) {
    // Side 39 gives 43 / 8, rounded to 5, so samples stand at 0, 5, up to 35: eight of them. A
    // step of 0 would keep the loops in measureAt from advancing.
    return std::max<int>(1, static_cast<int>(roundDiv(side + 4, 8)));
}

// Measures the tile whose top-left corner is (x0, y0) of `sheet`, w x h; outside the sheet is black.
TileColour measureAt(const Picture& sheet, int x0, int y0, int w, int h) {
    const int bw = w - 1, bh = h - 1;
    const int sx = samplingStep(bw), sy = samplingStep(bh);
    std::int64_t sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = 0; y <= bh - 1; y += sy) {
        const int py = y0 + y;
        for (int x = 0; x <= bw - 1; x += sx) {
            // Counted before the bounds test, so a sample outside the sheet darkens the mean
            // instead of being left out.
            ++n;
            const int px = x0 + x;
            if (!sheet.contains(px, py)) continue;
            const std::uint8_t* p = sheet.row(py) + 3 * px;
            sb += p[0];
            sg += p[1];
            sr += p[2];
        }
    }
    TileColour c;
    // A tile one pixel wide or high yields no samples and keeps the zero colour.
    if (n == 0) return c;
    c.red = static_cast<int>(roundDiv(sr, n));
    c.green = static_cast<int>(roundDiv(sg, n));
    c.blue = static_cast<int>(roundDiv(sb, n));
    // (mean R + mean G + mean B) * 33.333 from the unrounded means, exactly.
    c.brightness = static_cast<int>(roundDiv((sr + sg + sb) * 33333, n * 1000));
    return c;
}

}  // namespace

TileColour measureTileColour(const Picture& tile) {
    return measureAt(tile, 0, 0, tile.width(), tile.height());
}

TileIndex buildTileIndex(const Picture& sheet, int tileWidth, int tileHeight, int tileCount, int sheetSize) {
    TileIndex ix;
    const int count = std::clamp(tileCount, 0, kMaxTiles);
    ix.tileCount = count;
    ix.red.assign(count + 1, 0);
    ix.green.assign(count + 1, 0);
    ix.blue.assign(count + 1, 0);
    ix.brightness.assign(count + 1, 0);
    std::vector<std::int32_t> work(count + 1, 0);

    for (int n = 1; n <= count; ++n) {
        const Rect cell = tileCell(n, sheetSize, tileWidth, tileHeight);
        const TileColour c = measureAt(sheet, cell.x, cell.y, tileWidth, tileHeight);
        ix.red[n] = c.red;
        ix.green[n] = c.green;
        ix.blue[n] = c.blue;
        ix.brightness[n] = c.brightness;
        work[n] = n;
    }
    // From here brightness runs by position while red, green and blue stay by tile number; work
    // becomes the order that links the two.
    sortPairs(ix.brightness, work, count);
    ix.order = std::move(work);

    ix.brightIndex.fill(1);
    // The top entry holds the last position, and the test for 1 below keeps a tile of level 255
    // from replacing it.
    ix.brightIndex[255] = count;
    // Each level takes the first position of its run only. Position 1 equals the "unfilled" mark, so
    // testing the entry for 1 would let the second tile of the darkest level overwrite it.
    int previousLevel = -1;
    for (int p = 1; p <= count; ++p) {
        const int level = static_cast<int>(std::clamp<std::int64_t>(roundDiv(ix.brightness[p], 100), 0, 255));
        if (level != previousLevel && ix.brightIndex[level] == 1) ix.brightIndex[level] = p;
        previousLevel = level;
    }
    // Filled from left to right, an entry lies halfway between its left neighbour and the next
    // filled one, so three gaps between 4 and 12 become 8, 10 and 11, not an even slope.
    for (int j = 2; j <= 254; ++j) {
        if (ix.brightIndex[j] != 1) continue;
        int k = 1;
        while (ix.brightIndex[j + k] == 1 && j + k < 255) ++k;
        ix.brightIndex[j] =
            static_cast<std::int32_t>(roundDiv(ix.brightIndex[j - 1] + ix.brightIndex[j + k], 2));
    }

    ix.posRed.assign(count + 1, 0);
    ix.posGreen.assign(count + 1, 0);
    ix.posBlue.assign(count + 1, 0);
    for (int p = 1; p <= count; ++p) {
        const int t = ix.order[p];
        ix.posRed[p] = static_cast<std::uint8_t>(ix.red[t]);
        ix.posGreen[p] = static_cast<std::uint8_t>(ix.green[t]);
        ix.posBlue[p] = static_cast<std::uint8_t>(ix.blue[t]);
    }
    return ix;
}

Picture rotateTiles(const Picture& loaded, int tileWidth, int tileCount, int sheetSize, bool clockwise,
                    Progress* progress) {
    const int t = tileWidth;
    Picture c = loaded;
    if (progress) {
        progress->status(" Rotating pictures... ");
        progress->begin(tileCount);
    }
    Picture b(t, t);
    for (int n = 1; n <= tileCount; ++n) {
        const Rect cell = tileCell(n, sheetSize, t, t);
        if (cell.x < c.width() && cell.y < c.height() && t > 0) {
            // A separate copy, because the turned tile is written back over the same cell.
            const Picture a = cutRect(c, cell);
            for (int y = 0; y < t; ++y) {
                const std::uint8_t* src = a.row(y);
                for (int x = 0; x < t; ++x) {
                    const int bx = clockwise ? t - 1 - y : y;
                    const int by = clockwise ? x : t - 1 - x;
                    std::uint8_t* d = b.row(by) + 3 * bx;
                    d[0] = src[3 * x];
                    d[1] = src[3 * x + 1];
                    d[2] = src[3 * x + 2];
                }
            }
            copyRect(b, {0, 0, t, t}, c, cell.x, cell.y);
        }
        if (progress) progress->step(n);
    }
    if (progress) progress->end();
    return c;
}

int croppedTileHeight(int tileWidth, int aspectPosition) {
    // Width 60 at position 50 gives 6000 / 150 = 40; position 0 keeps the tile square. The
    // position must stay above -100, where the divisor reaches zero.
    return static_cast<int>(roundDiv(static_cast<std::int64_t>(tileWidth) * 100, aspectPosition + 100));
}

Picture cropTiles(const Picture& sheet, int tileWidth, int tileHeight, int sheetSize, Progress* progress) {
    if (progress) {
        progress->status(" Resizing pictures... ");
        progress->begin(sheetSize);
    }
    Picture d(sheet.width(), sheetSize * tileHeight);
    // A cell 60 wide cropped to 40 skips 10 rows and keeps rows 10 to 49. Source cells are
    // tileWidth apart vertically, those of the result tileHeight.
    const int offset = static_cast<int>(roundDiv(tileWidth - tileHeight, 2));
    for (int i = 0; i < sheetSize; ++i) {
        for (int j = 0; j < sheetSize; ++j)
            copyRect(sheet, {i * tileWidth, j * tileWidth + offset, tileWidth, tileHeight}, d, i * tileWidth,
                     j * tileHeight);
        if (progress) progress->step(i + 1);
    }
    if (progress) progress->end();
    return d;
}

}  // namespace vorlind
