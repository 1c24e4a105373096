/*
 * Stores pictures and edits them by rows. The pixels sit either in the picture's own buffer or in
 * a shared constant one, and read_ points at whichever is in use, so code that replaces the
 * storage must set read_ too. Writable access through data() or row() first gives a sharing
 * picture its own copy. The rectangle operations limit themselves to the picture bounds before
 * they touch a row, and the larger operations are built on copyRect.
 */
#include "mosaic/picture.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorlind {

Picture::Picture(int width, int height) {
    reset(width, height);
}

Picture::Picture(int width, int height, Bgr colour) {
    reset(width, height);
    fill(colour);
}

Picture::Picture(const Picture& other)
    : width_(other.width_), height_(other.height_), stride_(other.stride_), shared_(other.shared_) {
    if (shared_) {
        // Copying a shared picture only adds a holder; its own buffer stays empty and reads go to
        // the common pixels.
        read_ = shared_->data();
        return;
    }
    resizeBuffer(other.pixels_.size());
    if (!pixels_.empty()) std::memcpy(pixels_.data(), other.pixels_.data(), pixels_.size());
}

Picture& Picture::operator=(const Picture& other) {
    if (this != &other) {
        width_ = other.width_;
        height_ = other.height_;
        stride_ = other.stride_;
        if (other.shared_) {
            shared_ = other.shared_;
            read_ = shared_->data();
            // Releases the old buffer, which would otherwise hold memory that nothing reads while
            // the picture is sharing.
            pixels_ = Buffer();
            return *this;
        }
        shared_.reset();
        resizeBuffer(other.pixels_.size());
        if (!pixels_.empty()) std::memcpy(pixels_.data(), other.pixels_.data(), pixels_.size());
    }
    return *this;
}

void Picture::resizeBuffer(std::size_t bytes) {
    shared_.reset();
    // Growing frees the old block before reserving the new one, so the two never exist together
    // and no stale bytes are copied. A request that fits reuses the block already there.
    if (bytes > pixels_.capacity()) {
        pixels_.clear();
        pixels_.shrink_to_fit();
        pixels_.reserve(bytes);
    }
    pixels_.resize(bytes);
    read_ = pixels_.data();
}

void Picture::unshare() {
    // Taking the pointer into a local clears shared_, so the picture counts as unshared from here
    // on, while the local keeps the source bytes alive until the copy is done, even if this was
    // their last holder. shared_ must not be null on entry.
    const std::shared_ptr<const Buffer> from = std::move(shared_);
    pixels_.resize(from->size());
    if (!pixels_.empty()) std::memcpy(pixels_.data(), from->data(), pixels_.size());
    read_ = pixels_.data();
}

Picture Picture::shared(Picture picture) {
    if (picture.shared_) return picture;
    // The buffer is moved into the shared block, so sharing a picture copies no pixels.
    picture.shared_ = std::make_shared<const Buffer>(std::move(picture.pixels_));
    picture.pixels_ = Buffer();
    picture.read_ = picture.shared_->data();
    return picture;
}

Picture::Picture(Picture&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      stride_(std::exchange(other.stride_, 0)),
      pixels_(std::move(other.pixels_)),
      shared_(std::move(other.shared_)),
      read_(std::exchange(other.read_, nullptr)) {
    other.pixels_.clear();
}

Picture& Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        stride_ = std::exchange(other.stride_, 0);
        pixels_ = std::move(other.pixels_);
        shared_ = std::move(other.shared_);
        read_ = std::exchange(other.read_, nullptr);
        // A vector assigned from may be left with any content, so it is cleared to match the zero
        // size the source now reports.
        other.pixels_.clear();
    }
    return *this;
}

void Picture::reset(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // If one side is zero, both become zero, so there is a single form of empty picture: a request
    // for 5 x 0 gives 0 x 0.
    if (width == 0 || height == 0) width = height = 0;
    width_ = width;
    height_ = height;
    stride_ = strideFor(width);
    shared_.reset();
    pixels_.assign(stride_ * static_cast<std::size_t>(height), 0);
    read_ = pixels_.data();
}

void Picture::reshape(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == 0 || height == 0) width = height = 0;
    if (width == width_ && height == height_ && !shared_) return;  // shared pixels are not for writing
    width_ = width;
    height_ = height;
    stride_ = strideFor(width);
    resizeBuffer(stride_ * static_cast<std::size_t>(height));
}

void Picture::resizeKeep(int width, int height) {
    if (width == width_ && height == height_) return;
    // The new picture starts black and copyRect clips to the smaller of the two sizes. Going from
    // 4 x 3 to 6 x 2 keeps the upper 4 x 2 pixels and leaves two black columns on the right.
    Picture next(width, height);
    copyRect(*this, {0, 0, width_, height_}, next, 0, 0);
    *this = std::move(next);
}

void Picture::fill(Bgr c) {
    if (empty()) return;
    if (c.b == c.g && c.g == c.r) {  // grey: every byte alike, padding included
        std::memset(data(), c.b, byteSize());
        return;
    }
    // Only the first row is built pixel by pixel; the others are copied from it, without their
    // padding.
    std::uint8_t* first = row(0);
    for (int x = 0; x < width_; ++x) {
        first[3 * x] = c.b;
        first[3 * x + 1] = c.g;
        first[3 * x + 2] = c.r;
    }
    for (int y = 1; y < height_; ++y) std::memcpy(row(y), first, 3 * static_cast<std::size_t>(width_));
}

bool operator==(const Picture& a, const Picture& b) {
    if (a.width_ != b.width_ || a.height_ != b.height_) return false;
    const std::size_t n = 3 * static_cast<std::size_t>(a.width_);
    for (int y = 0; y < a.height_; ++y)
        if (std::memcmp(a.row(y), b.row(y), n) != 0) return false;
    return true;
}

namespace {

// Clips a copy of size w x h from (sx, sy) of a picture sw x sh to (dx, dy) of a picture dw x dh.
// Returns false when nothing is left.
bool clip(int& sx, int& sy, int& dx, int& dy, int& w, int& h, int sw, int sh, int dw, int dh) {
    // Source start, destination start and length have to move together, or pixels would land in
    // the wrong place. With s = -2, d = 5, len = 10, the first step gives s = 0, d = 7, len = 8;
    // for limits of 6 and 10 the length then becomes min(8, 6, 3) = 3, so source columns 0 to 2 go
    // to 7 to 9.
    auto clipAxis = [](int& s, int& d, int& len, int sLimit, int dLimit) {
        if (s < 0) {
            d -= s;
            len += s;
            s = 0;
        }
        // Runs after the source check because that one can raise d, sometimes enough that nothing
        // is left to cut here.
        if (d < 0) {
            s -= d;
            len += d;
            d = 0;
        }
        // The length can turn out zero or negative when the rectangle lies wholly outside; the
        // caller must then copy nothing.
        len = std::min({len, sLimit - s, dLimit - d});
        return len > 0;
    };
    return clipAxis(sx, dx, w, sw, dw) && clipAxis(sy, dy, h, sh, dh);
}

}  // namespace

void copyRect(const Picture& from, Rect src, Picture& to, int dx, int dy) {
    int sx = src.x, sy = src.y, w = src.w, h = src.h;
    if (!clip(sx, sy, dx, dy, w, h, from.width(), from.height(), to.width(), to.height())) return;
    const std::size_t bytes = 3 * static_cast<std::size_t>(w);
    if (&from == &to) {
        // Overlap within one picture: pick the row order that reads before it writes.
        if (dy > sy) {
            // Moving down, the rows go from the bottom up, so a source row is read before the copy
            // overwrites it.
            for (int y = h - 1; y >= 0; --y)
                std::memmove(to.row(dy + y) + 3 * dx, from.row(sy + y) + 3 * sx, bytes);
        } else {
            // With dy equal to sy a row can overlap itself, which is why memmove is used and not
            // memcpy.
            for (int y = 0; y < h; ++y)
                std::memmove(to.row(dy + y) + 3 * dx, from.row(sy + y) + 3 * sx, bytes);
        }
        return;
    }
    for (int y = 0; y < h; ++y) std::memcpy(to.row(dy + y) + 3 * dx, from.row(sy + y) + 3 * sx, bytes);
}

Picture cutRect(const Picture& from, Rect src) {
    Picture out(src.w, src.h);
    copyRect(from, src, out, 0, 0);
    return out;
}

void fillRect(Picture& to, Rect r, Bgr c) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    // A rectangle wholly outside, or with a negative size, gives an end at or before its start,
    // and the loops do nothing.
    const int x1 = std::min(r.x + r.w, to.width()), y1 = std::min(r.y + r.h, to.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) to.setPixel(x, y, c);
}

void mirrorHorizontal(Picture& p) {
    for (int y = 0; y < p.height(); ++y) {
        std::uint8_t* row = p.row(y);
        // The two ends move inwards until they meet: at width 5, columns 0 and 4 and then 1 and 3
        // are swapped, and column 2 stays.
        for (int a = 0, b = p.width() - 1; a < b; ++a, --b) {
            std::swap(row[3 * a], row[3 * b]);
            std::swap(row[3 * a + 1], row[3 * b + 1]);
            std::swap(row[3 * a + 2], row[3 * b + 2]);
        }
    }
}

void mirrorVertical(Picture& p) {
    const std::size_t bytes = 3 * static_cast<std::size_t>(p.width());
    std::vector<std::uint8_t> tmp(bytes);
    // Rows are exchanged in pairs through one spare row, so an odd middle row is left alone.
    for (int a = 0, b = p.height() - 1; a < b; ++a, --b) {
        std::memcpy(tmp.data(), p.row(a), bytes);
        std::memcpy(p.row(a), p.row(b), bytes);
        std::memcpy(p.row(b), tmp.data(), bytes);
    }
}

void crop(Picture& p, Rect r) {
    // The rectangle itself is shrunk to the picture, where cutRect would pad with black. In a
    // picture 10 wide, x = -2 and w = 6 give columns 0 to 3, a result 4 wide.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, p.width()), y1 = std::min(r.y + r.h, p.height());
    if (x1 <= x0 || y1 <= y0) {
        p = Picture();
        return;
    }
    p = cutRect(p, {x0, y0, x1 - x0, y1 - y0});
}

Picture orientedPicture(Picture p, int orientation) {
    switch (orientation) {
        case 2:
            mirrorHorizontal(p);
            return p;
        // Mirroring along both axes equals a half turn, so this works in place and keeps the size.
        case 3:
            mirrorHorizontal(p);
            mirrorVertical(p);
            return p;
        case 4:
            mirrorVertical(p);
            return p;
        // These four swap the axes and cannot be done in place, so they leave the switch for the
        // copy below.
        case 5:
        case 6:
        case 7:
        case 8:
            break;
        default:
            return p;
    }
    const int w = p.width(), h = p.height();
    Picture out;  // every pixel is written below
    out.reshape(h, w);
    // Source pixel (x, y) goes to column dx, row dy of the w-high picture; x runs down the new one.
    const bool flipColumns = orientation == 6 || orientation == 7;  // dx = h - 1 - y, else y
    // For orientation 6 with w = 3 and h = 2, source (0, 0) goes to column 1, row 0, the top
    // right, and (2, 1) to column 0, row 2, the bottom left. Orientation 8 flips only the rows, so
    // (0, 0) lands in column 0, row 2.
    const bool flipRows = orientation == 7 || orientation == 8;     // dy = w - 1 - x, else x
    // In blocks, so that both pictures are walked through the cache rather than across it.
    constexpr int kBlock = 32;
    for (int y0 = 0; y0 < h; y0 += kBlock)
        for (int x0 = 0; x0 < w; x0 += kBlock) {
            // The last block in each direction is cut at the picture's edge: a height of 40 gives
            // rows 0 to 31 and then 32 to 39.
            const int y1 = std::min(h, y0 + kBlock), x1 = std::min(w, x0 + kBlock);
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* src = p.row(y);
                const int dx = flipColumns ? h - 1 - y : y;
                for (int x = x0; x < x1; ++x) {
                    std::uint8_t* dst = out.row(flipRows ? w - 1 - x : x) + 3 * static_cast<std::size_t>(dx);
                    dst[0] = src[3 * x];
                    dst[1] = src[3 * x + 1];
                    dst[2] = src[3 * x + 2];
                }
            }
        }
    return out;
}

}  // namespace vorlind
