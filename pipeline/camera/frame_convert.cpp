// Conversion of captured buffers to 24-bit BGR pictures.
#include "pipeline/camera/frame_convert.h"

#include <turbojpeg.h>

#include <algorithm>

#include "pipeline/camera/format_names.h"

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

FrameConverter::FrameConverter() : jpeg_(std::make_unique<JpegHandle>()) {}
// Defined here because JpegHandle is an incomplete type in the header, where unique_ptr could not
// delete it.
FrameConverter::~FrameConverter() = default;

std::optional<Picture> FrameConverter::convert(const RawFrame& frame) {
    error_.clear();
    // JPEG goes first because its size comes from its own header, so the size and row length the
    // device reported are not consulted.
    if (frame.pixelFormat == kMjpeg || frame.pixelFormat == kJpeg) return decodeJpeg(frame.data);

    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
        error_ = "impossible frame size";
        return std::nullopt;
    }
    const std::size_t w = static_cast<std::size_t>(frame.width);
    std::size_t bpl = 0;

    if (const auto l = layout422(frame.pixelFormat)) {
        // An odd width still takes a whole last group: 641 pixels are 321 groups, or 1284 bytes.
        if (!fits(frame, (w + 1) / 2 * 4, bpl)) {
            error_ = "short buffer";
            return std::nullopt;
        }
        Picture out(frame.width, frame.height);
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* src = frame.data.data() + bpl * static_cast<std::size_t>(y);
            std::uint8_t* dst = out.row(y);
            for (int x = 0; x < frame.width; x += 2, src += 4, dst += 6) {
                const Chroma chroma(src[l->u], src[l->v]);
                yuvToBgr(src[l->y0], chroma, dst);
                // With an odd width the last group holds one pixel of the picture; writing its
                // second would run past the row.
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
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* src = frame.data.data() + bpl * static_cast<std::size_t>(y);
            std::uint8_t* dst = out.row(y);
            if (!swap) {
                // Copies the pixels only, without the source row's padding.
                std::copy_n(src, w * 3, dst);
                continue;
            }
            for (std::size_t x = 0; x < w; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
        return out;
    }

    error_ = "unsupported pixel format";
    return std::nullopt;
}

// Reads the header first, so that the declared size can be checked before a picture of that size
// is allocated.
std::optional<Picture> FrameConverter::decodeJpeg(std::span<const std::uint8_t> data) {
    if (!jpeg_->handle) jpeg_->handle = tjInitDecompress();
    if (!jpeg_->handle) {
        error_ = "cannot start the JPEG decoder";
        return std::nullopt;
    }
    if (data.size() < 4) {
        error_ = "short JPEG frame";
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
    // Both limits count: 16384x4096 is exactly kMaxPixels and passes, 16384x4097 has allowed sides
    // but too many pixels.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<std::int64_t>(width) * height > kMaxPixels) {
        error_ = "impossible JPEG frame size";
        return std::nullopt;
    }
    // A warning (such as stray bytes between markers, common in webcam streams) still gives a picture.
    Picture out(width, height);
    // The flag makes the decoder give up on a progressive image with an excessive number of scans,
    // which could otherwise hold up the capture thread for long.
    if (tjDecompress2(jpeg_->handle, bytes, size, out.data(), width, static_cast<int>(out.stride()), height,
                      TJPF_BGR, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(jpeg_->handle) != TJERR_WARNING) {
        // The text is copied before reset(), because it belongs to the decoder being destroyed.
        error_ = tjGetErrorStr2(jpeg_->handle);
        jpeg_->reset();
        return std::nullopt;
    }
    return out;
}

}  // namespace vorlind::camera
