// Conversion of captured buffers to 24-bit BGR pictures.
#include "pipeline/camera/frame_convert.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs <cstddef> and <cstdio> before it.
#include <jpeglib.h>

#include "libraries/jpeg_errors.h"
#include "mosaic/worker_pool.h"
#include "pipeline/camera/format_names.h"
#include "pipeline/camera/jpeg_restart_strips.h"

namespace vorlind::camera {
namespace {

// Turns one captured buffer into a BGR picture by one of three routes: JPEG data goes to
// libjpeg-turbo, packed 4:2:2 is computed pixel pair by pixel pair, and 24-bit RGB is copied or
// has its bytes swapped. The uncompressed routes first check the frame size and then the buffer
// length, since their loops do no checking of their own. A refusal returns nothing and leaves its
// reason in error_, which each convert() call clears first. The JPEG decoder is kept from frame to
// frame and is dropped after a failure.
constexpr std::uint32_t kYuyv = fourcc('Y', 'U', 'Y', 'V');
constexpr std::uint32_t kUyvy = fourcc('U', 'Y', 'V', 'Y');
constexpr std::uint32_t kYvyu = fourcc('Y', 'V', 'Y', 'U');
constexpr std::uint32_t kRgb24 = fourcc('R', 'G', 'B', '3');
constexpr std::uint32_t kBgr24 = fourcc('B', 'G', 'R', '3');
constexpr std::uint32_t kMjpeg = fourcc('M', 'J', 'P', 'G');
constexpr std::uint32_t kJpeg = fourcc('J', 'P', 'E', 'G');

std::uint8_t clamp8(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// BT.601, studio range (Y 16..235, U and V 16..240), in 8-bit fixed point. The chroma terms are
// shared by the two pixels of a 4:2:2 group.
struct Chroma {
    // The factors are the BT.601 ones times 256, and the added 128 rounds the later shift by 8. Y
    // 81, U 90, V 240 gives r 45936 and luma 19370, so red is 65306 >> 8 = 255, while blue is -110
    // >> 8 = -1, which is clamped to 0.
    int b, g, r;
    Chroma(int u, int v)
        : b(516 * (u - 128) + 128), g(-100 * (u - 128) - 208 * (v - 128) + 128), r(409 * (v - 128) + 128) {}
};

void yuvToBgr(int y, const Chroma& c, std::uint8_t* out) {
    const int luma = 298 * (y - 16);
    out[0] = clamp8((luma + c.b) >> 8);
    out[1] = clamp8((luma + c.g) >> 8);
    out[2] = clamp8((luma + c.r) >> 8);
}

// Byte positions of Y0, U, Y1, V in one 4-byte group of two pixels.
struct Packed422 {
    int y0, u, y1, v;
};

// The empty result doubles as the test for "not a packed 4:2:2 format", used by convert() and
// convertsNatively().
std::optional<Packed422> layout422(std::uint32_t pixelFormat) {
    if (pixelFormat == kYuyv) return Packed422{0, 1, 2, 3};
    if (pixelFormat == kUyvy) return Packed422{1, 0, 3, 2};
    if (pixelFormat == kYvyu) return Packed422{0, 3, 2, 1};
    return std::nullopt;
}

// Checks that `height` rows of at least `minRow` bytes, `bytesPerLine` apart, lie inside the buffer.
bool fits(const RawFrame& f, std::size_t minRow, std::size_t& bytesPerLine) {
    // The last row needs only its pixels, as a buffer may end before that row's padding. YUYV
    // 640x480 with 1344 bytes per line needs 1344 * 479 + 1280 = 645056 bytes, not 645120. The
    // height must be at least 1, or height - 1 would wrap to a huge size.
    bytesPerLine = f.bytesPerLine == 0 ? minRow : f.bytesPerLine;
    if (bytesPerLine < minRow) return false;
    const std::size_t need = bytesPerLine * static_cast<std::size_t>(f.height - 1) + minRow;
    return f.data.size() >= need;
}

}  // namespace

// Must name the same formats as the branches of convert(). The capture code requests BGR24 in
// place of a format refused here, so a format accepted here without a branch there would fail on
// every frame.
bool convertsNatively(std::uint32_t pixelFormat) {
    return layout422(pixelFormat) || pixelFormat == kRgb24 || pixelFormat == kBgr24 ||
           pixelFormat == kMjpeg || pixelFormat == kJpeg;
}

// Owns the decoder. After reset() the handle is null, which makes the next decodeJpeg() create a
// new one.
struct FrameConverter::JpegHandle {
    tjhandle handle = nullptr;
    ~JpegHandle() { reset(); }
    void reset() {
        if (handle) tjDestroy(handle);
        handle = nullptr;
    }
};

// One strip's decoder, kept from frame to frame. libjpeg reports errors by longjmp.
struct FrameConverter::StripDecoder {
    jpeg_decompress_struct cinfo{};
    jpeg::ErrorManager err{};
    bool created = false;
    std::vector<std::uint8_t> bytes;  // the strip as a JPEG of its own
    std::vector<JSAMPROW> rows;
    std::vector<std::uint8_t> scratch;  // the rows decoded only for the upsampling of the first ones
    int firstRow = 0, endRow = 0;       // MCU rows of the strip's JPEG
    int skip = 0, count = 0;            // its output rows: left out first, then written
    std::uint8_t* out = nullptr;        // the first row written
    bool ok = false;

    StripDecoder() = default;
    StripDecoder(const StripDecoder&) = delete;
    StripDecoder& operator=(const StripDecoder&) = delete;
    ~StripDecoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

namespace {

// Decodes the strip's JPEG and writes its rows; false on an error or a warning (damaged data), which
// the whole decode then handles. The frame that calls setjmp holds only trivially destructible locals.
template <typename Decoder>
bool decodeStrip(Decoder& d, int width, int scaleNum, int scaleDenom) {
    jpeg_decompress_struct& c = d.cinfo;
    if (setjmp(d.err.jump)) {
        if (d.created) jpeg_abort_decompress(&c);
        return false;
    }
    if (!d.created) {
        c.err = jpeg::useErrorManager(d.err);
        jpeg_create_decompress(&c);
        d.created = true;
    }
    c.err->num_warnings = 0;
    jpeg_mem_src(&c, d.bytes.data(), static_cast<unsigned long>(d.bytes.size()));
    jpeg_read_header(&c, TRUE);
    // As the whole decode: BGR, the accurate DCT and smooth upsampling (the defaults).
    c.out_color_space = JCS_EXT_BGR;
    c.scale_num = static_cast<unsigned>(scaleNum);
    c.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&c);
    const auto total = static_cast<JDIMENSION>(d.skip + d.count);
    if (c.output_width != static_cast<JDIMENSION>(width) || c.output_height < total) {
        jpeg_abort_decompress(&c);
        return false;
    }
    while (c.output_scanline < total)
        jpeg_read_scanlines(&c, d.rows.data() + c.output_scanline, total - c.output_scanline);
    const bool clean = c.err->num_warnings == 0;
    // The rows after the strip's own (decoded only for the upsampling) are left unread.
    jpeg_abort_decompress(&c);
    return clean;
}

}  // namespace

FrameConverter::FrameConverter() : jpeg_(std::make_unique<JpegHandle>()) {}
// Defined here because JpegHandle is an incomplete type in the header, where unique_ptr could not
// delete it.
FrameConverter::~FrameConverter() = default;

std::optional<Picture> FrameConverter::convert(const RawFrame& frame) {
    error_.clear();
    if (frame.pixelFormat == kMjpeg || frame.pixelFormat == kJpeg) return decodeJpeg(frame.data);

    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
        error_ = "impossible frame size";
        return std::nullopt;
    }
    const std::size_t w = static_cast<std::size_t>(frame.width);
    std::size_t bpl = 0;

    if (const auto l = layout422(frame.pixelFormat)) {
        if (!fits(frame, (w + 1) / 2 * 4, bpl)) {
            error_ = "short buffer";
            return std::nullopt;
        }
        Picture out(frame.width, frame.height);
        if (frame.pixelFormat != kYvyu) {
            convertPacked422(frame, bpl, out);
            return out;
        }
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* src = frame.data.data() + bpl * static_cast<std::size_t>(y);
            std::uint8_t* dst = out.row(y);
            for (int x = 0; x < frame.width; x += 2, src += 4, dst += 6) {
                const Chroma chroma(src[l->u], src[l->v]);
                yuvToBgr(src[l->y0], chroma, dst);
                if (x + 1 < frame.width) yuvToBgr(src[l->y1], chroma, dst + 3);
            }
        }
        return out;
    }

    if (frame.pixelFormat == kRgb24 || frame.pixelFormat == kBgr24) {
        if (!fits(frame, w * 3, bpl)) {
            error_ = "short buffer";
            return std::nullopt;
        }
        Picture out(frame.width, frame.height);
        const bool swap = frame.pixelFormat == kRgb24;
        if (swap) {
            libyuv::RAWToRGB24(frame.data.data(), static_cast<int>(bpl), out.data(),
                               static_cast<int>(out.stride()), frame.width, frame.height);
            return out;
        }
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* src = frame.data.data() + bpl * static_cast<std::size_t>(y);
            std::uint8_t* dst = out.row(y);
            std::copy_n(src, w * 3, dst);
        }
        return out;
    }

    error_ = "unsupported pixel format";
    return std::nullopt;
}

void FrameConverter::convertPacked422(const RawFrame& frame, std::size_t bytesPerLine, Picture& out) {
    // Through a few rows of 32-bit pixels at a time, which stay in the cache.
    constexpr int kStripRows = 16;
    const int argbStride = frame.width * 4;
    strip_.resize(static_cast<std::size_t>(argbStride) * kStripRows);
    const auto toArgb = frame.pixelFormat == kYuyv ? libyuv::YUY2ToARGB : libyuv::UYVYToARGB;
    for (int y = 0; y < frame.height; y += kStripRows) {
        const int rows = std::min(kStripRows, frame.height - y);
        toArgb(frame.data.data() + bytesPerLine * static_cast<std::size_t>(y), static_cast<int>(bytesPerLine),
               strip_.data(), argbStride, frame.width, rows);
        libyuv::ARGBToRGB24(strip_.data(), argbStride, out.row(y), static_cast<int>(out.stride()),
                            frame.width, rows);
    }
}

void FrameConverter::setJpegStrips(int strips) {
    maxStrips_ = std::max(strips, 0);
}

bool FrameConverter::decodeJpegInStrips(std::span<const std::uint8_t> data, Picture& out) {
    // Automatic: one strip a core, up to eight, of at least four MCU rows each.
    constexpr int kAutoMostStrips = 8;
    constexpr int kAutoLeastRows = 4;
    const int most = maxStrips_ > 0 ? maxStrips_ : std::min(usableCores(), kAutoMostStrips);
    if (most < 2) return false;
    const auto layout = parseRestartLayout(data);
    if (!layout) return false;
    const std::vector<int> cuts = layout->cutRows();
    int strips = std::min(most, static_cast<int>(cuts.size()));
    if (maxStrips_ == 0) strips = std::min(strips, layout->mcuRows / kAutoLeastRows);
    if (strips < 2) return false;
    // Cut rows come evenly spaced; strip i starts at the i-th of `strips` equal parts of them.
    const int step = cuts.size() > 1 ? cuts[1] - cuts[0] : layout->mcuRows;
    const auto outRow = [&](int mcuRow) {
        if (mcuRow >= layout->mcuRows) return out.height();
        return mcuRow * layout->mcuHeight * scaleNum_ / scaleDenom_;
    };

    try {
        if (!pool_) pool_ = std::make_unique<WorkerPool>(most - 1);
        while (static_cast<int>(stripDecoders_.size()) < strips)
            stripDecoders_.push_back(std::make_unique<StripDecoder>());
        for (int i = 0; i < strips; ++i) {
            StripDecoder& d = *stripDecoders_[static_cast<std::size_t>(i)];
            const int first =
                cuts[cuts.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(strips)];
            const int end =
                i + 1 < strips
                    ? cuts[cuts.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(strips)]
                    : layout->mcuRows;
            // The smooth upsampling of a vertically subsampled component reads the chroma row above and
            // below: a strip then decodes the rows up to the next cut on each side too, and writes only
            // its own.
            const int margin = layout->verticalUpsampling ? step : 0;
            d.firstRow = std::max(first - margin, 0);
            d.endRow = std::min(end + margin, layout->mcuRows);
            d.skip = outRow(first) - outRow(d.firstRow);
            d.count = outRow(end) - outRow(first);
            d.out = out.row(outRow(first));
            d.ok = false;
        }
        lastStrips_ = strips;
        const int width = out.width();
        const std::size_t stride = out.stride();
        pool_->parallelFor(strips, pool_->threads(), [&](int i) {
            StripDecoder& d = *stripDecoders_[static_cast<std::size_t>(i)];
            try {
                stripJpeg(data, *layout, d.firstRow, d.endRow, d.bytes);
                d.scratch.resize(static_cast<std::size_t>(width) * 3);
                d.rows.resize(static_cast<std::size_t>(d.skip) + static_cast<std::size_t>(d.count));
                for (int r = 0; r < d.skip; ++r) d.rows[static_cast<std::size_t>(r)] = d.scratch.data();
                for (int r = 0; r < d.count; ++r)
                    d.rows[static_cast<std::size_t>(d.skip) + static_cast<std::size_t>(r)] =
                        d.out + stride * static_cast<std::size_t>(r);
                d.ok = decodeStrip(d, width, scaleNum_, scaleDenom_);
            } catch (const std::exception&) {
                d.ok = false;
            }
        });
    } catch (const std::exception&) {
        lastStrips_ = 1;
        return false;
    }
    for (int i = 0; i < strips; ++i) {
        if (!stripDecoders_[static_cast<std::size_t>(i)]->ok) {
            lastStrips_ = 1;
            return false;
        }
    }
    return true;
}

void FrameConverter::setWantedSize(int width, int height) {
    wantedWidth_ = std::max(width, 0);
    wantedHeight_ = std::max(height, 0);
}

std::optional<Picture> FrameConverter::decodeJpeg(std::span<const std::uint8_t> data) {
    lastStrips_ = 1;
    if (!jpeg_->handle) jpeg_->handle = tjInitDecompress();
    if (!jpeg_->handle) {
        error_ = "cannot start the JPEG decoder";
        return std::nullopt;
    }
    if (data.size() < 4) {
        error_ = "short JPEG frame";
        return std::nullopt;
    }
    // A frame cut short (a lost USB packet) still decodes, with a grey lower part: refuse it. Some
    // cameras pad a frame with zeros after its end marker.
    std::size_t end = data.size();
    while (end > 2 && data[end - 1] == 0) --end;
    if (data[end - 2] != 0xFF || data[end - 1] != 0xD9) {
        error_ = "JPEG frame without its end";
        return std::nullopt;
    }
    // libjpeg-turbo's API takes a non-const buffer but does not write to it.
    auto* bytes = const_cast<unsigned char*>(data.data());
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(jpeg_->handle, bytes, size, &width, &height, &subsamp, &colourspace) != 0) {
        error_ = tjGetErrorStr2(jpeg_->handle);
        jpeg_->reset();  // a failed header read leaves the decoder unusable for the next frame
        return std::nullopt;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<std::int64_t>(width) * height > kMaxPixels) {
        error_ = "impossible JPEG frame size";
        return std::nullopt;
    }
    // The smallest scale of 1/2, 1/4 or 1/8 that still covers the wanted size: the decoder skips the
    // work for the detail that the engine would throw away. (Its other eighths have no fast inverse
    // transform and cost about as much as the full size.)
    int scaledWidth = width, scaledHeight = height;
    scaleNum_ = scaleDenom_ = 1;
    if (wantedWidth_ > 0 && wantedHeight_ > 0) {
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const int denom = factors[i].denom;
            if (factors[i].num != 1 || (denom != 2 && denom != 4 && denom != 8)) continue;
            const int w = TJSCALED(width, factors[i]), h = TJSCALED(height, factors[i]);
            if (w >= wantedWidth_ && h >= wantedHeight_ && w <= scaledWidth && h <= scaledHeight) {
                scaledWidth = w;
                scaledHeight = h;
                scaleDenom_ = denom;
            }
        }
    }
    // A warning (such as stray bytes between markers, common in webcam streams) still gives a picture.
    Picture out(scaledWidth, scaledHeight);
    if (decodeJpegInStrips(data, out)) return out;
    if (tjDecompress2(jpeg_->handle, bytes, size, out.data(), scaledWidth, static_cast<int>(out.stride()),
                      scaledHeight, TJPF_BGR, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(jpeg_->handle) != TJERR_WARNING) {
        error_ = tjGetErrorStr2(jpeg_->handle);
        jpeg_->reset();
        return std::nullopt;
    }
    return out;
}

}  // namespace vorlind::camera
