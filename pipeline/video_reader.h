// VideoReader: decodes the video stream of a local file frame by frame into 24-bit pictures, as fast
// as asked (no pacing, no thread). Sound and other streams are never decoded. The base of
// VideoFileSource, the command line and the benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mosaic/error.h"
#include "mosaic/picture.h"

namespace vorlind {

class VideoReader {
  public:
    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;
    VideoReader(VideoReader&&) noexcept;
    VideoReader& operator=(VideoReader&&) noexcept;

    // Frames larger than this many pixels are refused before the decoder allocates them (8K UHD).
    static constexpr long long kMaxFramePixels = 7680LL * 4320LL;
    // A lower limit for the next open (a fuzzer keeps its inputs fast with it).
    void setMaxFramePixels(long long pixels) { maxPixels_ = pixels; }

    // Opens a regular local file and its best video stream. Throws FileError for a missing file or one
    // that is no regular file, VideoError for a file that is not a video or has no decodable video
    // stream; the reader is then closed.
    void open(const std::string& path);
    void close();
    bool isOpen() const;

    // Frame size as shown: pixels made square by the stream's sample aspect ratio (the width follows)
    // and turned upright by its display matrix, as the frames are read. 0 x 0 when not open.
    int width() const;
    int height() const;
    // Average frame rate of the stream (frames per second); 0 when unknown or when the stream is one
    // attached picture (cover art).
    double frameRate() const;
    // The video stream's FourCC as stored in the file (empty when it has none) and its codec's name.
    std::string codecTag() const;
    std::string codecName() const;
    // Duration in microseconds; 0 when unknown.
    std::int64_t durationUs() const;
    // Number of frames the file declares for the stream (its header or index); 0 when unknown.
    std::int64_t frameCount() const;

    // Decodes the next frame into `out` (resized to the frame's size), with its presentation time in
    // microseconds from the start of the stream. False at the end of the stream or when the rest of
    // the file cannot be read.
    bool read(Picture& out, std::int64_t& timestampUs);
    // The same, with the frame's duration in microseconds (0 when the file does not say).
    bool read(Picture& out, std::int64_t& timestampUs, std::int64_t& durationUs);
    // Back to the first frame (a file that cannot seek is opened afresh). False when that fails; the
    // reader is then closed.
    bool rewind();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    long long maxPixels_ = kMaxFramePixels;
};

}  // namespace vorlind
