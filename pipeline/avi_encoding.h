// AviEncoding: one AVI file with one video stream, written through an FdIo: the encoder (or, for
// Motion JPEG, libjpeg-turbo's compressors), the colour conversion and libavformat's AVI muxer.
// Internal to the recorder.
//
// Threads: one thread at a time calls it, except compressJpeg, which `jpegWorkers` threads may call at
// once, each worker from one thread at a time. Ownership: it owns the FdIo it writes through, the
// encoder, the muxer and every frame buffer. Failure: each call throws RecordingError with what went
// wrong (a refused size or frame, a write error of the file); the file then holds what reached it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mosaic/error.h"
#include "mosaic/picture.h"
#include "pipeline/fd_io.h"
#include "pipeline/ffmpeg_util.h"
#include "pipeline/mjpeg_frames.h"

namespace vorlind {

class AviEncoding {
  public:
    // `codec` at `fps` frames per second, on `threads` encoder threads (0: the codec's own choice);
    // `name` is the file's name for FFmpeg's logs. `jpegWorkers`: Motion JPEG frames compressed at
    // once, by compressJpeg.
    AviEncoding(const AVCodec* codec, int fps, int threads, std::unique_ptr<ff::FdIo> io,
                const std::string& name, int jpegWorkers = 1);
    AviEncoding(const AviEncoding&) = delete;
    AviEncoding& operator=(const AviEncoding&) = delete;

    // Opens the encoder for w x h and writes the header. A codec that refuses an odd size records one
    // pixel less of it (the last column or row is cut).
    void start(int w, int h);
    // Encodes and writes a frame at its place in time (frames numbered from 0 at the recording's rate).
    // A picture of another size than start's is scaled to it.
    void add(const Picture& picture, std::int64_t index);
    // Drains the encoder, writes the index and closes the file.
    void finish();

    // One JPEG picture per frame, each a key frame, on the worker's own compressor. A picture of
    // another size is scaled first. The bytes stay valid until the worker's next call.
    std::span<const std::uint8_t> compressJpeg(const Picture& picture, int worker);
    // Writes a picture compressJpeg made, at its place in time.
    void putJpeg(std::span<const std::uint8_t> bytes, std::int64_t index);

    std::int64_t packets() const { return packets_; }
    // Whether each packet handed to the muxer (not the empty ones it adds for repeats) is a key frame.
    const std::vector<bool>& keyFrames() const { return keyFrames_; }
    // The stream as written (valid after start).
    const AVCodecParameters* parameters() const { return stream_->codecpar; }
    // Shown every packet before it is written (the codec trial decodes them).
    void onPacket(std::function<void(const AVPacket*)> f) { onPacket_ = std::move(f); }

  private:
    void startJpeg(int w, int h);
    void startEncoder(int w, int h);
    AVFrame* writableFrame();
    void encode(AVFrame* f);
    void write(AVPacket* pkt);
    std::string ioError(int rc) const;

    const AVCodec* codec_;
    int fps_, threads_, jpegWorkers_;
    std::unique_ptr<ff::FdIo> io_;  // before the output context, which writes through it
    ff::Output output_;
    ff::Encoder encoder_;
    AVStream* stream_ = nullptr;
    std::vector<ff::FramePtr> frames_;
    ff::Packet packet_{av_packet_alloc()};
    ff::Scale scale_;
    // Motion JPEG only, in place of encoder_: one compressor per worker, with its scaler for a
    // picture of another size.
    struct JpegWorker {
        std::unique_ptr<MjpegFrames> frames;
        ff::Scale scale;
        Picture scaled;
    };
    std::vector<JpegWorker> jpeg_;
    AVRational timeBase_{1, 1};  // of the packets before they are written
    int inWidth_ = 0, inHeight_ = 0;
    std::int64_t packets_ = 0;
    std::vector<bool> keyFrames_;
    std::function<void(const AVPacket*)> onPacket_;
};

}  // namespace vorlind
