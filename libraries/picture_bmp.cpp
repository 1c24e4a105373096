// BMP pictures by our own code: a reader safe on untrusted files, and the writer of the 24-bit
// uncompressed form that packages hold.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libraries/picture_formats.h"

namespace vorlind {

namespace {

// Turns BMP bytes into a picture of B, G, R pixels with the top row first, and such a picture back
// into BMP bytes. decodeBmp settles size, compression, masks and palette from the headers before
// it makes the pixel buffer. Compressed data then goes to decodeBmpRle, while plain rows are found
// by their fixed length and converted through MaskChannel or the palette. The small helpers that
// read and write little-endian numbers check no bounds, so their callers must have checked or
// sized the buffer first.
std::uint32_t le16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
// The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 does not
// fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One channel described by a bit mask, scaled to 8 bits.
struct MaskChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest run of ones: 0x7C00 gives shift 10 and 5 bits. An empty mask must return
    // first, as the search for a set bit would never find one; the bound on bits keeps the shift
    // below 32.
    explicit MaskChannel(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
    }
    // Scales with rounding so that the largest value becomes 255: with 5 bits, 16 gives (16 * 255
    // + 15) / 31 = 132. The product needs 64 bits once a mask is wider than 24 bits. A channel
    // without a mask gives 0, which also avoids dividing by a max of 0.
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
    // Filled first, so that pixels passed over by a move, a short row or an early return already
    // hold a colour.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.setPixel(x, y, background);
    std::size_t at = 0;
    int x = 0, y = 0;  // y counts from the bottom row
    // Drops pixels outside the picture but still advances x, so a row that is too long is cut and
    // does not wrap into the next. The index is a byte or half a byte, so it stays within the 256
    // palette entries.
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
            // With w = 10, x = 8 and a count of 5, two pixels are written and x then moves on by
            // the other 3 to 13. The max with 0 matters when x is already past the end: a negative
            // rest would turn into a huge unsigned number.
            const unsigned n = std::min<unsigned>(count, static_cast<unsigned>(std::max(0, w - x)));
            for (unsigned i = 0; i < n; ++i) put(four ? (i % 2 ? value & 0x0F : value >> 4) : value);
            x += static_cast<int>(count - n);
            continue;
        }
        // Only this escape returns x to the left edge; a full row does not end by itself.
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
            // Five RLE4 indices take 3 bytes and one byte of padding, so the position moves by 4.
            // Only the 3 are checked: if the padding is absent at the end of the data, the loop
            // condition stops the reading.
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
    // 26 bytes are the file header and the smallest information header, which covers each field
    // read for the 12-byte form.
    if (size < 14 + 12 || b[0] != 'B' || b[1] != 'M') throw PictureError("not a BMP picture");
    const std::uint32_t dataOffset = le32(&b[10]);
    const std::uint32_t headerSize = le32(&b[14]);
    if (headerSize != 12 && (headerSize < 40 || headerSize > 1024))
        throw PictureError("damaged BMP picture: unknown header");
    // From here a header of 40 bytes or more guarantees 54 bytes, enough for the last field read
    // below, at 46 to 49.
    if (14 + static_cast<std::uint64_t>(headerSize) > size)
        throw PictureError("damaged BMP picture: header cut short");

    std::int64_t w = 0, h = 0;
    unsigned bpp = 0, compression = 0, coloursUsed = 0, planes = 0;
    if (headerSize == 12) {
        w = le16(&b[18]);
        // Read as signed, so that 0xFFFE means -2, two rows stored top-down.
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
    // Held in 64 bits, so even the lowest 32-bit height can be negated.
    if (topDown) h = -h;
    if (w <= 0 || h <= 0) throw PictureError("damaged BMP picture: no pixels");
    checkDeclaredSize(w, h, limits, "BMP");

    // Bit masks for 16 and 32 bits.
    std::uint32_t masks[3] = {0, 0, 0};
    if (compression == 3 || compression == 6) {
        if (bpp != 16 && bpp != 32)
            throw PictureError("damaged BMP picture: bit masks with " + std::to_string(bpp) + " bits");
        // Headers of 52 bytes or more hold the masks at offset 54; after a shorter one they follow
        // the header, which for 40 bytes is the same place.
        const std::size_t at = headerSize >= 52 ? 14 + 40 : 14 + headerSize;
        if (at + 12 > size) throw PictureError("damaged BMP picture: header cut short");
        for (int i = 0; i < 3; ++i) masks[i] = le32(&b[at + 4 * i]);
    } else if (compression == 1 || compression == 2) {
        if (bpp != (compression == 1 ? 8u : 4u))
            throw PictureError("damaged BMP picture: RLE" + std::string(compression == 1 ? "8" : "4") +
                               " compression with " + std::to_string(bpp) + " bits a pixel");
        // decodeBmpRle places its rows from the bottom up only.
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
        // Zero colours used means the full palette, and a larger count is cut to what the bits can
        // address, which keeps the loop inside the array. The loop also stops at the pixel data,
        // so pixels are not taken for colours.
        std::uint64_t n = coloursUsed ? coloursUsed : (1u << bpp);
        n = std::min<std::uint64_t>(n, 1u << bpp);
        for (std::uint64_t i = 0; i < n && at + entry <= size && at + entry <= dataOffset; ++i, at += entry)
            palette[i] = {b[at], b[at + 1], b[at + 2]};
    }

    if (compression == 1 || compression == 2) {
        // An offset equal to the size passes: the data is then empty and the whole picture takes
        // palette entry 0.
        if (dataOffset > size) throw PictureError("damaged BMP picture: pixel data cut short");
        if (limits.reserve) limits.reserve(w * h * 3);
        Picture pic;
        pic.reshape(static_cast<int>(w), static_cast<int>(h));
        decodeBmpRle(b.subspan(dataOffset), compression == 2, palette, pic);
        return pic;
    }

    // Rows are padded to 32 bits: 3 pixels of 24 bits are 72 bits, rounded up to 96, or 12 bytes.
    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
    // The offset is compared first so that the subtraction cannot wrap. The row loop below does no
    // checks of its own and relies on this one.
    if (dataOffset > size || rowBytes * static_cast<std::uint64_t>(h) > size - dataOffset)
        throw PictureError("damaged BMP picture: pixel data cut short");

    if (limits.reserve) limits.reserve(w * h * 3);
    Picture pic;  // every pixel is written below
    pic.reshape(static_cast<int>(w), static_cast<int>(h));
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    for (std::int64_t y = 0; y < h; ++y) {
        // In a bottom-up file of 3 rows, the top row y = 0 is stored row 2.
        const std::uint8_t* src =
            b.data() + dataOffset + rowBytes * static_cast<std::uint64_t>(topDown ? y : h - 1 - y);
        std::uint8_t* dst = pic.row(static_cast<int>(y));
        switch (bpp) {
            case 24:
                // The file has the same B, G, R order; only the pixels are copied, not the row's
                // padding.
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
                    // The leftmost pixel sits in the highest bits. With 4 bits, x = 3 starts at
                    // bit 12: byte 1, shift 0, the low half.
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
    // Zero-filled, so the row padding and the fields not set below, compression among them, are
    // already 0.
    std::vector<std::uint8_t> out(54 + dataSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(out.size()));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, static_cast<std::uint32_t>(pic.width()));
    // A positive height says that rows are bottom-up, which the copy loop below must match.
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

}  // namespace vorlind
