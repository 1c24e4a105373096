// TIFF pictures through libtiff's RGBA reader, from memory.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "libraries/picture_formats.h"

namespace vorlind {

namespace {

// Decodes a TIFF held in memory to a BGR picture with transparent parts composed onto black.
// decodeTiff hands libtiff a set of callbacks that share one MemoryTiff, which keeps the read
// position and the text of the first error. Once the size and the layout have been checked, there
// are two paths. A top-left picture that is to be reduced is averaged band by band, while the rest
// are decoded whole, transposed where the orientation asks for it, and then reduced.
struct MemoryTiff {
    std::span<const std::uint8_t> bytes;
    std::uint64_t at = 0;
    char message[200] = {};
};

tmsize_t readMemory(thandle_t handle, void* out, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(handle);
    // A seek may leave the position past the end, so this test must come before the subtraction
    // below, which would wrap around. A read near the end is cut short: with 100 bytes, position
    // 90 and n = 20, it copies 10.
    if (n <= 0 || m->at >= m->bytes.size()) return 0;
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->bytes.size() - m->at));
    std::memcpy(out, m->bytes.data() + m->at, count);
    m->at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<MemoryTiff*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    // The offset is unsigned, so a sum that would wrap is refused and the position stays as it
    // was. A position past the end is accepted, and reads from there return 0.
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    m->at = base + offset;
    return m->at;
}

int closeNothing(thandle_t) {
    return 0;
}
toff_t memorySize(thandle_t handle) {
    return static_cast<MemoryTiff*>(handle)->bytes.size();
}
// Returning 0 tells libtiff that there is no mapping, so it goes through readMemory instead.
int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapNothing(thandle_t, void*, toff_t) {}

// The first error is kept for the message; warnings are dropped.
int keepError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* m = static_cast<MemoryTiff*>(user);
    if (m->message[0] == 0) std::vsnprintf(m->message, sizeof m->message, format, args);
    // A nonzero result marks the message as handled, so libtiff does not pass it on to its
    // process-wide handler.
    return 1;
}
int dropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::string damaged(const MemoryTiff& m, const char* otherwise) {
    return std::string("damaged TIFF picture: ") + (m.message[0] ? m.message : otherwise);
}

// What is left of orientation tags 5 to 8 (rows and columns swapped) after libtiff's reader, which only
// mirrors: for 5 and 7 the swap about the main diagonal, for 6 and 8 about the other one.
Picture transposed(const Picture& p, bool otherDiagonal) {
    const int w = p.width(), h = p.height();
    Picture out;  // every pixel is written below
    // Width and height change places. For a 3 x 2 picture the pixel at x = 2, y = 0 goes to row 2,
    // column 0 about the main diagonal, and to row 0, column 1 about the other.
    out.reshape(h, w);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = p.row(y);
        for (int x = 0; x < w; ++x)
            std::memcpy(otherDiagonal ? out.row(w - 1 - x) + 3 * (h - 1 - y) : out.row(x) + 3 * y,
                        src + 3 * x, 3);
    }
    return out;
}

// A picture stored top-down, wanted reduced by f: read in bands of whole f x f blocks through libtiff's
// RGBA reader, each band the mean of its blocks, so that memory follows the width and not the area.
// A band holds at least one strip or row of tiles, which is decoded at most twice.
Picture readReducedInBands(TIFF* tif, MemoryTiff& m, std::uint32_t w, std::uint32_t h, int f,
                           std::int64_t strip, const DecodeLimits& limits) {
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif) ? !TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit)
                         : !TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit))
        unit = 1;
    // Without the tag, libtiff gives the largest 32-bit value, meaning one strip for the whole
    // picture; the clamp turns that into h. The lower bound keeps the band from being 0, which
    // would stop the loop below from advancing.
    unit = std::clamp<std::uint32_t>(unit, 1, h);
    // Rounded up to a multiple of f so that no block straddles two bands: strips of 16 rows with f
    // = 3 give bands of 18.
    const std::uint32_t band = (unit + f - 1) / static_cast<std::uint32_t>(f) * static_cast<std::uint32_t>(f);
    const int ow = static_cast<int>((w + f - 1) / f), oh = static_cast<int>((h + f - 1) / f);
    // In order: the RGBA band, three 32-bit sums per output column, the reduced picture, and
    // libtiff's own strip or tile.
    if (limits.reserve)
        limits.reserve(std::int64_t{w} * band * 4 + std::int64_t{ow} * 12 + std::int64_t{ow} * oh * 3 +
                       strip);

    char why[1024] = {};
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 1, why))
        throw PictureError(std::string("unsupported TIFF picture: ") + why);
    // Releases the reader's state on return and on each throw below. It is set up only after a
    // successful begin.
    struct End {
        TIFFRGBAImage* image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&image};
    // The reader defaults to a bottom-left origin, which would deliver each band upside down.
    image.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * band);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(ow) * 3);
    Picture pic;  // every pixel is written below
    pic.reshape(ow, oh);
    for (std::uint32_t y0 = 0; y0 < h; y0 += band) {
        const std::uint32_t rows = std::min(band, h - y0);
        image.row_offset = static_cast<int>(y0);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), w, rows))
            throw PictureError(damaged(m, "pixel data cannot be read"));
        for (std::uint32_t by = 0; by < rows; by += static_cast<std::uint32_t>(f)) {
            const std::uint32_t blockRows = std::min<std::uint32_t>(static_cast<std::uint32_t>(f), rows - by);
            std::fill(sums.begin(), sums.end(), 0u);
            for (std::uint32_t y = by; y < by + blockRows; ++y) {
                const std::uint32_t* src = raster.data() + static_cast<std::size_t>(y) * w;
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::uint32_t* sum =
                        &sums[static_cast<std::size_t>(x / static_cast<std::uint32_t>(f)) * 3];
                    sum[0] += TIFFGetB(src[x]), sum[1] += TIFFGetG(src[x]), sum[2] += TIFFGetR(src[x]);
                }
            }
            // This division is exact, since y0 and by are both multiples of f: with f = 3, y0 = 18
            // and by = 3 the output row is 7.
            std::uint8_t* dst = pic.row(static_cast<int>((y0 + by) / static_cast<std::uint32_t>(f)));
            for (int ox = 0; ox < ow; ++ox) {
                // Blocks at the right and bottom edges hold fewer pixels. With w = 10 and f = 4
                // the third block has 2 columns, so n is 8 over 4 rows. Adding n / 2 rounds to
                // nearest: a sum of 1005 over 8 gives 126, not 125.
                const auto n =
                    static_cast<std::uint32_t>(std::min(f, static_cast<int>(w) - ox * f)) * blockRows;
                for (int c = 0; c < 3; ++c)
                    dst[ox * 3 + c] =
                        static_cast<std::uint8_t>((sums[static_cast<std::size_t>(ox) * 3 + c] + n / 2) / n);
            }
        }
    }
    return pic;
}

}  // namespace

Picture decodeTiff(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits) {
    // Declared before the options and the TIFF handle, so it is destroyed after them: both hold
    // its address, and closing the handle may still call back.
    MemoryTiff m{bytes};
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) throw PictureError("cannot start the TIFF decoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, &m);
    // Any one buffer libtiff takes is at most a strip of the largest picture allowed, 16-bit RGBA.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::max<std::int64_t>(limits.maxPixels, 1 << 20) * 8));
    // "m": no memory mapping (the bytes are already in memory).
    const std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFClientOpenExt("picture", "rm", &m, readMemory, writeNothing, seekMemory, closeNothing, memorySize,
                          mapNothing, unmapNothing, options.get()));
    if (!tif) throw PictureError(damaged(m, "bad header"));
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        throw PictureError(damaged(m, "no picture size"));
    checkDeclaredSize(w, h, limits, "TIFF");
    char why[1024] = {};
    // Asks whether the RGBA reader can handle this layout before a raster is allocated; the reason
    // for a refusal lands in `why`.
    if (!TIFFRGBAImageOK(tif.get(), why)) throw PictureError(std::string("unsupported TIFF picture: ") + why);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);

    const std::int64_t pixels = std::int64_t{w} * h;
    const std::int64_t strip = TIFFIsTiled(tif.get()) ? static_cast<std::int64_t>(TIFFTileSize64(tif.get()))
                                                      : static_cast<std::int64_t>(TIFFStripSize64(tif.get()));
    const int f = reductionFactor(static_cast<int>(w), static_cast<int>(h), minShortSide);
    // Bands are addressed by stored row, which matches the output row only for a top-left picture.
    // Other orientations need the whole raster.
    if (f > 1 && orientation == ORIENTATION_TOPLEFT)
        return readReducedInBands(tif.get(), m, w, h, f, strip, limits);
    // Each pixel takes 4 bytes in the raster and 3 in the picture, so 1000 x 1000 pixels count
    // 7,000,000 bytes plus one strip or tile.
    if (limits.reserve) limits.reserve(pixels * (4 + 3) + strip);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(pixels));
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        throw PictureError(damaged(m, "pixel data cannot be read"));

    // The reader's colours are premultiplied by alpha: composed onto black.
    Picture pic;  // every pixel is written below
    pic.reshape(static_cast<int>(w), static_cast<int>(h));
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* src = raster.data() + static_cast<std::size_t>(y) * w;
        std::uint8_t* dst = pic.row(static_cast<int>(y));
        for (std::uint32_t x = 0; x < w; ++x, dst += 3) {
            dst[0] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
            dst[1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
            dst[2] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
        }
    }
    raster = {};
    // The range covers tags 5 to 8, which are consecutive. A stored 300 x 200 picture leaves here
    // as 200 x 300.
    if (orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT)
        pic = transposed(pic, orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_LEFTBOT);
    return reduceByBlocks(std::move(pic), f);
}

}  // namespace vorlind
