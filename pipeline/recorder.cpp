// The codec list and the AVI recorder, on libavcodec's encoders and libavformat's AVI muxer.
#include "pipeline/recorder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "libraries/file_io.h"
#include "mosaic/rounding.h"
#include "pipeline/avi_salvage.h"
#include "pipeline/fd_io.h"
#include "pipeline/ffmpeg_util.h"
#include "pipeline/mjpeg_frames.h"
#include "pipeline/yuv_convert.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vorlind {

namespace {

// Encoders left out: hardware encoders (they take hardware frames; trying them without the device
// also leaks inside FFmpeg), and SVT-AV1, which blocks for ever when it is closed before it has
// encoded a frame.
bool unusable(const AVCodec* c) {
    if (c->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID))
        return true;
    if (c->pix_fmts)
        for (const AVPixelFormat* f = c->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
            if (d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return true;
        }
    return std::string_view(c->name) == "libsvtav1";
}

const AVOutputFormat* aviFormat() {
    return av_guess_format("avi", nullptr, nullptr);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string fourCC(unsigned tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((tag >> (8 * i)) & 0xFF);
    return s;
}

// The encoder's input format closest to 24-bit BGR among its software formats; NONE if it has none.
AVPixelFormat pickPixelFormat(const AVCodec* c) {
    if (!c->pix_fmts) return AV_PIX_FMT_BGR24;
    std::vector<AVPixelFormat> soft;
    for (const AVPixelFormat* f = c->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) soft.push_back(*f);
    }
    if (soft.empty()) return AV_PIX_FMT_NONE;
    soft.push_back(AV_PIX_FMT_NONE);
    return avcodec_find_best_pix_fmt_of_list(soft.data(), AV_PIX_FMT_BGR24, 0, nullptr);
}

bool offers(const AVCodec* c, AVPixelFormat format) {
    if (!c->pix_fmts) return false;
    for (const AVPixelFormat* f = c->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// Codecs whose players and hardware decoders expect 4:2:0 pictures (many refuse anything else).
bool playersExpect420(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_MSMPEG4V2:
        case AV_CODEC_ID_MSMPEG4V3:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_AV1:
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_H263P:
        case AV_CODEC_ID_FLV1:
        case AV_CODEC_ID_WMV1:
        case AV_CODEC_ID_WMV2:
            return true;
        default:
            return false;
    }
}

// A codec that only compresses without loss (FFV1, Huffyuv, PNG, ...): it keeps the picture's own
// colours, nearest to 24-bit BGR.
bool losslessByPurpose(const AVCodec* c) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(c->id);
    return d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

// The pixel format a recording with `c` is written in; NONE when the codec cannot be written in a
// format its players take.
AVPixelFormat recordingFormat(const AVCodec* c) {
    if (!losslessByPurpose(c)) {
        if (offers(c, AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
        if (playersExpect420(c->id)) return AV_PIX_FMT_NONE;
    }
    return pickPixelFormat(c);
}

// The encoders of the MPEG video family take one fixed quantiser for every frame.
bool takesFixedQuantiser(const AVCodec* c) {
    switch (c->id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_MSMPEG4V2:
        case AV_CODEC_ID_MSMPEG4V3:
        case AV_CODEC_ID_WMV1:
        case AV_CODEC_ID_WMV2:
        case AV_CODEC_ID_H261:
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_H263P:
        case AV_CODEC_ID_FLV1:
            return true;
        default:
            return false;
    }
}

// The private options of the encoders that take a rate factor or a speed rather than a quantiser.
struct EncoderOptions {
    std::string_view encoder;
    const char* options;  // key=value:key=value
};
constexpr EncoderOptions kEncoderOptions[] = {
    {"libx264", "crf=18:preset=veryfast"},
    {"libx265", "crf=22:preset=ultrafast"},
    {"libvpx-vp9", "crf=28:b=0:deadline=realtime:cpu-used=8:row-mt=1"},
    {"libvpx", "crf=8:b=40M:deadline=realtime:cpu-used=8"},
    {"libaom-av1", "crf=28:usage=realtime:cpu-used=8:row-mt=1"},
    {"librav1e", "qp=60:speed=10"},
};

// Quality that keeps the mosaic's tiles sharp. Without it FFmpeg aims at 200 kb/s and the tiles
// blur within a dozen frames. Speed settings are for live frames. Lossless codecs stay as they are.
void setQuality(AVCodecContext* ctx, const AVCodec* c, ff::Dict& options) {
    const std::string_view name = c->name;
    if (takesFixedQuantiser(c)) {
        // 2 is the finest step that the MPEG-4 family takes. (Motion JPEG does not come here: its
        // table is set where its frames are compressed.)
        const int q = 2;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * q;
        ctx->qmin = ctx->qmax = q;
    } else if (name == "libxvid") {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 2;
    } else if (name == "libtheora") {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 8;
    } else {
        for (const EncoderOptions& e : kEncoderOptions)
            if (name == e.encoder) av_dict_parse_string(&options.ptr, e.options, "=", ":", 0);
    }
}

// An opened encoder for w x h at fps frames per second in the recording's format and quality, or null
// with `error` set.
ff::Encoder openEncoder(const AVCodec* c, int w, int h, int fps, int threads, bool globalHeader,
                        std::string& error) {
    const AVPixelFormat fmt = recordingFormat(c);
    if (fmt == AV_PIX_FMT_NONE) {
        error = "it takes no picture format that players expect";
        return nullptr;
    }
    ff::Encoder ctx(avcodec_alloc_context3(c));
    if (!ctx) {
        error = "out of memory";
        return nullptr;
    }
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = fmt;
    bool fullRange = false;
    ff::plainYuv(fmt, fullRange);
    ctx->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = threads;  // 0: the codec's own threads, where it has them
    // Slices rather than frames in parallel where the codec can: frame threads hold frames back,
    // which a recording cut short by a kill would lose.
    if (c->capabilities & AV_CODEC_CAP_SLICE_THREADS) ctx->thread_type = FF_THREAD_SLICE;
    ff::Dict options;
    setQuality(ctx.get(), c, options);
    const int rc = avcodec_open2(ctx.get(), c, &options.ptr);
    if (rc < 0) {
        error = ff::errorText(rc);
        return nullptr;
    }
    return ctx;
}

// One AVI file with one video stream, written through `io`: the encoder, the colour conversion and the
// muxer. Used by one thread at a time.
class Encoding {
  public:
    // `jpegWorkers`: Motion JPEG frames compressed at once, by compressJpeg.
    Encoding(const AVCodec* codec, int fps, int threads, std::unique_ptr<ff::FdIo> io,
             const std::string& name, int jpegWorkers = 1)
        : codec_(codec), fps_(fps), threads_(threads), jpegWorkers_(jpegWorkers), io_(std::move(io)) {
        if (!io_->get()) throw RecordingError("out of memory");
        AVFormatContext* raw = nullptr;
        const int rc =
            avformat_alloc_output_context2(&raw, aviFormat(), nullptr, ff::localName(name).c_str());
        if (rc < 0 || !raw) throw RecordingError(ff::errorText(rc));
        output_.reset(raw);
        output_->pb = io_->get();
        output_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Every packet goes to the file at once, so that a recording cut short by a crash or a kill
        // keeps all but its last frames (the AVI index written at the end is then missing; readers
        // scan the data).
        output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }

    // Opens the encoder for w x h. A codec that refuses an odd size records one pixel less of it
    // (the last column or row is cut).
    void start(int w, int h) {
        inWidth_ = w;
        inHeight_ = h;
        stream_ = avformat_new_stream(output_.get(), nullptr);
        if (!stream_) throw RecordingError("cannot add the video stream");
        if (codec_->id == AV_CODEC_ID_MJPEG) {
            startJpeg(w, h);
        } else {
            startEncoder(w, h);
        }
        stream_->avg_frame_rate = AVRational{fps_, 1};
        int rc = avformat_write_header(output_.get(), nullptr);
        if (rc < 0) throw RecordingError("cannot write the AVI header: " + ioError(rc));
        if (!packet_) throw RecordingError("out of memory");
    }

  private:
    // Motion JPEG is compressed by libjpeg-turbo straight from the BGR picture, many times quicker
    // than the codec's own encoder; the stream is described here as that encoder would.
    void startJpeg(int w, int h) {
        jpeg_.resize(static_cast<std::size_t>(std::max(jpegWorkers_, 1)));
        for (JpegWorker& j : jpeg_) j.frames = std::make_unique<MjpegFrames>();
        AVCodecParameters* par = stream_->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_MJPEG;
        par->width = w;
        par->height = h;
        par->format = AV_PIX_FMT_YUVJ420P;
        par->color_range = AVCOL_RANGE_JPEG;
        par->chroma_location = AVCHROMA_LOC_CENTER;
        par->sample_aspect_ratio = AVRational{1, 1};
        par->bits_per_coded_sample = 24;
        stream_->time_base = AVRational{1, fps_};
        timeBase_ = stream_->time_base;
    }

    void startEncoder(int w, int h) {
        const bool globalHeader = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
        std::string why;
        // x264 refuses odd sizes in 4:2:0 and leaks a little memory each time it does: it goes straight
        // to the even size, which it would get after the refusal anyway.
        const bool oddRefused = std::string_view(codec_->name) == "libx264" && (w % 2 != 0 || h % 2 != 0);
        if (!oddRefused) encoder_ = openEncoder(codec_, w, h, fps_, threads_, globalHeader, why);
        if (!encoder_ && (w % 2 != 0 || h % 2 != 0) && w > 1 && h > 1) {
            std::string evenWhy;
            encoder_ = openEncoder(codec_, w & ~1, h & ~1, fps_, threads_, globalHeader, evenWhy);
            if (why.empty()) why = evenWhy;
        }
        if (!encoder_)
            throw RecordingError(
                "the codec \"" + std::string(codec_->long_name ? codec_->long_name : codec_->name) +
                "\" refuses a " + std::to_string(w) + " x " + std::to_string(h) + " picture: " + why);
        if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
            throw RecordingError("cannot add the video stream");
        stream_->time_base = encoder_->time_base;
        timeBase_ = encoder_->time_base;
    }

  public:
    // A frame the encoder no longer holds. Encoders of the MPEG family keep a reference to the frames
    // they were given; a few frames in turn spare a new buffer (and its page faults) for every frame.
    AVFrame* writableFrame() {
        for (const ff::FramePtr& f : frames_)
            if (av_frame_is_writable(f.get())) return f.get();
        if (frames_.size() < 4) {
            ff::FramePtr f(av_frame_alloc());
            if (!f) throw RecordingError("out of memory");
            f->format = encoder_->pix_fmt;
            f->width = encoder_->width;
            f->height = encoder_->height;
            f->color_range = encoder_->color_range;
            if (av_frame_get_buffer(f.get(), 0) < 0) throw RecordingError("out of memory");
            frames_.push_back(std::move(f));
            return frames_.back().get();
        }
        if (av_frame_make_writable(frames_.front().get()) < 0) throw RecordingError("out of memory");
        return frames_.front().get();
    }

    void add(const Picture& picture, std::int64_t index) {
        if (!jpeg_.empty()) {
            putJpeg(compressJpeg(picture, 0), index);
            return;
        }
        AVFrame* frame = writableFrame();
        const int w = encoder_->width, h = encoder_->height;
        bool fullRange = encoder_->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat format = ff::plainYuv(encoder_->pix_fmt, fullRange);
        // The frame of the recording's size, perhaps less its odd last column or row: a colour
        // conversion only. Another size is scaled.
        const bool same = picture.width() == inWidth_ && picture.height() == inHeight_;
        const int srcW = same ? w : picture.width(), srcH = same ? h : picture.height();
        // swscale's direct BGR to 4:2:0 path gives limited-range levels whatever the range asked for.
        if (same && fullRange && format == AV_PIX_FMT_YUV420P) {
            bgrToYuv420Full(picture, w, h, frame->data, frame->linesize);
        } else if (same && fullRange && format == AV_PIX_FMT_YUV444P) {
            bgrToYuv444Full(picture, frame->data, frame->linesize);
        } else {
            scale_.reset(sws_getCachedContext(scale_.release(), srcW, srcH, AV_PIX_FMT_BGR24, w, h, format,
                                              same ? SWS_POINT : SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!scale_) throw RecordingError("cannot convert the picture for the codec");
            sws_setColorspaceDetails(scale_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(SWS_CS_DEFAULT), fullRange ? 1 : 0, 0, 1 << 16,
                                     1 << 16);
            const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
            sws_scale(scale_.get(), src, srcStride, 0, srcH, frame->data, frame->linesize);
        }
        frame->pts = index;
        encode(frame);
    }

    // Drains the encoder, writes the index and closes the file.
    void finish() {
        if (encoder_) encode(nullptr);
        int rc = av_write_trailer(output_.get());
        if (rc < 0) throw RecordingError("cannot finish the recording: " + ioError(rc));
        rc = io_->close();
        if (rc < 0) throw RecordingError("cannot finish the recording: " + ff::errorText(rc));
    }

    std::int64_t packets() const { return packets_; }
    // Whether each packet handed to the muxer (not the empty ones it adds for repeats) is a key frame.
    const std::vector<bool>& keyFrames() const { return keyFrames_; }
    // The stream as written (valid after start).
    const AVCodecParameters* parameters() const { return stream_->codecpar; }
    // Shown every packet before it is written (the trial decodes them).
    void onPacket(std::function<void(const AVPacket*)> f) { onPacket_ = std::move(f); }

  private:
    // A write error of the file says more than the muxer's code for it.
    std::string ioError(int rc) const { return ff::errorText(io_->error() != 0 ? io_->error() : rc); }

    // Sends a frame (or the end, for null) and writes every packet the encoder gives back.
    void encode(AVFrame* f) {
        int rc = avcodec_send_frame(encoder_.get(), f);
        if (rc < 0 && !(f == nullptr && rc == AVERROR_EOF))
            throw RecordingError("the codec refused a frame: " + ff::errorText(rc));
        for (;;) {
            rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) throw RecordingError("the codec failed: " + ff::errorText(rc));
            write(packet_.get());
        }
    }

  public:
    // One JPEG picture per frame, each a key frame, on the worker's own compressor: workers may run
    // at once, each from one thread at a time. A picture of another size is scaled first. The bytes
    // stay valid until the worker's next call.
    std::span<const std::uint8_t> compressJpeg(const Picture& picture, int worker) {
        JpegWorker& j = jpeg_.at(static_cast<std::size_t>(worker));
        const Picture* source = &picture;
        if (picture.width() != inWidth_ || picture.height() != inHeight_) {
            if (j.scaled.width() != inWidth_ || j.scaled.height() != inHeight_)
                j.scaled = Picture(inWidth_, inHeight_);
            j.scale.reset(sws_getCachedContext(j.scale.release(), picture.width(), picture.height(),
                                               AV_PIX_FMT_BGR24, inWidth_, inHeight_, AV_PIX_FMT_BGR24,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!j.scale) throw RecordingError("cannot scale the picture for the codec");
            const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
            std::uint8_t* dst[4] = {j.scaled.data(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {static_cast<int>(j.scaled.stride()), 0, 0, 0};
            sws_scale(j.scale.get(), src, srcStride, 0, picture.height(), dst, dstStride);
            source = &j.scaled;
        }
        return j.frames->encode(*source);
    }

    // Writes a picture compressJpeg made.
    void putJpeg(std::span<const std::uint8_t> bytes, std::int64_t index) {
        // The muxer copies what it keeps; the packet only points at the compressor's buffer.
        AVPacket* pkt = packet_.get();
        av_packet_unref(pkt);
        pkt->data = const_cast<std::uint8_t*>(bytes.data());
        pkt->size = static_cast<int>(bytes.size());
        pkt->pts = pkt->dts = index;
        pkt->duration = 1;
        pkt->flags = AV_PKT_FLAG_KEY;
        write(pkt);
    }

  private:
    // Writes one packet stamped in the encoder's time base.
    void write(AVPacket* pkt) {
        if (onPacket_) onPacket_(pkt);
        if (pkt->size > 0) keyFrames_.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_rescale_ts(pkt, timeBase_, stream_->time_base);
        pkt->stream_index = stream_->index;
        const int rc = av_interleaved_write_frame(output_.get(), pkt);
        if (rc < 0) throw RecordingError("cannot write the recording: " + ioError(rc));
        ++packets_;
    }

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

// A decoder for what an encoder writes, counting the frames it gets back.
class TrialDecoder {
  public:
    explicit TrialDecoder(const AVCodecParameters* stream) {
        const AVCodec* d = avcodec_find_decoder(stream->codec_id);
        ff::Codec ctx(d ? avcodec_alloc_context3(d) : nullptr);
        if (!ctx || avcodec_parameters_to_context(ctx.get(), stream) < 0) return;
        ctx->thread_count = 1;
        if (avcodec_open2(ctx.get(), d, nullptr) < 0) return;
        ctx_ = std::move(ctx);
    }
    bool ready() const { return ctx_ != nullptr && frame_ != nullptr; }
    void send(const AVPacket* p) {
        if (avcodec_send_packet(ctx_.get(), p) >= 0) drain();
    }
    // Frames decoded, the end of the stream included.
    int finish() {
        send(nullptr);
        return frames_;
    }

  private:
    void drain() {
        while (avcodec_receive_frame(ctx_.get(), frame_.get()) >= 0) {
            ++frames_;
            av_frame_unref(frame_.get());
        }
    }
    ff::Codec ctx_;
    ff::FramePtr frame_{av_frame_alloc()};
    int frames_ = 0;
};

// ---- The codec trial ----

// A picture with the detail of a mosaic: blocks of flat colour with a fine gradient, different in
// every frame.
Picture trialPicture(int w, int h, int frame) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < w; ++x) {
            const unsigned block =
                static_cast<unsigned>((x / 24) * 131 + (y / 24) * 71 + frame * 17) * 2654435761u;
            row[3 * x] = static_cast<std::uint8_t>((block >> 8) + static_cast<unsigned>(x % 24) * 3);
            row[3 * x + 1] = static_cast<std::uint8_t>((block >> 16) + static_cast<unsigned>(y % 24) * 3);
            row[3 * x + 2] = static_cast<std::uint8_t>(block >> 24);
        }
    }
    return p;
}

// The recordings tried: the smallest output (12 tiles of 12 pixels at 16:9; odd height), the default
// 16:9 output, an odd width and height, and the largest common output (60 tiles of 24 pixels at 4:3),
// at 25 frames a second; and the default output at a rate no standard knows, since the window
// records at the measured camera rate.
struct TrialRecording {
    int w, h, fps;
};
constexpr TrialRecording kTrials[] = {
    {144, 81, 25}, {864, 486, 25}, {863, 521, 25}, {1440, 1080, 25}, {864, 486, 14}};
constexpr int kTrialFrames = 3;
// An encoder that needs more processor time than this per frame, on one thread, cannot keep up with a
// live picture at the largest size (10 frames a second there, more than 30 at the default size).
constexpr double kMaxFrameSeconds = 0.1;
// Processor time rather than wall time: a busy machine must not make a codec look slow. A trial that
// waits for something else than the processor counts as slow after this much wall time.
constexpr double kMaxTrialWallSeconds = 5.0;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct TrialResult {
    std::string refusal;  // why it cannot record; empty when it can
    bool slow = false;    // too slow for a live picture (it is listed all the same)
};

// Whether `c` records every trial: it opens, takes every frame and writes what FFmpeg's decoder reads
// back. Only that decides; its speed is only noted. The encoder runs on this thread alone, so that its
// time is this thread's; once it is found slow, one frame a trial is enough.
TrialResult trialRecording(const AVCodec* c) {
    TrialResult result;
    const auto wallStart = std::chrono::steady_clock::now();
    const auto wall = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    };
    for (const TrialRecording& trial : kTrials) {
        const std::string at = " at " + std::to_string(trial.w) + " x " + std::to_string(trial.h) +
                               (trial.fps != 25 ? ", " + std::to_string(trial.fps) + " fps" : "");
        // The budget shrinks with the picture, so that a codec too slow for the largest size is
        // caught cheaply on a smaller one; a little is left for each frame's fixed cost.
        const double budget =
            kTrialFrames *
            (kMaxFrameSeconds * (static_cast<double>(trial.w) * trial.h) / (1440.0 * 1080.0) + 0.005);
        const int frameCount = result.slow ? 1 : kTrialFrames;
        try {
            Encoding enc(c, trial.fps, 1, std::make_unique<ff::FdIo>(-1, true), "trial.avi");
            enc.start(trial.w, trial.h);
            // What it writes must also read back: every frame decoded by FFmpeg's own decoder.
            TrialDecoder decoder(enc.parameters());
            if (!decoder.ready()) return {"no decoder for what it writes" + at};
            double decoding = 0;  // not the encoder's time
            enc.onPacket([&](const AVPacket* p) {
                const double t = threadCpuSeconds();
                decoder.send(p);
                decoding += threadCpuSeconds() - t;
            });
            std::vector<Picture> frames;
            frames.reserve(frameCount);
            for (int i = 0; i < frameCount; ++i) frames.push_back(trialPicture(trial.w, trial.h, i));
            const double t0 = threadCpuSeconds();
            for (int i = 0; i < frameCount; ++i) enc.add(frames[static_cast<std::size_t>(i)], i);
            enc.finish();
            if (threadCpuSeconds() - t0 - decoding > budget || wall() > kMaxTrialWallSeconds)
                result.slow = true;
            const int decoded = decoder.finish();
            if (enc.packets() != frameCount)
                return {"wrote " + std::to_string(enc.packets()) + " packets for " +
                        std::to_string(frameCount) + " frames" + at};
            if (decoded != frameCount)
                return {std::to_string(decoded) + " of " + std::to_string(frameCount) + " frames read back" +
                        at};
        } catch (const std::exception& e) {
            return {e.what() + at};
        }
    }
    return result;
}

// The AVI-writable encoders worth a trial, with their FourCC.
std::vector<std::pair<const AVCodec*, std::string>> candidateEncoders() {
    std::vector<std::pair<const AVCodec*, std::string>> list;
    const AVOutputFormat* avi = aviFormat();
    if (!avi) return list;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) continue;
        if (unusable(c)) continue;
        if (avformat_query_codec(avi, c->id, FF_COMPLIANCE_NORMAL) != 1) continue;
        const unsigned tag = av_codec_get_tag(avi->codec_tag, c->id);
        if (tag == 0) continue;
        list.emplace_back(c, fourCC(tag));
    }
    return list;
}

// The trial's verdicts are kept per FFmpeg build: the first line names the build, then one line per
// encoder, "<name>\t<1 when slow, else 0>\t<why it cannot record, empty when it can>".
std::string trialCachePath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    if (cache && *cache == '/')
        folder = cache;
    else if (home && *home == '/')
        folder = std::string(home) + "/.cache";
    else
        return {};
    return folder + "/vorlind/codec-trial";
}

std::string trialCacheKey() {
    std::ostringstream key;
    key << "vorlind codec trial 3 " << avcodec_version() << ' ' << avformat_version() << ' '
        << swscale_version() << ' ' << std::hash<std::string>{}(avcodec_configuration());
    return key.str();
}

std::map<std::string, TrialResult> readTrialCache(const std::string& path) {
    std::map<std::string, TrialResult> verdicts;
    std::ifstream in(path);
    std::string line;
    if (path.empty() || !std::getline(in, line) || line != trialCacheKey()) return verdicts;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 2 >= line.size() || line[tab + 2] != '\t') continue;
        verdicts[line.substr(0, tab)] = {line.substr(tab + 3), line[tab + 1] == '1'};
    }
    return verdicts;
}

void writeTrialCache(const std::string& path, const std::map<std::string, TrialResult>& verdicts) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".new-" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << trialCacheKey() << '\n';
        for (const auto& [name, v] : verdicts)
            out << name << '\t' << (v.slow ? 1 : 0) << '\t' << v.refusal << '\n';
        if (!out) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
}

// The list's order: by name (case-insensitive), then by encoder.
bool listedBefore(const CodecInfo& a, const CodecInfo& b) {
    const std::string la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.encoder < b.encoder;
}

// Verdicts on `encoders`, from the cache or tried now; new verdicts are added to the cache.
std::vector<CodecVerdict> judge(const std::vector<std::pair<const AVCodec*, std::string>>& encoders) {
    // One judge at a time: the window tries the whole list on a thread while a recording may ask for
    // its own encoder, and both read and write the one cache file.
    static std::mutex judging;
    std::lock_guard lock(judging);
    const std::string cachePath = trialCachePath();
    std::map<std::string, TrialResult> verdicts = readTrialCache(cachePath);
    bool tried = false;
    std::vector<CodecVerdict> list;
    // Trials of encoders that refuse a size would fill the log with their refusals.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    for (const auto& [c, code] : encoders) {
        auto known = verdicts.find(c->name);
        if (known == verdicts.end()) {
            known = verdicts.emplace(c->name, trialRecording(c)).first;
            tried = true;
        }
        list.push_back({{code, c->long_name ? c->long_name : c->name, c->name},
                        known->second.refusal,
                        known->second.slow});
    }
    av_log_set_level(level);
    if (tried) writeTrialCache(cachePath, verdicts);
    // Sorted by the plain names, so that a codec found slow on one run keeps its place on the next.
    std::sort(list.begin(), list.end(),
              [](const CodecVerdict& a, const CodecVerdict& b) { return listedBefore(a.codec, b.codec); });
    for (CodecVerdict& v : list)
        if (v.slow && v.refusal.empty()) v.codec.name += " (slow)";
    return list;
}

std::vector<CodecVerdict> judgeCodecs() {
    return judge(candidateEncoders());
}

// "<stem>.unfinished-XXXXXX.avi" beside `target`, created new (never through an existing name or a
// link) with the usual mode of a new file. Returns the descriptor, or -1 with errno set.
int createUnfinishedFile(const std::filesystem::path& target, std::string& path) {
    std::string pattern =
        (target.parent_path() / (target.stem().string() + ".unfinished-XXXXXX.avi")).string();
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) return -1;
    ::fchmod(fd, 0666 & ~currentUmask());
    path = pattern;
    return fd;
}

// The AVI file of a recording: written under its unfinished name, renamed into place when finished or
// salvaged, removed when abandoned without a frame.
class AviFile final : public FrameSink {
  public:
    AviFile(std::string finalPath, std::string tempPath, int fd, const AVCodec* codec, int fps, int encoders)
        : finalPath_(std::move(finalPath)),
          tempPath_(std::move(tempPath)),
          salvageFd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
          jpeg_(codec->id == AV_CODEC_ID_MJPEG),
          encoding_(codec, fps, 0, std::make_unique<ff::FdIo>(fd, true), tempPath_, std::max(encoders, 1)) {}
    ~AviFile() override {
        if (!finished_) ::unlink(tempPath_.c_str());
        if (salvageFd_ >= 0) ::close(salvageFd_);
    }
    void start(int width, int height) override { encoding_.start(width, height); }
    void add(const Picture& frame, std::int64_t index) override { encoding_.add(frame, index); }
    bool compressesFramesAlone() const override { return jpeg_; }
    std::span<const std::uint8_t> compress(const Picture& frame, int worker) override {
        return encoding_.compressJpeg(frame, worker);
    }
    void put(std::span<const std::uint8_t> bytes, std::int64_t index) override {
        encoding_.putJpeg(bytes, index);
    }
    void finish() override {
        encoding_.finish();
        if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
            throw RecordingError("cannot write " + finalPath_ + ": " + std::strerror(errno));
        finished_ = true;
    }
    std::int64_t salvage(std::string& where) override {
        if (salvageFd_ < 0) return 0;
        const SalvagedAvi kept = salvageAvi(salvageFd_, encoding_.keyFrames());
        // -1: past its first gigabyte, the file is kept as the muxer left it.
        const std::int64_t frames = kept.frames >= 0 ? kept.frames : encoding_.packets();
        if (frames <= 0) return 0;
        finished_ = true;
        where = std::rename(tempPath_.c_str(), finalPath_.c_str()) == 0 ? finalPath_ : tempPath_;
        return frames;
    }

  private:
    std::string finalPath_, tempPath_;
    int salvageFd_;  // the file as the encoding writes it, for salvage after a failure
    bool jpeg_;      // Motion JPEG: each frame compressed on its own
    Encoding encoding_;
    bool finished_ = false;
};

}  // namespace

const std::vector<CodecVerdict>& codecVerdicts() {
    static const std::vector<CodecVerdict> verdicts = judgeCodecs();
    return verdicts;
}

const std::vector<CodecInfo>& availableCodecs() {
    static const std::vector<CodecInfo> codecs = [] {
        std::vector<CodecInfo> list;
        for (const CodecVerdict& v : codecVerdicts())
            if (v.refusal.empty()) list.push_back(v.codec);
        return list;
    }();
    return codecs;
}

// A FourCC as typed: in lower case and without the blanks that pad a short one ("tga ").
std::string plainFourCC(const std::string& code) {
    std::string s = lower(code);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool sameCodec(const std::string& fourCC, const std::string& encoder, const std::string& codeOrEncoder) {
    const std::string key = plainFourCC(codeOrEncoder);
    return (!key.empty() && plainFourCC(fourCC) == key) || lower(encoder) == lower(codeOrEncoder);
}

int findCodec(const std::string& codeOrEncoder) {
    const auto& list = availableCodecs();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (sameCodec(list[i].code, list[i].encoder, codeOrEncoder)) return static_cast<int>(i);
    return -1;
}

std::optional<CodecInfo> usableCodec(const std::string& codeOrEncoder, std::string& refusal) {
    refusal.clear();
    std::vector<std::pair<const AVCodec*, std::string>> matching;
    for (const auto& candidate : candidateEncoders())
        if (sameCodec(candidate.second, candidate.first->name, codeOrEncoder)) matching.push_back(candidate);
    for (const CodecVerdict& v : judge(matching)) {
        if (v.refusal.empty()) return v.codec;
        if (refusal.empty()) refusal = v.refusal;
    }
    return std::nullopt;
}

std::string aviFileName(const std::string& path) {
    std::filesystem::path p(path);
    p.replace_extension(".avi");
    return p.string();
}

int recordingRate(double frameRate) {
    if (!(frameRate >= 1.0)) return 1;  // no rate measured yet (or not a number)
    if (frameRate > 1000.0) return 1000;
    return static_cast<int>(roundHalfEven(frameRate));
}

std::string recordingStatusText(int secondOfMinute, std::int64_t dropped) {
    if (secondOfMinute % 2 == 0) return "";
    if (dropped <= 0) return " Recording";
    return " Recording (" + std::to_string(dropped) + (dropped == 1 ? " frame" : " frames") + " dropped)";
}

// ---- The recording and its encoder thread ----

struct VideoRecorder::Impl {
    std::unique_ptr<FrameSink> sink;
    Backlog backlog = Backlog::Wait;
    bool started = false;  // the sink knows the frame size
    int width = 0, height = 0;

    mutable std::mutex m;
    std::condition_variable changed;
    std::deque<std::pair<Picture, std::int64_t>> queue;
    std::vector<Picture> spare;  // pictures of frames done, reused for the next copies
    bool ending = false;
    bool done = false;
    std::string error;  // the encoder thread's failure; the recording is then abandoned
    std::int64_t next = 0, taken = 0, dropped = 0;
    int encoders = 1;                      // threads that take frames from the queue
    std::int64_t popped = 0, written = 0;  // frames taken from the queue, and of those written
    std::pair<Picture, std::int64_t> last{Picture(), -1};  // the frame written last
    std::function<void(const RecordingOutcome&)> onDone;
    RecordingOutcome outcome;
    std::thread worker;

    ~Impl() {
        end();
        if (worker.joinable()) worker.join();
    }

    void end() {
        std::lock_guard lock(m);
        ending = true;
        changed.notify_all();
    }

    // Takes frames from the queue in turn until the recording ends: each is compressed here (when
    // `alone`, at the same time as the other threads' frames) and written when all frames taken
    // before it are, so that the file has them in order whatever thread finishes first.
    void encode(int worker, bool alone) {
        for (;;) {
            std::pair<Picture, std::int64_t> job;
            std::int64_t turn = 0;
            {
                std::unique_lock lock(m);
                changed.wait(lock, [&] { return !queue.empty() || ending; });
                if (queue.empty()) break;
                job = std::move(queue.front());
                queue.pop_front();
                turn = popped++;
                changed.notify_all();  // room for a waiting caller
            }
            std::span<const std::uint8_t> bytes;
            std::string failure;
            if (alone) {
                try {
                    bytes = sink->compress(job.first, worker);
                } catch (const std::exception& e) {
                    failure = e.what();  // said at its turn: the frames before it are still written
                }
            }
            {
                std::unique_lock lock(m);
                changed.wait(lock, [&] { return written == turn || !error.empty(); });
                if (!error.empty()) continue;  // an earlier frame failed: the queue is cleared
            }
            // This thread's turn: the others wait for theirs, so the sink writes on one thread at a time.
            if (failure.empty()) {
                try {
                    if (alone)
                        sink->put(bytes, job.second);
                    else
                        sink->add(job.first, job.second);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
            std::lock_guard lock(m);
            if (!failure.empty()) {
                error = failure;
                queue.clear();
                ending = true;
            } else {
                std::swap(last, job);
            }
            ++written;
            // Every picture of the recording is queued, in the encoders' hands (their jobs and the last)
            // or spare: with room for all of them, none is freed and made anew while frames come.
            const auto room =
                static_cast<std::size_t>(kQueuedFrames) + static_cast<std::size_t>(encoders) + 1;
            if (spare.size() < room && !job.first.empty()) spare.push_back(std::move(job.first));
            changed.notify_all();
        }
    }

    // The first encoder thread: starts the others (when the sink compresses frames on their own),
    // takes its share of the frames and, when all are written, finishes the file.
    void run() {
        const bool alone = sink->compressesFramesAlone();
        std::vector<std::thread> others;
        for (int i = 1; alone && i < encoders; ++i) others.emplace_back([this, i] { encode(i, true); });
        encode(0, alone);
        for (std::thread& t : others) t.join();
        RecordingOutcome r;
        std::int64_t end = 0;
        {
            std::lock_guard lock(m);
            r.frames = taken;
            r.dropped = dropped;
            r.error = error;
            end = next;
        }
        // Frames dropped at the end keep their time too: the last frame shows until then (a gap inside
        // the file is kept by the muxer, which marks the missing frames as repeats).
        if (r.error.empty() && last.second >= 0 && end - 1 > last.second) {
            try {
                sink->add(last.first, end - 1);
            } catch (const std::exception& e) {
                r.error = e.what();
            }
        }
        if (r.error.empty() && r.frames > 0) {
            try {
                sink->finish();
            } catch (const std::exception& e) {
                r.error = e.what();
            }
        }
        if (!r.error.empty()) {
            // What was recorded stays, as far as the file holds it.
            std::string where;
            std::int64_t kept = 0;
            if (r.frames > 0) {
                try {
                    kept = sink->salvage(where);
                } catch (const std::exception&) {
                    kept = 0;
                }
            }
            r.frames = kept;
            if (kept > 0)
                r.error += "; " + where + " keeps the first " + std::to_string(kept) +
                           (kept == 1 ? " frame" : " frames");
        }
        sink.reset();  // a file without frames goes
        std::function<void(const RecordingOutcome&)> report;
        {
            std::lock_guard lock(m);
            outcome = r;
            done = true;
            report = std::move(onDone);
        }
        if (report) report(r);
    }
};

VideoRecorder::VideoRecorder() = default;

VideoRecorder::~VideoRecorder() {
    try {
        close();
    } catch (const std::exception&) {
        // Nothing can be reported from here; the unfinished file is removed.
    }
    finishing_.clear();  // waits for each
}

void VideoRecorder::open(const std::string& path, const CodecInfo& codec, int framesPerSecond,
                         Backlog backlog, int encoders) {
    impl_.reset();
    path_ = path;
    const auto fail = [&](const std::string& why) {
        throw RecordingError("unable to create AVI file " + path + ": " + why);
    };
    std::string refusal;
    const std::optional<CodecInfo> usable = usableCodec(codec.encoder, refusal);
    const bool known = usable && usable->encoder == codec.encoder;
    const AVCodec* c = known ? avcodec_find_encoder_by_name(codec.encoder.c_str()) : nullptr;
    if (!c) fail("the codec \"" + codec.name + "\" is not available");
    const std::filesystem::path target(path);
    if (target.filename().empty()) fail("no file name");
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) fail("a folder of that name exists");
    std::string tempPath;
    const int fd = createUnfinishedFile(target, tempPath);
    if (fd < 0) fail(std::strerror(errno));
    std::unique_ptr<FrameSink> sink;
    try {
        sink = std::make_unique<AviFile>(path, tempPath, fd, c, std::clamp(framesPerSecond, 1, 1000),
                                         std::max(encoders, 1));
    } catch (const std::exception& e) {
        ::unlink(tempPath.c_str());
        fail(e.what());
    }
    record(std::move(sink), backlog, encoders);
}

void VideoRecorder::record(std::unique_ptr<FrameSink> sink, Backlog backlog, int encoders) {
    impl_.reset();
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->backlog = backlog;
    impl->encoders = std::max(encoders, 1);
    impl->worker = std::thread([p = impl.get()] { p->run(); });
    impl_ = std::move(impl);
}

void VideoRecorder::addFrame(const Picture& frame) {
    add(frame, nullptr);
}

void VideoRecorder::addFrame(Picture&& frame) {
    add(frame, &frame);
}

void VideoRecorder::add(const Picture& frame, Picture* take) {
    if (!impl_ || frame.empty()) return;
    Impl& r = *impl_;
    try {
        if (!r.started) {
            // Here, not on the encoder thread: a codec that refuses the stream is told at once.
            r.sink->start(frame.width(), frame.height());
            r.started = true;
        }
        std::unique_lock lock(r.m);
        // The encoder thread failed: it ends the file with what it holds, and close says what that is.
        const auto failed = [&] {
            lock.unlock();
            close();
        };
        if (!r.error.empty()) return failed();
        const std::int64_t index = r.next++;
        if (r.queue.size() >= kQueuedFrames) {
            if (r.backlog == Backlog::Drop) {
                ++r.dropped;
                return;
            }
            r.changed.wait(lock, [&] { return r.queue.size() < kQueuedFrames || !r.error.empty(); });
            if (!r.error.empty()) return failed();
        }
        Picture copy;
        if (!r.spare.empty()) {
            copy = std::move(r.spare.back());
            r.spare.pop_back();
        }
        if (take) {
            std::swap(copy, *take);
        } else {
            lock.unlock();
            copy = frame;  // reuses the spare's pixels when the size is the same
            lock.lock();
        }
        r.queue.emplace_back(std::move(copy), index);
        ++r.taken;
        r.changed.notify_all();
    } catch (...) {
        impl_.reset();
        throw;
    }
}

std::int64_t VideoRecorder::close() {
    if (!impl_) return 0;
    std::unique_ptr<Impl> impl = std::move(impl_);
    impl->end();
    impl->worker.join();
    if (!impl->outcome.error.empty()) throw RecordingError(impl->outcome.error);
    return impl->outcome.frames;
}

void VideoRecorder::finishInBackground(std::function<void(const RecordingOutcome&)> done) {
    // Recordings finished before are let go.
    std::erase_if(finishing_, [](const std::unique_ptr<Impl>& f) {
        std::lock_guard lock(f->m);
        return f->done;
    });
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->m);
        impl_->onDone = std::move(done);
    }
    impl_->end();
    finishing_.push_back(std::move(impl_));
}

bool VideoRecorder::isOpen() const {
    return impl_ != nullptr;
}

std::int64_t VideoRecorder::framesWritten() const {
    if (!impl_) return 0;
    std::lock_guard lock(impl_->m);
    return impl_->taken;
}

std::int64_t VideoRecorder::framesDropped() const {
    if (!impl_) return 0;
    std::lock_guard lock(impl_->m);
    return impl_->dropped;
}

}  // namespace vorlind
