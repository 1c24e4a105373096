// Resampling. Each returns a new picture of w x h (a size <= 0 gives an empty picture) and a
// resample to the picture's own size returns it unchanged.
#pragma once

#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

// Nearest pixel: pixel (x, y) takes source pixel (x * W div w, y * H div h).
Picture resampleNearest(const Picture& src, int w, int h);

// "Fast linear", axis by axis (rows first, then columns). Reducing an axis of S pixels to D: output
// i is the truncated mean of source i*S div D through min(i+1, D-1)*S div D (neighbouring boxes share
// a pixel, the last box is one pixel). Enlarging: linear interpolation between the two nearest
// source pixels at position i*(S-1)/(D-1), rounded half to even. Equal size: copied.
// `threads` > 1 shares the rows among worker threads; the result is the same.
Picture resampleFastLinear(const Picture& src, int w, int h, int threads = 1);

// The same two into `out`, whose memory is reused when it already has the size (out must not be src).
void resampleNearestInto(const Picture& src, int w, int h, Picture& out);
void resampleFastLinearInto(const Picture& src, int w, int h, Picture& out, int threads = 1);
// As resampleFastLinear of cutRect(src, area), without copying the area first. `area` lies inside src.
Picture resampleFastLinearArea(const Picture& src, Rect area, int w, int h);

// The picture resampleNearest(src, w, h) makes, mirrored as asked, without making it: pixel (x, y)
// is pixel (cols[x], rows[y]) of src, which must outlive the view. For work that only reduces it.
struct NearestView {
    NearestView(const Picture& src, int w, int h, bool mirrorH = false, bool mirrorV = false);
    // The same for cutRect(src, area) (`area` not empty, inside src), without cutting it.
    NearestView(const Picture& src, Rect area, int w, int h, bool mirrorH = false, bool mirrorV = false);
    int width() const { return static_cast<int>(cols.size()); }
    int height() const { return static_cast<int>(rows.size()); }
    bool empty() const { return src.empty() || cols.empty() || rows.empty(); }
    // The picture itself, into `out` (its memory reused when it has the size).
    void render(Picture& out) const;

    const Picture& src;
    std::vector<int> cols, rows;
};

// Row by row the same as resampleFastLinear(src, w, h) for a reduction of both axes (0 < w < width,
// 0 < h < height): row y is made from the source rows its box covers alone, so that a caller can make
// each row where it uses it. row() may be called from several threads at once.
class FastLinearRows {
  public:
    FastLinearRows(const Picture& src, int w, int h);
    // The same for the picture `view` shows (0 < w < view width, 0 < h < view height); the view must
    // outlive this.
    FastLinearRows(const NearestView& view, int w, int h);
    ~FastLinearRows();
    FastLinearRows(const FastLinearRows&) = delete;
    FastLinearRows& operator=(const FastLinearRows&) = delete;
    // Writes the 3 * w bytes of output row y.
    void row(int y, std::uint8_t* out) const;

  private:
    struct Plans;
    void viewRow(int y, std::uint8_t* out) const;
    const Picture& src_;
    const NearestView* view_ = nullptr;
    int w_;
    Plans* plans_;
};

// Bicubic (Catmull-Rom, a = -0.5), pixel centres aligned, edges clamped.
Picture resampleBicubic(const Picture& src, int w, int h);

// A w x h picture that shows all of `src` with its own shape, as large as fits (fast linear), centred
// on black. `src` itself when it has that size; black when it is empty.
Picture fitCentred(const Picture& src, int w, int h);

}  // namespace vorlind
