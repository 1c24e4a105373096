// PNG pictures: read through libpng (reduced row by row for tiles), written with libdeflate.
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libraries/picture_formats.h"

namespace vorlind {

namespace {

// libpng reports errors by longjmp; the frames that call setjmp hold only trivially destructible locals.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    char message[200] = {};
    bool overLimit = false;  // libpng warns about the user limit, then fails with a general message

    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > r->bytes.size() - r->offset) png_error(png, "data ends early");
    std::memcpy(out, r->bytes.data() + r->offset, n);
    r->offset += n;
}

void pngError(png_structp png, png_const_charp msg) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", msg);
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp msg) {
    if (std::strstr(msg, "exceeds user limit"))
        static_cast<PngReader*>(png_get_error_ptr(png))->overLimit = true;
}

// Reads the header and sets up the conversion to 8-bit BGR on black. False on error.
bool pngReadHeader(PngReader& r, const DecodeLimits& limits, png_uint_32* w, png_uint_32* h, int* passes) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r, pngRead);
    // The zlib stream's own checksum repeats what the chunk CRCs already check.
#ifdef PNG_IGNORE_ADLER32
    png_set_option(r.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    const auto side = static_cast<png_uint_32>(std::max(1, limits.maxSide));
    png_set_user_limits(r.png, side, side);
    png_read_info(r.png, r.info);
    *w = png_get_image_width(r.png, r.info);
    *h = png_get_image_height(r.png, r.info);
    const int colour = png_get_color_type(r.png, r.info);
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
    if ((colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS)) {
        png_color_16 black{};
        png_set_background(r.png, &black, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    png_set_bgr(r.png);
    *passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != static_cast<png_size_t>(*w) * 3) {
        std::snprintf(r.message, sizeof r.message, "unsupported pixel layout");
        return false;
    }
    return true;
}

bool pngReadPixels(PngReader& r, Picture* pic, int passes) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < pic->height(); ++y) png_read_row(r.png, pic->row(y), nullptr);
    return true;
}

// Reads a picture of w x h row by row into `pic`, the mean of each f x f block (partial blocks at the
// right and bottom edges are the mean of what they hold). `row` holds one row, `sums` one output row.
bool pngReadReduced(PngReader& r, int w, int h, int f, Picture* pic, std::uint8_t* row, std::uint32_t* sums) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    const int ow = pic->width();
    for (int y = 0; y < h; ++y) {
        png_read_row(r.png, row, nullptr);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) sums[(x / f) * 3 + c] += row[x * 3 + c];
        if ((y + 1) % f != 0 && y + 1 != h) continue;
        const int rows = y % f + 1;
        std::uint8_t* out = pic->row(y / f);
        for (int ox = 0; ox < ow; ++ox) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::min(f, w - ox * f) * rows);
            for (int c = 0; c < 3; ++c)
                out[ox * 3 + c] = static_cast<std::uint8_t>((sums[ox * 3 + c] + n / 2) / n);
        }
        std::fill(sums, sums + static_cast<std::ptrdiff_t>(ow) * 3, 0u);
    }
    return true;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Whether the file holds enough compressed pixel data for its picture. Deflate expands its input at
// most 1032 times, so IDAT chunks that together hold less than 1/1032 of the rows' bytes cannot fill
// the picture: such a file is refused before the picture is allocated. Called after libpng has
// accepted the header.
bool pngDataCanFill(std::span<const std::uint8_t> b, png_uint_32 w, png_uint_32 h) {
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const unsigned depth = b[24], colour = b[25];
    const std::uint64_t bitsPerPixel = depth * static_cast<std::uint64_t>(kChannels[colour < 7 ? colour : 1]);
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(w) * bitsPerPixel + 7) / 8;
    std::uint64_t idat = 0;
    for (std::size_t at = 8; at + 8 <= b.size();) {
        const std::uint64_t length = be32(&b[at]);
        if (std::memcmp(&b[at + 4], "IDAT", 4) == 0)
            idat += std::min<std::uint64_t>(length, b.size() - at - 8);
        at += 12 + length;
    }
    return idat * 1032 + 1024 >= rowBytes * h;
}

}  // namespace

Picture decodePng(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits) {
    PngReader r;
    r.bytes = bytes;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
    if (!r.png) throw PictureError("cannot start the PNG decoder");
    r.info = png_create_info_struct(r.png);
    if (!r.info) throw PictureError("cannot start the PNG decoder");
    png_uint_32 w = 0, h = 0;
    int passes = 1;
    if (!pngReadHeader(r, limits, &w, &h, &passes)) {
        if (r.overLimit || std::strstr(r.message, "exceeds user limit"))
            throw PictureError("picture too large");
        throw PictureError(std::string("damaged PNG picture: ") + r.message);
    }
    checkDeclaredSize(w, h, limits, "PNG");
    if (!pngDataCanFill(bytes, w, h)) throw PictureError("damaged PNG picture: pixel data cut short");
    const int f = passes == 1 && minShortSide > 0
                      ? std::max<int>(1, static_cast<int>(std::min(w, h)) / minShortSide)
                      : 1;
    if (f > 1) {
        const int ow = static_cast<int>((w + f - 1) / f), oh = static_cast<int>((h + f - 1) / f);
        if (limits.reserve)
            limits.reserve(std::int64_t{w} * 3 + std::int64_t{ow} * 12 + std::int64_t{ow} * oh * 3);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(ow) * 3, 0);
        Picture pic;  // every row is written or the picture is refused
        pic.reshape(ow, oh);
        if (!pngReadReduced(r, static_cast<int>(w), static_cast<int>(h), f, &pic, row.data(), sums.data()))
            throw PictureError(std::string("damaged PNG picture: ") + r.message);
        return pic;
    }
    if (limits.reserve) limits.reserve(std::int64_t{w} * h * 3);
    Picture pic;  // every row is read or the picture is refused: no need to clear it first
    pic.reshape(static_cast<int>(w), static_cast<int>(h));
    if (!pngReadPixels(r, &pic, passes)) throw PictureError(std::string("damaged PNG picture: ") + r.message);
    return pic;
}

namespace {

void putBigEndian(std::uint8_t* to, std::uint32_t v) {
    to[0] = static_cast<std::uint8_t>(v >> 24);
    to[1] = static_cast<std::uint8_t>(v >> 16);
    to[2] = static_cast<std::uint8_t>(v >> 8);
    to[3] = static_cast<std::uint8_t>(v);
}

// Appends a PNG chunk: length, type, data, CRC of type and data.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
              std::size_t length) {
    std::uint8_t word[4];
    putBigEndian(word, static_cast<std::uint32_t>(length));
    out.insert(out.end(), word, word + 4);
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    putBigEndian(word, libdeflate_crc32(0, &out[typeAt], length + 4));
    out.insert(out.end(), word, word + 4);
}

// A row less PNG's Paeth predictor of each byte: of the bytes to the left (a), above (b) and above
// left (c), the one nearest to a + b - c. Written without branches, so that it is vectorised.
void paethRow(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < 3 && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    for (std::size_t i = 3; i < n; ++i) {
        const int a = row[i - 3], b = above[i], c = above[i - 3];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = static_cast<std::uint8_t>(row[i] - predictor);
    }
}

}  // namespace

std::vector<std::uint8_t> encodePng(const Picture& pic) {
    if (pic.empty()) throw PictureError("cannot save an empty picture");
    // Written fast: every row with the Paeth filter, then libdeflate's fastest level over the whole
    // picture at once. Several times faster than zlib's default level with every filter tried per
    // row; the Paeth filter keeps smooth tiles and flat areas nearly as small.
    constexpr int kLevel = 1;
    constexpr std::uint8_t kPaethFilter = 4;
    // The rows as PNG stores them, RGB, each after its filter byte; left uninitialised, as every byte
    // is written.
    const std::size_t rowBytes = std::size_t(pic.width()) * 3;
    const std::size_t filteredBytes = (rowBytes + 1) * std::size_t(pic.height());
    const std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[filteredBytes]);
    std::vector<std::uint8_t> rgb(rowBytes), rgbAbove(rowBytes, 0);
    for (int y = 0; y < pic.height(); ++y) {
        const std::uint8_t* bgr = pic.row(y);
        for (std::size_t x = 0; x < rowBytes; x += 3) {
            rgb[x] = bgr[x + 2];
            rgb[x + 1] = bgr[x + 1];
            rgb[x + 2] = bgr[x];
        }
        std::uint8_t* to = &filtered[(rowBytes + 1) * std::size_t(y)];
        *to++ = kPaethFilter;
        paethRow(rgb.data(), rgbAbove.data(), to, rowBytes);
        std::swap(rgb, rgbAbove);
    }
    struct CompressorDeleter {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kLevel));
    if (!compressor) throw PictureError("cannot encode PNG: out of memory");
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredBytes);
    const std::unique_ptr<std::uint8_t[]> deflated(new std::uint8_t[bound]);
    const std::size_t deflatedBytes =
        libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredBytes, deflated.get(), bound);
    if (deflatedBytes == 0) throw PictureError("cannot encode PNG: the compressor failed");

    std::uint8_t header[13] = {};
    putBigEndian(header, static_cast<std::uint32_t>(pic.width()));
    putBigEndian(header + 4, static_cast<std::uint32_t>(pic.height()));
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    std::vector<std::uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
    out.reserve(sizeof kPngSignature + 25 + 12 + deflatedBytes + 12);
    putChunk(out, "IHDR", header, sizeof header);
    putChunk(out, "IDAT", deflated.get(), deflatedBytes);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace vorlind
