// Picture: the engine's one picture type.
//
// 24 bits a pixel, bytes in the order blue, green, red, row 0 at the top. Rows are padded to a
// multiple of four bytes (as in a bottom-up BMP's rows), so stride() >= 3 * width(). A Picture owns
// its pixels; copies are deep; a moved-from Picture is empty (0 x 0). A shared picture (shared()) reads
// pixels that several pictures hold at once and never change; copies of it share them too, and the
// first change made through one gives that one pixels of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vorlind {

struct Bgr {
    std::uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const Bgr&, const Bgr&) = default;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Leaves new bytes uninitialised: pictures about to be overwritten whole (decoded, resampled) would
// otherwise be cleared first for nothing. Whoever wants black says so (constructor, reset).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class Picture {
  public:
    Picture() = default;
    // A black picture; a negative size counts as 0.
    Picture(int width, int height);
    Picture(int width, int height, Bgr colour);

    // Copies by memcpy: the allocator's own construct would make a vector copy go byte by byte.
    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;

    // This picture with its pixels held as shared, read-only pixels: copies made from the result cost
    // no memory until they are changed. For pictures that many threads read, such as tile sheets.
    static Picture shared(Picture picture);
    bool isShared() const { return shared_ != nullptr; }

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    static std::size_t strideFor(int width) {
        return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    }

    std::uint8_t* row(int y) { return data() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* row(int y) const { return read_ + static_cast<std::size_t>(y) * stride_; }
    std::uint8_t* data() {
        if (shared_) unshare();
        return pixels_.data();
    }
    const std::uint8_t* data() const { return read_; }
    std::size_t byteSize() const { return shared_ ? shared_->size() : pixels_.size(); }

    Bgr pixel(int x, int y) const {
        const std::uint8_t* p = row(y) + 3 * x;
        return {p[0], p[1], p[2]};
    }
    void setPixel(int x, int y, Bgr c) {
        std::uint8_t* p = row(y) + 3 * x;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // New size, all black.
    void reset(int width, int height);
    // New size with undefined content, for a picture about to be overwritten whole; keeps the memory
    // when the size is unchanged.
    void reshape(int width, int height);
    // New size keeping the top-left pixels that still fit; new area is black. Same size: no change.
    void resizeKeep(int width, int height);
    void fill(Bgr colour);

    // Same size and same pixels (padding bytes are not compared).
    friend bool operator==(const Picture& a, const Picture& b);

  private:
    // The buffer at `bytes` bytes, its content undefined; no copy of the old content when it grows.
    void resizeBuffer(std::size_t bytes);
    // Gives the picture a copy of its shared pixels, to be changed.
    void unshare();

    using Buffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    Buffer pixels_;                         // the pixels, unless shared
    std::shared_ptr<const Buffer> shared_;  // the shared pixels, or none
    const std::uint8_t* read_ = nullptr;    // the pixels read, either of the two
};

// Copies the rectangle src of `from` to (dx, dy) of `to`, clipped to both pictures. Pixels of src
// outside `from` are not copied (the destination keeps them).
void copyRect(const Picture& from, Rect src, Picture& to, int dx, int dy);
// Copies the rectangle src of `from` into a picture of src's size; pixels outside `from` are black.
Picture cutRect(const Picture& from, Rect src);
// Fills a rectangle, clipped.
void fillRect(Picture& to, Rect r, Bgr colour);
// Mirrors left-right (column x goes to width-1-x) and top-bottom.
void mirrorHorizontal(Picture& p);
void mirrorVertical(Picture& p);
// Keeps the rectangle r (clipped to the picture).
void crop(Picture& p, Rect r);

// The stored picture turned upright as an EXIF orientation value says: 1 as stored, 2 mirrored left
// to right, 3 turned 180 degrees, 4 mirrored top to bottom, 5 transposed (mirrored across the diagonal
// from the top-left corner), 6 turned 90 degrees clockwise, 7 transversed (mirrored across the other
// diagonal), 8 turned 90 degrees anticlockwise. Values 5 to 8 swap width and height; any other value
// leaves the picture as it is.
Picture orientedPicture(Picture p, int orientation);

}  // namespace vorlind
