// Picture decoding and encoding: JPEG through TurboJPEG, PNG read through libpng and written with
// libdeflate, BMP by our own code.
#include "libraries/picture_io.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libraries/exif_orientation.h"
#include "libraries/file_io.h"
#include "libraries/jpeg_first_scans.h"
#include "libraries/jpeg_segments.h"
#include "libraries/jpeg_strips.h"
#include "libraries/picture_formats.h"
#include "mosaic/worker_pool.h"

namespace vorlind {

namespace {

void checkSize(std::int64_t w, std::int64_t h, const DecodeLimits& limits, const char* kind) {
    if (w <= 0 || h <= 0) throw PictureError(std::string("damaged ") + kind + " picture: no pixels");
    if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxPixels)
        throw PictureError("picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
}

// ---- JPEG ----------------------------------------------------------------------------------------

struct TjDeleter {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// The scans (SOS segments) of a JPEG stream; counting stops past `stopAfter`.
int countJpegScans(std::span<const std::uint8_t> b, int stopAfter) {
    int scans = 0;
    walkJpegSegments(b, [&](std::uint8_t marker, std::span<const std::uint8_t>) {
        if (marker == 0xDA) ++scans;
        return scans <= stopAfter;
    });
    return scans;
}

// Whether the header holds Adobe's APP14 segment, whose CMYK samples are stored inverted.
bool hasAdobeMarker(std::span<const std::uint8_t> b) {
    bool found = false;
    walkJpegSegments(b, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
        if (marker == 0xEE && payload.size() >= 12 && std::memcmp(payload.data(), "Adobe", 5) == 0)
            found = true;
        return !found && marker != 0xDA;
    });
    return found;
}

// A CMYK or YCCK picture: the decoder gives CMYK (YCCK converted), which becomes BGR here.
void decodeCmykJpeg(tjhandle tj, std::span<const std::uint8_t> bytes, Picture& pic) {
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(pic.width()) * pic.height() * 4);
    if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), cmyk.data(), pic.width(),
                      pic.width() * 4, pic.height(), TJPF_CMYK, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING)
        throw PictureError(std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj));
    const bool inverted = hasAdobeMarker(bytes);
    for (int y = 0; y < pic.height(); ++y)
        cmykToBgr(cmyk.data() + static_cast<std::size_t>(y) * pic.width() * 4, pic.row(y), pic.width(),
                  inverted);
}

Picture decodeJpeg(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits) {
    if (countJpegScans(bytes, kMaxJpegScans) > kMaxJpegScans)
        throw PictureError("unsupported JPEG picture: more than " + std::to_string(kMaxJpegScans) + " scans");
    if (limits.refuseCutShort &&
        !walkJpegSegments(bytes, [](std::uint8_t, std::span<const std::uint8_t>) { return true; }))
        throw PictureError("damaged JPEG picture: data ends early");
    const int orientation = jpegExifOrientation(bytes);
    TjHandle tj(tjInitDecompress());
    if (!tj) throw PictureError("cannot start the JPEG decoder");
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h,
                            &subsamp, &colorspace) != 0)
        throw PictureError(std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj.get()));

    // The full size counts too: a progressive JPEG keeps coefficients for the whole picture whatever
    // the scale it is decoded at.
    checkSize(w, h, limits, "JPEG");
    int outW = w, outH = h;
    if (minShortSide > 0) {
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        // The smallest scale that still gives the shorter side minShortSide pixels.
        for (int i = 0; i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom) continue;
            const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
            if (std::min(sw, sh) >= std::min({minShortSide, w, h}) &&
                static_cast<std::int64_t>(sw) * sh < static_cast<std::int64_t>(outW) * outH) {
                outW = sw;
                outH = sh;
            }
        }
    }

    if (limits.reserve) {
        // A progressive file keeps the coefficients of the whole picture (two bytes a sample).
        const std::int64_t coefficients = subsamp == TJSAMP_GRAY ? 2 : subsamp == TJSAMP_444 ? 6 : 3;
        const bool progressive = countJpegScans(bytes, 1) > 1;
        // Turning a picture on its side takes a second one.
        limits.reserve(std::int64_t{outW} * outH * (orientation >= 5 ? 7 : 4) +
                       (progressive ? std::int64_t{w} * h * coefficients : 0));
    }

    // A progressive picture wanted at 1/8 scale only needs its first scans.
    if (minShortSide > 0 && outW == (w + 7) / 8 && outH == (h + 7) / 8 && (w > 8 || h > 8)) {
        Picture fast = decodeProgressiveEighth(bytes, limits);
        if (!fast.empty()) return orientedPicture(std::move(fast), orientation);
    }

    // TurboJPEG's own scan limit (500) stays on as a second guard.
    Picture pic(outW, outH);
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        decodeCmykJpeg(tj.get(), bytes, pic);
        return orientedPicture(std::move(pic), orientation);
    }
    if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), pic.data(), outW,
                      static_cast<int>(pic.stride()), outH, TJPF_BGR, TJFLAG_LIMITSCANS) != 0) {
        // A warning (for instance data that ends early) still leaves a usable picture.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING)
            throw PictureError(std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj.get()));
    }
    return orientedPicture(std::move(pic), orientation);
}

// ---- PNG -----------------------------------------------------------------------------------------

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
    checkSize(w, h, limits, "PNG");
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

// ---- BMP -----------------------------------------------------------------------------------------

std::uint32_t le16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One channel described by a bit mask, scaled to 8 bits.
struct MaskChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit MaskChannel(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
    }
    std::uint8_t operator()(std::uint32_t v) const {
        if (!bits) return 0;
        const std::uint32_t x = (v & mask) >> shift;
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(x) * 255 + max / 2) / max);
    }
};

// Run-length coded pixels of an RLE8 or RLE4 BMP (rows bottom-up): pairs of a count and a colour
// index (two alternating indices for RLE4), or 0 and an escape: 0 ends the row, 1 the picture, 2 moves
// right and up by the next two bytes, 3..255 are that many plain indices padded to 16 bits. Pixels
// the data skips, and all after data that ends early, take palette entry 0 as other readers give them;
// runs past the row's end are cut there.
void decodeBmpRle(std::span<const std::uint8_t> data, bool four, const Bgr* palette, Picture& pic) {
    const int w = pic.width(), h = pic.height();
    const Bgr background = palette[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.setPixel(x, y, background);
    std::size_t at = 0;
    int x = 0, y = 0;  // y counts from the bottom row
    const auto put = [&](unsigned index) {
        if (x < w && y < h) {
            const Bgr c = palette[index];
            std::uint8_t* p = pic.row(h - 1 - y) + 3 * x;
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
        ++x;
    };
    while (y < h && at + 2 <= data.size()) {
        const unsigned count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            const unsigned n = std::min<unsigned>(count, static_cast<unsigned>(std::max(0, w - x)));
            for (unsigned i = 0; i < n; ++i) put(four ? (i % 2 ? value & 0x0F : value >> 4) : value);
            x += static_cast<int>(count - n);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            if (at + 2 > data.size()) return;
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > data.size()) return;
            for (unsigned i = 0; i < value; ++i)
                put(four ? (i % 2 ? data[at + i / 2] & 0x0F : data[at + i / 2] >> 4) : data[at + i]);
            at += bytes + (bytes % 2);
        }
    }
}

}  // namespace

Picture decodeBmp(std::span<const std::uint8_t> b, const DecodeLimits& limits) {
    const std::size_t size = b.size();
    if (size < 14 + 12 || b[0] != 'B' || b[1] != 'M') throw PictureError("not a BMP picture");
    const std::uint32_t dataOffset = le32(&b[10]);
    const std::uint32_t headerSize = le32(&b[14]);
    if (headerSize != 12 && (headerSize < 40 || headerSize > 1024))
        throw PictureError("damaged BMP picture: unknown header");
    if (14 + static_cast<std::uint64_t>(headerSize) > size)
        throw PictureError("damaged BMP picture: header cut short");

    std::int64_t w = 0, h = 0;
    unsigned bpp = 0, compression = 0, coloursUsed = 0, planes = 0;
    if (headerSize == 12) {
        w = le16(&b[18]);
        h = static_cast<std::int16_t>(le16(&b[20]));
        planes = le16(&b[22]);
        bpp = le16(&b[24]);
    } else {
        w = static_cast<std::int32_t>(le32(&b[18]));
        h = static_cast<std::int32_t>(le32(&b[22]));
        planes = le16(&b[26]);
        bpp = le16(&b[28]);
        compression = le32(&b[30]);
        coloursUsed = le32(&b[46]);
    }
    // A BMP has exactly one plane; anything else is no BMP an ordinary reader takes.
    if (planes != 1) throw PictureError("damaged BMP picture: " + std::to_string(planes) + " planes");
    const bool topDown = h < 0;
    if (topDown) h = -h;
    if (w <= 0 || h <= 0) throw PictureError("damaged BMP picture: no pixels");
    checkSize(w, h, limits, "BMP");

    // Bit masks for 16 and 32 bits.
    std::uint32_t masks[3] = {0, 0, 0};
    if (compression == 3 || compression == 6) {
        if (bpp != 16 && bpp != 32)
            throw PictureError("damaged BMP picture: bit masks with " + std::to_string(bpp) + " bits");
        const std::size_t at = headerSize >= 52 ? 14 + 40 : 14 + headerSize;
        if (at + 12 > size) throw PictureError("damaged BMP picture: header cut short");
        for (int i = 0; i < 3; ++i) masks[i] = le32(&b[at + 4 * i]);
    } else if (compression == 1 || compression == 2) {
        if (bpp != (compression == 1 ? 8u : 4u))
            throw PictureError("damaged BMP picture: RLE" + std::string(compression == 1 ? "8" : "4") +
                               " compression with " + std::to_string(bpp) + " bits a pixel");
        if (topDown) throw PictureError("damaged BMP picture: compressed rows stored top-down");
    } else if (compression != 0) {
        throw PictureError("unsupported BMP picture: compression " + std::to_string(compression));
    } else if (bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        throw PictureError("unsupported BMP picture: " + std::to_string(bpp) + " bits a pixel");

    // Palette (missing entries are black).
    Bgr palette[256] = {};
    if (bpp <= 8) {
        const std::size_t entry = headerSize == 12 ? 3 : 4;
        std::size_t at = 14 + headerSize + (compression == 3 ? 12 : 0);
        std::uint64_t n = coloursUsed ? coloursUsed : (1u << bpp);
        n = std::min<std::uint64_t>(n, 1u << bpp);
        for (std::uint64_t i = 0; i < n && at + entry <= size && at + entry <= dataOffset; ++i, at += entry)
            palette[i] = {b[at], b[at + 1], b[at + 2]};
    }

    if (compression == 1 || compression == 2) {
        if (dataOffset > size) throw PictureError("damaged BMP picture: pixel data cut short");
        if (limits.reserve) limits.reserve(w * h * 3);
        Picture pic;
        pic.reshape(static_cast<int>(w), static_cast<int>(h));
        decodeBmpRle(b.subspan(dataOffset), compression == 2, palette, pic);
        return pic;
    }

    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
    if (dataOffset > size || rowBytes * static_cast<std::uint64_t>(h) > size - dataOffset)
        throw PictureError("damaged BMP picture: pixel data cut short");

    if (limits.reserve) limits.reserve(w * h * 3);
    Picture pic;  // every pixel is written below
    pic.reshape(static_cast<int>(w), static_cast<int>(h));
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* src =
            b.data() + dataOffset + rowBytes * static_cast<std::uint64_t>(topDown ? y : h - 1 - y);
        std::uint8_t* dst = pic.row(static_cast<int>(y));
        switch (bpp) {
            case 24:
                std::memcpy(dst, src, static_cast<std::size_t>(w) * 3);
                break;
            case 32:
            case 16:
                for (std::int64_t x = 0; x < w; ++x, dst += 3) {
                    const std::uint32_t v = bpp == 32 ? le32(src + 4 * x) : le16(src + 2 * x);
                    dst[0] = blue(v), dst[1] = green(v), dst[2] = red(v);
                }
                break;
            default:  // 1, 4, 8 bits through the palette
                for (std::int64_t x = 0; x < w; ++x, dst += 3) {
                    const std::uint64_t bit = static_cast<std::uint64_t>(x) * bpp;
                    const unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
                    const unsigned index = (src[bit / 8] >> shift) & ((1u << bpp) - 1);
                    const Bgr c = palette[index];
                    dst[0] = c.b, dst[1] = c.g, dst[2] = c.r;
                }
        }
    }
    return pic;
}

PictureFormat sniffFormat(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return PictureFormat::jpeg;
    static constexpr std::uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::equal(pngSig, pngSig + 8, b.begin())) return PictureFormat::png;
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return PictureFormat::bmp;
    if (isHeif(b)) return PictureFormat::heif;
    if (isWebp(b)) return PictureFormat::webp;
    if (isTiff(b)) return PictureFormat::tiff;
    return PictureFormat::unknown;
}

PictureFormat sniffFile(const std::string& path) {
    std::uint8_t head[16];
    // Never waits: a named pipe or a device is no picture file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return PictureFormat::unknown;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PictureFormat::unknown;
    }
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n > 0 ? sniffFormat(std::span(head, static_cast<std::size_t>(n))) : PictureFormat::unknown;
}

Picture decodePictureReduced(std::span<const std::uint8_t> bytes, int minShortSide,
                             const DecodeLimits& limits) {
    switch (sniffFormat(bytes)) {
        case PictureFormat::jpeg:
            return decodeJpeg(bytes, minShortSide, limits);
        case PictureFormat::png:
            return decodePng(bytes, minShortSide, limits);
        case PictureFormat::bmp:
            return decodeBmp(bytes, limits);
        case PictureFormat::heif:
            return decodeHeif(bytes, minShortSide, limits);
        case PictureFormat::webp:
            return decodeWebp(bytes, minShortSide, limits);
        case PictureFormat::tiff:
            return decodeTiff(bytes, minShortSide, limits);
        default:
            throw PictureError(kNotAPicture);
    }
}

Picture decodePicture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    return decodePictureReduced(bytes, 0, limits);
}

Picture readPictureFileReduced(const std::string& path, int minShortSide, const DecodeLimits& limits) {
    std::vector<std::uint8_t> bytes;
    try {
        // The first bytes say whether the file is a picture at all, before the rest is read.
        bytes = readFileBytes(path, std::uint64_t{1} << 30,
                              [&](std::span<const std::uint8_t> head, std::uint64_t size) {
                                  if (sniffFormat(head) == PictureFormat::unknown)
                                      throw PictureError(kNotAPicture);
                                  if (limits.reserve) limits.reserve(static_cast<std::int64_t>(size));
                              });
    } catch (const FileError& e) {
        throw PictureError(e.what());
    } catch (const PictureError& e) {
        throw PictureError(path + ": " + e.what());
    }
    try {
        return decodePictureReduced(bytes, minShortSide, limits);
    } catch (const PictureError& e) {
        throw PictureError(path + ": " + e.what());
    }
}

Picture readPictureFile(const std::string& path, const DecodeLimits& limits) {
    return readPictureFileReduced(path, 0, limits);
}

// ---- Encoding ------------------------------------------------------------------------------------

namespace {

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = x & 0xFF;
    v[at + 1] = (x >> 8) & 0xFF;
}
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

}  // namespace

std::vector<std::uint8_t> encodeBmp(const Picture& pic) {
    const std::size_t rowBytes = Picture::strideFor(pic.width());
    const std::size_t dataSize = rowBytes * static_cast<std::size_t>(pic.height());
    std::vector<std::uint8_t> out(54 + dataSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(out.size()));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, static_cast<std::uint32_t>(pic.width()));
    put32(out, 22, static_cast<std::uint32_t>(pic.height()));
    put16(out, 26, 1);
    put16(out, 28, 24);
    put32(out, 34, static_cast<std::uint32_t>(dataSize));
    put32(out, 38, 3780);  // 96 pixels per inch
    put32(out, 42, 3780);
    for (int y = 0; y < pic.height(); ++y)
        std::memcpy(out.data() + 54 + rowBytes * static_cast<std::size_t>(pic.height() - 1 - y), pic.row(y),
                    static_cast<std::size_t>(pic.width()) * 3);
    return out;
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

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13] = {};
    putBigEndian(header, static_cast<std::uint32_t>(pic.width()));
    putBigEndian(header + 4, static_cast<std::uint32_t>(pic.height()));
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    out.reserve(sizeof kSignature + 25 + 12 + deflatedBytes + 12);
    putChunk(out, "IHDR", header, sizeof header);
    putChunk(out, "IDAT", deflated.get(), deflatedBytes);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<std::uint8_t> encodeJpeg(const Picture& pic, int quality) {
    if (pic.empty()) throw PictureError("cannot save an empty picture");
    // A picture of two strips or more is encoded on the worker pool's threads.
    const int strips = std::min(WorkerPool::shared().threads(), pic.height() / kJpegStripRows);
    if (strips > 1) return encodeJpegInStrips(pic, quality, strips);
    struct TjCompressDeleter {
        void operator()(void* h) const { tjDestroy(h); }
    };
    std::unique_ptr<void, TjCompressDeleter> tj(tjInitCompress());
    if (!tj) throw PictureError("cannot start the JPEG encoder");
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(tj.get(), pic.data(), pic.width(), static_cast<int>(pic.stride()), pic.height(),
                              TJPF_BGR, &buf, &size, TJSAMP_420, std::clamp(quality, 1, 100), 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, tjFree);
    if (r != 0) throw PictureError(std::string("cannot encode JPEG: ") + tjGetErrorStr2(tj.get()));
    return std::vector<std::uint8_t>(buf, buf + size);
}

PictureFormat formatForExtension(std::string_view path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return PictureFormat::unknown;
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg") return PictureFormat::jpeg;
    if (ext == ".png") return PictureFormat::png;
    if (ext == ".bmp") return PictureFormat::bmp;
    if (ext == ".heic" || ext == ".heif" || ext == ".avif") return PictureFormat::heif;
    if (ext == ".webp") return PictureFormat::webp;
    if (ext == ".tif" || ext == ".tiff") return PictureFormat::tiff;
    return PictureFormat::unknown;
}

void writePictureFile(const std::string& path, const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    switch (formatForExtension(path)) {
        case PictureFormat::bmp:
            bytes = encodeBmp(picture);
            break;
        case PictureFormat::png:
            bytes = encodePng(picture);
            break;
        case PictureFormat::jpeg:
            bytes = encodeJpeg(picture);
            break;
        default:
            throw PictureError("unknown picture type for " + path + " (use .bmp, .png or .jpg)");
    }
    try {
        writeFileAtomically(path, bytes);
    } catch (const FileError& e) {
        throw PictureError(e.what());
    }
}

}  // namespace vorlind
