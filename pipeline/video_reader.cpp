// VideoReader: demuxes a local file with libavformat and decodes its video stream with libavcodec
// into 24-bit pictures through libswscale.
#include "pipeline/video_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pipeline/deinterlacer.h"
#include "pipeline/fd_io.h"
#include "pipeline/ffmpeg_util.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

namespace vorlind {

namespace {
// Consecutive packets the decoder may refuse before the rest of the file counts as unreadable.
constexpr int kMaxBadPackets = 1000;
// Pixels stretched wider than this many times (or narrower) are a damaged header, not a pixel shape.
constexpr double kMaxPixelAspect = 4.0;

// Clockwise quarter turns that show the stream upright, from its display matrix (phones store their
// pictures lying and say so there). 0 without one.
int quarterTurns(const AVStream* st) {
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double angle = -av_display_rotation_get(matrix);  // clockwise degrees
    if (!std::isfinite(angle)) return 0;
    return static_cast<int>(((std::lround(angle / 90.0) % 4) + 4) % 4);
}

// The width that shows `width` pixels of shape `sar` (width / height) as square pixels.
int displayWidth(int width, AVRational sar) {
    if (sar.num <= 0 || sar.den <= 0) return width;
    const double aspect = av_q2d(sar);
    if (aspect > kMaxPixelAspect || aspect < 1.0 / kMaxPixelAspect) return width;
    return std::max(1, static_cast<int>(std::lround(width * aspect)));
}

// `p` turned by `turns` quarter turns clockwise.
void turn(Picture& p, int turns) {
    if (turns == 2) {
        mirrorHorizontal(p);
        mirrorVertical(p);
        return;
    }
    if (turns != 1 && turns != 3) return;
    Picture out(p.height(), p.width());
    for (int y = 0; y < p.height(); ++y) {
        const std::uint8_t* src = p.row(y);
        // Clockwise: row y becomes column height-1-y, top to bottom; counter-clockwise: column y,
        // bottom to top.
        const int column = turns == 1 ? p.height() - 1 - y : y;
        for (int x = 0; x < p.width(); ++x) {
            const int row = turns == 1 ? x : p.width() - 1 - x;
            std::memcpy(out.row(row) + 3 * column, src + 3 * x, 3);
        }
    }
    p = std::move(out);
}
}  // namespace

struct VideoReader::Impl {
    std::string path;
    std::unique_ptr<ff::FdIo> io;  // before `input`, which reads through it and goes first
    ff::Input input;
    ff::Codec codec;
    ff::FramePtr decoded{av_frame_alloc()};  // as the decoder gives it
    ff::FramePtr frame{av_frame_alloc()};    // the next picture: decoded, or deinterlaced from it
    // swscale's vector converters write whole blocks of pixels, past the end of a row that is not a
    // multiple of the block: they write into a frame laid out as FFmpeg's own (rows aligned, with
    // slack), and the rows are copied into the picture from there.
    ff::FramePtr converted{av_frame_alloc()};
    ff::Packet packet{av_packet_alloc()};
    ff::Scale scale;
    int stream = -1;
    bool flushed = false;       // the end of the file was given to the decoder
    bool decoderEnded = false;  // the decoder gave its last frame
    ff::Deinterlacer deinterlacer;
    int width = 0, height = 0;

    AVStream* videoStream() const { return input->streams[stream]; }

    std::int64_t toUs(std::int64_t ts) const {
        const AVStream* st = videoStream();
        if (ts == AV_NOPTS_VALUE) return 0;
        if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
        return av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
    }

    // Decodes until a frame is ready in `decoded`. False at the end of the stream.
    bool decodeNext() {
        int badPackets = 0;
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), decoded.get());
            if (got == 0) return true;
            if (got != AVERROR(EAGAIN)) return false;  // AVERROR_EOF or a decoder failure
            if (flushed) return false;
            const int read = av_read_frame(input.get(), packet.get());
            if (read < 0) {
                // End of file or a read error: drain the frames the decoder still holds.
                flushed = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && ++badPackets > kMaxBadPackets) {
                    av_packet_unref(packet.get());
                    return false;
                }
                if (sent >= 0) badPackets = 0;
            }
            av_packet_unref(packet.get());
        }
    }

    // The next picture into `frame`: interlaced frames (and those after them, which the filter
    // passes unchanged unless flagged too) come out of the deinterlacer, one frame later. False at
    // the end of the stream.
    bool nextFrame() {
        for (;;) {
            if (deinterlacer.active()) {
                const int got = deinterlacer.receive(frame.get());
                if (got == 0) return true;
                if (got == AVERROR_EOF) return false;
            }
            if (decoderEnded) return false;
            if (!decodeNext()) {
                decoderEnded = true;
                if (!deinterlacer.active()) return false;
                deinterlacer.send(nullptr, videoStream()->time_base);
                continue;
            }
            if ((deinterlacer.active() || ff::Deinterlacer::interlaced(decoded.get())) &&
                deinterlacer.send(decoded.get(), videoStream()->time_base) >= 0)
                continue;
            // Progressive, or a format the filter does not take: as decoded.
            av_frame_unref(frame.get());
            av_frame_move_ref(frame.get(), decoded.get());
            return true;
        }
    }

    int turns = 0;  // clockwise quarter turns to show the frames upright

    // The frame's pixels shown square: its sample aspect ratio, or the stream's.
    int shownWidth(AVFrame* f) const {
        return displayWidth(f->width, av_guess_sample_aspect_ratio(input.get(), videoStream(), f));
    }

    bool convert(Picture& out) {
        AVFrame* f = frame.get();
        if (f->width <= 0 || f->height <= 0 || f->format < 0) return false;
        const int outWidth = shownWidth(f);
        if (static_cast<long long>(outWidth) * f->height > codec->max_pixels) return false;
        // Decoders that size their frames themselves are held to the limit here.
        if (static_cast<long long>(f->width) * f->height > codec->max_pixels) return false;
        // The frame's own range and matrix decide the conversion.
        bool fullRange = ff::storedValue(f->color_range) == AVCOL_RANGE_JPEG;
        const AVPixelFormat format = ff::plainYuv(static_cast<AVPixelFormat>(f->format), fullRange);
        scale.reset(sws_getCachedContext(scale.release(), f->width, f->height, format, outWidth, f->height,
                                         AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scale) return false;
        const int matrix = ff::storedValue(f->colorspace) == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        sws_setColorspaceDetails(scale.get(), sws_getCoefficients(matrix), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        AVFrame* bgr = converted.get();
        if (bgr->width != outWidth || bgr->height != f->height || !bgr->data[0]) {
            av_frame_unref(bgr);
            bgr->format = AV_PIX_FMT_BGR24;
            bgr->width = outWidth;
            bgr->height = f->height;
            if (av_frame_get_buffer(bgr, 0) < 0) return false;
        }
        if (sws_scale(scale.get(), f->data, f->linesize, 0, f->height, bgr->data, bgr->linesize) != f->height)
            return false;
        out.reshape(outWidth, f->height);  // every row is written below: no clearing first
        const std::size_t rowBytes = static_cast<std::size_t>(outWidth) * 3;
        for (int y = 0; y < f->height; ++y)
            std::memcpy(out.row(y), bgr->data[0] + static_cast<std::ptrdiff_t>(y) * bgr->linesize[0],
                        rowBytes);
        turn(out, turns);
        return true;
    }
};

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() = default;
VideoReader::VideoReader(VideoReader&&) noexcept = default;
VideoReader& VideoReader::operator=(VideoReader&&) noexcept = default;

void VideoReader::open(const std::string& path) {
    close();
    // Only a regular file (a pipe or a device could block the caller for ever), checked on the
    // descriptor that FFmpeg then reads: it never opens the path itself.
    const int fd = ff::openRegularFile(path);

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->io = std::make_unique<ff::FdIo>(fd, false);
    if (!impl->frame || !impl->decoded || !impl->packet || !impl->converted || !impl->io->get()) {
        throw VideoError("out of memory");
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        throw VideoError("out of memory");
    }
    raw->pb = impl->io->get();
    // The file may only name local files (a playlist inside it must not reach the network).
    ff::Dict options;
    options.set("protocol_whitelist", "file");
    int rc = avformat_open_input(&raw, ff::localName(path).c_str(), nullptr, &options.ptr);
    if (rc < 0) {
        throw VideoError("cannot open " + path + ": " + ff::errorText(rc));
    }
    impl->input.reset(raw);
    // Learning the streams' formats decodes a few frames: those decoders get the frame limit too, so
    // that a file claiming giant frames is refused before such a frame is allocated.
    struct StreamOptions {
        std::vector<AVDictionary*> dicts;
        ~StreamOptions() {
            for (AVDictionary*& d : dicts) av_dict_free(&d);
        }
    } streamOptions;
    streamOptions.dicts.assign(impl->input->nb_streams, nullptr);
    for (AVDictionary*& d : streamOptions.dicts) {
        av_dict_set_int(&d, "max_pixels", maxPixels_, 0);
        av_dict_set(&d, "threads", "1", 0);  // as the probe decodes when given no options
    }
    rc = avformat_find_stream_info(impl->input.get(), streamOptions.dicts.data());
    if (rc < 0) {
        throw VideoError("cannot read " + path + ": " + ff::errorText(rc));
    }
    const AVCodec* decoder = nullptr;
    rc = av_find_best_stream(impl->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (rc < 0 || !decoder) {
        throw VideoError("no playable video stream in " + path);
    }
    impl->stream = rc;
    // Every other stream (sound above all) is dropped by the demuxer and never decoded.
    for (unsigned i = 0; i < impl->input->nb_streams; ++i)
        if (static_cast<int>(i) != impl->stream) impl->input->streams[i]->discard = AVDISCARD_ALL;

    AVStream* st = impl->videoStream();
    impl->codec.reset(avcodec_alloc_context3(decoder));
    if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), st->codecpar) < 0) {
        throw VideoError("cannot set up the video decoder");
    }
    impl->codec->max_pixels = maxPixels_;
    impl->codec->thread_count = 0;
    rc = avcodec_open2(impl->codec.get(), decoder, nullptr);
    if (rc < 0) {
        throw VideoError("cannot decode the video of " + path + ": " + ff::errorText(rc));
    }
    const int w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0 || av_image_check_size2(w, h, maxPixels_, AV_PIX_FMT_NONE, 0, nullptr) < 0) {
        throw VideoError("unsupported video frame size in " + path);
    }
    // The size as shown: square pixels, upright.
    impl->turns = quarterTurns(st);
    const int shown = displayWidth(w, av_guess_sample_aspect_ratio(impl->input.get(), st, nullptr));
    const bool sideways = impl->turns % 2 != 0;
    impl->width = sideways ? h : shown;
    impl->height = sideways ? shown : h;
    impl_ = std::move(impl);
}

void VideoReader::close() {
    impl_.reset();
}
bool VideoReader::isOpen() const {
    return impl_ != nullptr;
}
int VideoReader::width() const {
    return impl_ ? impl_->width : 0;
}
int VideoReader::height() const {
    return impl_ ? impl_->height : 0;
}

double VideoReader::frameRate() const {
    if (!impl_) return 0.0;
    const AVStream* st = impl_->videoStream();
    // A cover picture reports the demuxer's tick rate, not a rate of frames.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 0.0;
    AVRational r = st->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
    return (r.num > 0 && r.den > 0) ? av_q2d(r) : 0.0;
}

std::string VideoReader::codecTag() const {
    if (!impl_) return {};
    const unsigned tag = impl_->videoStream()->codecpar->codec_tag;
    std::string s;
    for (int i = 0; i < 4 && tag != 0; ++i) s += static_cast<char>((tag >> (8 * i)) & 0xFF);
    return s;
}

std::string VideoReader::codecName() const {
    return impl_ ? avcodec_get_name(impl_->videoStream()->codecpar->codec_id) : std::string();
}

std::int64_t VideoReader::durationUs() const {
    if (!impl_) return 0;
    const AVStream* st = impl_->videoStream();
    if (st->duration != AV_NOPTS_VALUE)
        return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
    if (impl_->input->duration != AV_NOPTS_VALUE) return impl_->input->duration;
    return 0;
}

std::int64_t VideoReader::frameCount() const {
    return impl_ ? std::max<std::int64_t>(impl_->videoStream()->nb_frames, 0) : 0;
}

bool VideoReader::read(Picture& out, std::int64_t& timestampUs) {
    std::int64_t duration = 0;
    return read(out, timestampUs, duration);
}

bool VideoReader::read(Picture& out, std::int64_t& timestampUs, std::int64_t& durationUs) {
    if (!impl_) return false;
    while (impl_->nextFrame()) {
        const bool ok = impl_->convert(out);
        const std::int64_t ts = impl_->frame->best_effort_timestamp;
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const std::int64_t duration = impl_->frame->duration;
#else
        const std::int64_t duration = impl_->frame->pkt_duration;
#endif
        av_frame_unref(impl_->frame.get());
        if (!ok) continue;  // a frame without a usable format: skip it
        timestampUs = impl_->toUs(ts);
        durationUs = duration > 0
                         ? av_rescale_q(duration, impl_->videoStream()->time_base, AVRational{1, 1000000})
                         : 0;
        return true;
    }
    return false;
}

bool VideoReader::rewind() {
    if (!impl_) return false;
    Impl& m = *impl_;
    const AVStream* st = m.videoStream();
    const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // Where timestamps may start again midway (transport streams joined from parts), a seek by time
    // can land in a later part: such a file goes back to its first byte.
    const bool restartsTimes = (m.input->iformat->flags & AVFMT_TS_DISCONT) != 0 &&
                               av_seek_frame(m.input.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    if (restartsTimes || av_seek_frame(m.input.get(), m.stream, start, AVSEEK_FLAG_BACKWARD) >= 0 ||
        avformat_seek_file(m.input.get(), -1, INT64_MIN, 0, 0, 0) >= 0) {
        avcodec_flush_buffers(m.codec.get());
        m.deinterlacer.reset();
        m.flushed = false;
        m.decoderEnded = false;
        return true;
    }
    // Some files cannot seek: open them afresh.
    const std::string path = m.path;
    try {
        open(path);
    } catch (const Error&) {
        return false;  // closed by the failed open
    }
    return true;
}

}  // namespace vorlind
