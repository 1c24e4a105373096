// FrameConverter: turns one captured buffer into the engine's 24-bit BGR Picture.
//
// Packed YUV 4:2:2 (YUYV, UYVY, YVYU; BT.601 studio range, as webcams send it), 24-bit RGB in either
// byte order, and motion JPEG (decoded by libjpeg-turbo, also frames without their own Huffman
// tables). A JPEG frame with restart markers at the starts of MCU rows is cut there into strips that
// decode in parallel, each straight into its rows of the picture, with the same result as the whole
// frame's decode. Everything else is left to libv4l2, which the capture code asks for BGR24 instead.
// The buffer is outside input: a short or damaged buffer gives no picture, never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {
class WorkerPool;
}

namespace vorlind::camera {

// One captured buffer as the device described it.
struct RawFrame {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    std::size_t bytesPerLine = 0;  // 0: packed rows (the format's own minimum)
    std::span<const std::uint8_t> data;
};

// True for the pixel formats that FrameConverter decodes itself.
bool convertsNatively(std::uint32_t pixelFormat);

class FrameConverter {
  public:
    // Largest picture a JPEG frame may declare (either side, and width x height).
    static constexpr int kMaxSide = 16384;
    static constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;

    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The picture of one buffer; nothing (with lastError() set) when the buffer is short, damaged,
    // of an unknown format or of an impossible size. A JPEG frame takes its own size, or a fraction
    // of it (see setWantedSize).
    std::optional<Picture> convert(const RawFrame& frame);
    // The smallest picture the caller needs (0 x 0: full size). JPEG frames are decoded at the
    // smallest of the scales 1/2, 1/4 and 1/8 that still gives at least this size, or whole; other
    // formats come at full size.
    void setWantedSize(int width, int height);
    // The most strips a JPEG frame is cut into: 0 (the default) as many as the cores this process may
    // use, 1 always decodes it whole. Set before the first frame.
    void setJpegStrips(int strips);
    // The strips the last JPEG frame was decoded in; 1 for a whole decode (or none).
    int lastJpegStrips() const { return lastStrips_; }
    const std::string& lastError() const { return error_; }

  private:
    std::optional<Picture> decodeJpeg(std::span<const std::uint8_t> data);
    bool decodeJpegInStrips(std::span<const std::uint8_t> data, Picture& out);
    void convertPacked422(const RawFrame& frame, std::size_t bytesPerLine, Picture& out);

    struct JpegHandle;
    std::unique_ptr<JpegHandle> jpeg_;
    struct StripDecoder;
    std::vector<std::unique_ptr<StripDecoder>> stripDecoders_;
    std::unique_ptr<WorkerPool> pool_;  // the strips' threads, made on the first cut frame
    int maxStrips_ = 0;
    int lastStrips_ = 0;
    int scaleNum_ = 1, scaleDenom_ = 1;  // of the JPEG frame being decoded
    std::string error_;
    std::vector<std::uint8_t> strip_;  // 32-bit rows between the two steps of a YUV conversion
    int wantedWidth_ = 0;
    int wantedHeight_ = 0;
};

}  // namespace vorlind::camera
