#include "libraries/jpeg_strips.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>

// jpeglib.h needs <cstddef> and <cstdio> before it.
#include <jpeglib.h>
#include <turbojpeg.h>

#include "libraries/jpeg_errors.h"
#include "libraries/jpeg_segments.h"
#include "libraries/picture_io.h"
#include "mosaic/worker_pool.h"

namespace vorlind {

namespace {

struct Strip {
    int y0 = 0, y1 = 0;
    // The destination, large enough for any strip; should libjpeg still need more, it moves the data
    // to a buffer of its own, which `bytes` then points to and the strip frees.
    std::unique_ptr<unsigned char[]> buffer;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    std::string error;

    Strip() = default;
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;
    ~Strip() {
        if (bytes != buffer.get()) std::free(bytes);
    }
};

// Owns the compressor; libjpeg reports errors by longjmp, so the frame that calls setjmp holds only
// trivially destructible locals.
struct Writer {
    jpeg_compress_struct cinfo{};
    jpeg::ErrorManager err{};
    bool created = false;
    ~Writer() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

bool encode(Writer& w, const Picture& pic, int quality, Strip& s) {
    jpeg_compress_struct& c = w.cinfo;
    c.err = jpeg::useErrorManager(w.err);
    if (setjmp(w.err.jump)) return false;
    jpeg_create_compress(&c);
    w.created = true;
    s.size = static_cast<unsigned long>(tjBufSize(pic.width(), s.y1 - s.y0, TJSAMP_420) +
                                        4 * static_cast<unsigned long>(s.y1 - s.y0));
    s.buffer.reset(new unsigned char[s.size]);
    s.bytes = s.buffer.get();
    jpeg_mem_dest(&c, &s.bytes, &s.size);
    c.image_width = static_cast<JDIMENSION>(pic.width());
    c.image_height = static_cast<JDIMENSION>(s.y1 - s.y0);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);  // YCbCr 4:2:0, standard Huffman tables, JFIF header
    jpeg_set_quality(&c, quality, TRUE);
    // TurboJPEG's choice for its own encoder: the fast DCT below quality 96.
    c.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(pic.row(s.y0 + static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

// Runs on the worker pool, which takes no exceptions.
void encodeStrip(const Picture& pic, int quality, Strip& s) noexcept {
    try {
        Writer w;
        if (!encode(w, pic, quality, s)) s.error = w.err.message;
    } catch (const std::exception& e) {
        s.error = e.what();
    }
}

// Where the scan data starts (just past the SOS segment), and where SOF0's height is.
struct Layout {
    std::size_t scanData = 0;
    std::size_t heightAt = 0;
};

Layout layoutOf(std::span<const std::uint8_t> b) {
    Layout l;
    walkJpegSegments(b, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
        const auto at = static_cast<std::size_t>(payload.data() - b.data());
        if (marker == 0xC0) l.heightAt = at + 1;  // after the sample precision
        if (marker != 0xDA) return true;
        l.scanData = at + payload.size();
        return false;
    });
    if (l.scanData == 0 || l.heightAt == 0 || l.scanData + 2 > b.size())
        throw PictureError("cannot encode JPEG: unexpected encoder output");
    return l;
}

}  // namespace

std::vector<std::uint8_t> encodeJpegInStrips(const Picture& pic, int quality, int strips) {
    if (pic.empty()) throw PictureError("cannot save an empty picture");
    if (pic.height() > 0xFFFF || pic.width() > 0xFFFF)
        throw PictureError("cannot encode JPEG: the picture is larger than 65535 pixels");
    quality = std::clamp(quality, 1, 100);
    const int bands = (pic.height() + kJpegStripRows - 1) / kJpegStripRows;
    strips = std::clamp(strips, 1, bands);
    std::vector<Strip> parts(static_cast<std::size_t>(strips));
    for (int i = 0; i < strips; ++i) {
        parts[i].y0 = std::min(pic.height(), bands * i / strips * kJpegStripRows);
        parts[i].y1 = std::min(pic.height(), bands * (i + 1) / strips * kJpegStripRows);
    }
    WorkerPool& pool = WorkerPool::shared();
    pool.parallelFor(strips, std::min(strips, pool.threads()),
                     [&](int i) { encodeStrip(pic, quality, parts[static_cast<std::size_t>(i)]); });

    std::size_t total = 0;
    for (const Strip& p : parts) {
        if (!p.error.empty()) throw PictureError("cannot encode JPEG: " + p.error);
        total += p.size + 2;
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (int i = 0; i < strips; ++i) {
        const Strip& p = parts[static_cast<std::size_t>(i)];
        const std::span<const std::uint8_t> b(p.bytes, p.size);
        const Layout l = layoutOf(b);
        // Everything but the closing EOI: the first strip's header (with the whole height) and every
        // strip's scan data, a restart marker between strips.
        const auto end = b.end() - 2;
        if (i == 0) {
            out.insert(out.end(), b.begin(), end);
            out[l.heightAt] = static_cast<std::uint8_t>(pic.height() >> 8);
            out[l.heightAt + 1] = static_cast<std::uint8_t>(pic.height() & 0xFF);
        } else {
            // The previous strip ended after a multiple of eight MCU rows: its last interval is the
            // eighth of a round, and the next restart marker is RST7.
            out.push_back(0xFF);
            out.push_back(0xD7);
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(l.scanData), end);
        }
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace vorlind
