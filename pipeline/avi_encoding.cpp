// AviEncoding: frames through FFmpeg's encoder (or libjpeg-turbo for Motion JPEG) into the AVI muxer.
#include "pipeline/avi_encoding.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "pipeline/codec_policy.h"
#include "pipeline/yuv_convert.h"

namespace vorlind {

AviEncoding::AviEncoding(const AVCodec* codec, int fps, int threads, std::unique_ptr<ff::FdIo> io,
                         const std::string& name, int jpegWorkers)
    : codec_(codec), fps_(fps), threads_(threads), jpegWorkers_(jpegWorkers), io_(std::move(io)) {
    if (!io_->get()) throw RecordingError("out of memory");
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, aviFormat(), nullptr, ff::localName(name).c_str());
    if (rc < 0 || !raw) throw RecordingError(ff::errorText(rc));
    output_.reset(raw);
    output_->pb = io_->get();
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Every packet goes to the file at once, so that a recording cut short by a crash or a kill
    // keeps all but its last frames (the AVI index written at the end is then missing; readers
    // scan the data).
    output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
}

void AviEncoding::start(int w, int h) {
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

// Motion JPEG is compressed by libjpeg-turbo straight from the BGR picture, many times quicker than
// the codec's own encoder; the stream is described here as that encoder would.
void AviEncoding::startJpeg(int w, int h) {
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

void AviEncoding::startEncoder(int w, int h) {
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

// A frame the encoder no longer holds. Encoders of the MPEG family keep a reference to the frames
// they were given; a few frames in turn spare a new buffer (and its page faults) for every frame.
AVFrame* AviEncoding::writableFrame() {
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

void AviEncoding::add(const Picture& picture, std::int64_t index) {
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
                                 sws_getCoefficients(SWS_CS_DEFAULT), fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
        sws_scale(scale_.get(), src, srcStride, 0, srcH, frame->data, frame->linesize);
    }
    frame->pts = index;
    encode(frame);
}

void AviEncoding::finish() {
    if (encoder_) encode(nullptr);
    int rc = av_write_trailer(output_.get());
    if (rc < 0) throw RecordingError("cannot finish the recording: " + ioError(rc));
    rc = io_->close();
    if (rc < 0) throw RecordingError("cannot finish the recording: " + ff::errorText(rc));
}

// A write error of the file says more than the muxer's code for it.
std::string AviEncoding::ioError(int rc) const {
    return ff::errorText(io_->error() != 0 ? io_->error() : rc);
}

// Sends a frame (or the end, for null) and writes every packet the encoder gives back.
void AviEncoding::encode(AVFrame* f) {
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

std::span<const std::uint8_t> AviEncoding::compressJpeg(const Picture& picture, int worker) {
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

void AviEncoding::putJpeg(std::span<const std::uint8_t> bytes, std::int64_t index) {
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

// Writes one packet stamped in the encoder's time base.
void AviEncoding::write(AVPacket* pkt) {
    if (onPacket_) onPacket_(pkt);
    if (pkt->size > 0) keyFrames_.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_rescale_ts(pkt, timeBase_, stream_->time_base);
    pkt->stream_index = stream_->index;
    const int rc = av_interleaved_write_frame(output_.get(), pkt);
    if (rc < 0) throw RecordingError("cannot write the recording: " + ioError(rc));
    ++packets_;
}

}  // namespace vorlind
