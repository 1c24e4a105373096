#include "mosaic/tile_set_edit.h"

#include <algorithm>
#include <cstring>

#include "mosaic/rounding.h"
#include "mosaic/tile_layout.h"
#include "mosaic/tile_set.h"

namespace vorlind {

namespace {

// Widens (and if need be heightens) `sheet` with black so that every cell of the first kMaxTiles
// tiles lies inside it.
void makeRoom(Picture& sheet, int sheetSize, int tileWidth, int tileHeight) {
    if (sheetSize <= 0) return;
    const int columns = (kMaxTiles + sheetSize - 1) / sheetSize;
    const int w = std::max(sheet.width(), columns * tileWidth);
    const int h = std::max(sheet.height(), sheetSize * tileHeight);
    if (w != sheet.width() || h != sheet.height()) sheet.resizeKeep(w, h);
}

void moveCell(Picture& sheet, int from, int to, int sheetSize, int tileWidth, int tileHeight) {
    const Rect a = tileCell(from, sheetSize, tileWidth, tileHeight);
    const Rect b = tileCell(to, sheetSize, tileWidth, tileHeight);
    for (int y = 0; y < tileHeight; ++y)
        std::memmove(sheet.row(b.y + y) + 3 * b.x, sheet.row(a.y + y) + 3 * a.x,
                     static_cast<std::size_t>(3) * tileWidth);
}

}  // namespace

void TileSetEditor::attach(MosaicState& s) {
    attached_ = true;
    makeRoom(s.loadedSheet, s.sheetSize, s.tileWidth, s.tileWidth);
    makeRoom(s.tileSheet, s.sheetSize, s.tileWidth, s.tileHeight);
    const TileIndex& ix = s.index;
    const int count = ix.tileCount;
    brightness_.assign(count + 1, 0);
    for (int p = 1; p <= count; ++p) brightness_[ix.order[p]] = ix.brightness[p];
    layout_.clear();
    // A set without tiles has no layout yet; the first tile added starts one of the usual side.
    withLayout_ = s.layout.fits(ix) || (s.withLayout && count == 0);
    if (withLayout_) {
        layoutSide_ = s.layout.fits(ix) ? s.layout.side : kLayoutSide;
        const int stride = layoutStride(layoutSide_);
        layout_.assign(static_cast<std::size_t>(count + 1) * stride, 0);
        for (int p = 1; p <= count; ++p)
            std::memcpy(layout_.data() + static_cast<std::size_t>(ix.order[p]) * stride, s.layout.at(p),
                        stride);
    }
}

int TileSetEditor::add(MosaicState& s, const Picture& loaded, const Picture& working) {
    if (!attached_) attach(s);
    TileIndex& ix = s.index;
    const int n = ix.tileCount + 1;
    if (n > kMaxTiles || s.tileWidth <= 0) return 0;
    if (loaded.width() != s.tileWidth || loaded.height() != s.tileWidth || working.width() != s.tileWidth ||
        working.height() != s.tileHeight)
        return 0;

    const Rect loadedCell = tileCell(n, s.sheetSize, s.tileWidth, s.tileWidth);
    const Rect workingCell = tileCell(n, s.sheetSize, s.tileWidth, s.tileHeight);
    copyRect(loaded, {0, 0, s.tileWidth, s.tileWidth}, s.loadedSheet, loadedCell.x, loadedCell.y);
    copyRect(working, {0, 0, s.tileWidth, s.tileHeight}, s.tileSheet, workingCell.x, workingCell.y);

    const TileColour c = measureTileColour(loaded);
    ix.red.push_back(c.red);
    ix.green.push_back(c.green);
    ix.blue.push_back(c.blue);
    brightness_.push_back(c.brightness);
    if (withLayout_) {
        // The one tile's layout by the same rule as the whole sheet's.
        TileIndex one;
        one.tileCount = 1;
        one.order = {0, 1};
        const TileLayout l = buildTileLayout(working, s.tileWidth, s.tileHeight, 1, one, layoutSide_);
        layout_.insert(layout_.end(), l.at(1), l.at(1) + l.stride);
    }
    ix.tileCount = n;
    reindex(s);
    return n;
}

int TileSetEditor::remove(MosaicState& s, int n) {
    if (!attached_) attach(s);
    TileIndex& ix = s.index;
    const int last = ix.tileCount;
    if (n < 1 || n > last) return 0;
    if (n != last) {
        moveCell(s.loadedSheet, last, n, s.sheetSize, s.tileWidth, s.tileWidth);
        moveCell(s.tileSheet, last, n, s.sheetSize, s.tileWidth, s.tileHeight);
        ix.red[n] = ix.red[last];
        ix.green[n] = ix.green[last];
        ix.blue[n] = ix.blue[last];
        brightness_[n] = brightness_[last];
        if (withLayout_) {
            const std::size_t stride = layoutStride(layoutSide_);
            std::memcpy(layout_.data() + n * stride, layout_.data() + last * stride, stride);
        }
    }
    // The vacated cell goes black, as a cell beyond the tile count of a fresh sheet may be anything.
    fillRect(s.loadedSheet, tileCell(last, s.sheetSize, s.tileWidth, s.tileWidth), Bgr{});
    fillRect(s.tileSheet, tileCell(last, s.sheetSize, s.tileWidth, s.tileHeight), Bgr{});
    ix.red.pop_back();
    ix.green.pop_back();
    ix.blue.pop_back();
    brightness_.pop_back();
    if (withLayout_) layout_.resize(layout_.size() - layoutStride(layoutSide_));
    ix.tileCount = last - 1;
    reindex(s);
    return last;
}

void TileSetEditor::reindex(MosaicState& s) {
    TileIndex& ix = s.index;
    const int count = ix.tileCount;
    s.tileCount = count;

    // The order is the paired sort's of the brightness by tile number, as a fresh index sorts it: equal
    // brightness keeps exactly that sort's order, which no insertion into the old order would give.
    keys_.assign(brightness_.begin(), brightness_.begin() + count + 1);
    work_.resize(count + 1);
    for (int i = 0; i <= count; ++i) work_[i] = i;
    sortPairs(keys_, work_, count);
    ix.brightness.assign(keys_.begin(), keys_.end());
    ix.order.assign(work_.begin(), work_.end());

    ix.brightIndex.fill(1);
    ix.brightIndex[255] = count;
    int previousLevel = -1;
    for (int p = 1; p <= count; ++p) {
        const int level = static_cast<int>(std::clamp<std::int64_t>(roundDiv(ix.brightness[p], 100), 0, 255));
        if (level != previousLevel && ix.brightIndex[level] == 1) ix.brightIndex[level] = p;
        previousLevel = level;
    }
    for (int j = 2; j <= 254; ++j) {
        if (ix.brightIndex[j] != 1) continue;
        int k = 1;
        while (ix.brightIndex[j + k] == 1 && j + k < 255) ++k;
        ix.brightIndex[j] =
            static_cast<std::int32_t>(roundDiv(ix.brightIndex[j - 1] + ix.brightIndex[j + k], 2));
    }

    ix.posRed.resize(count + 1);
    ix.posGreen.resize(count + 1);
    ix.posBlue.resize(count + 1);
    ix.posRed[0] = ix.posGreen[0] = ix.posBlue[0] = 0;
    for (int p = 1; p <= count; ++p) {
        const int t = ix.order[p];
        ix.posRed[p] = static_cast<std::uint8_t>(ix.red[t]);
        ix.posGreen[p] = static_cast<std::uint8_t>(ix.green[t]);
        ix.posBlue[p] = static_cast<std::uint8_t>(ix.blue[t]);
    }

    if (withLayout_) {
        TileLayout& l = s.layout;
        l.side = layoutSide_;
        l.stride = layoutStride(layoutSide_);
        const std::size_t stride = l.stride;
        l.tileCount = count;
        l.samples.resize((count + 1) * stride);
        std::fill_n(l.samples.begin(), stride, std::uint8_t{0});
        for (int p = 1; p <= count; ++p)
            std::memcpy(l.samples.data() + p * stride, layout_.data() + ix.order[p] * stride, stride);
    }

    // Cells kept from earlier frames may show a tile that has moved or gone: the next frame draws all.
    s.prevGrid = Picture();
    s.cellTiles.clear();
}

}  // namespace vorlind
