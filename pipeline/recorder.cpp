// The codec list and the AVI recorder, on libavcodec's encoders and libavformat's AVI muxer.
#include "pipeline/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "mosaic/rounding.h"
#include "pipeline/ffmpeg_util.h"
#include "pipeline/yuv_convert.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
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

// An opened encoder for w x h at fps frames per second, or null with `error` set.
ff::Encoder openEncoder(const AVCodec* c, int w, int h, int fps, bool globalHeader, std::string& error) {
    const AVPixelFormat fmt = pickPixelFormat(c);
    if (fmt == AV_PIX_FMT_NONE) {
        error = "it takes no plain pictures";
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
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = 0;  // the codec's own threads, where it has them
    const int rc = avcodec_open2(ctx.get(), c, nullptr);
    if (rc < 0) {
        error = ff::errorText(rc);
        return nullptr;
    }
    return ctx;
}

std::vector<CodecInfo> listCodecs() {
    std::vector<CodecInfo> list;
    const AVOutputFormat* avi = aviFormat();
    if (!avi) return list;
    // Trial opens of encoders that need hardware or other sizes would fill the log with their refusals.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) continue;
        if (unusable(c)) continue;
        if (avformat_query_codec(avi, c->id, FF_COMPLIANCE_NORMAL) != 1) continue;
        const unsigned tag = av_codec_get_tag(avi->codec_tag, c->id);
        if (tag == 0) continue;
        std::string ignored;
        if (!openEncoder(c, 320, 240, 25, (avi->flags & AVFMT_GLOBALHEADER) != 0, ignored)) continue;
        list.push_back({fourCC(tag), c->long_name ? c->long_name : c->name, c->name});
    }
    av_log_set_level(level);
    std::sort(list.begin(), list.end(), [](const CodecInfo& a, const CodecInfo& b) {
        const std::string la = lower(a.name), lb = lower(b.name);
        return la != lb ? la < lb : a.encoder < b.encoder;
    });
    return list;
}

}  // namespace

const std::vector<CodecInfo>& availableCodecs() {
    static const std::vector<CodecInfo> codecs = listCodecs();
    return codecs;
}

int findCodec(const std::string& codeOrEncoder) {
    const auto& list = availableCodecs();
    const std::string key = lower(codeOrEncoder);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (lower(list[i].code) == key || lower(list[i].encoder) == key) return static_cast<int>(i);
    return -1;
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

std::string recordingStatusText(int secondOfMinute) {
    return secondOfMinute % 2 != 0 ? " Recording" : "";
}

struct VideoRecorder::Impl {
    std::string finalPath, tempPath;
    const AVCodec* codec = nullptr;
    int fps = 1;
    ff::Output output;
    ff::Encoder encoder;
    AVStream* stream = nullptr;
    ff::FramePtr frame;
    ff::Packet packet{av_packet_alloc()};
    ff::Scale scale;
    int width = 0, height = 0;
    std::int64_t frames = 0;
    bool finished = false;

    ~Impl() {
        if (finished) return;
        // Abandoned: release the file and remove what was written.
        output.reset();
        std::error_code ec;
        std::filesystem::remove(tempPath, ec);
    }

    void startStream(int w, int h) {
        const bool globalHeader = (output->oformat->flags & AVFMT_GLOBALHEADER) != 0;
        std::string why;
        encoder = openEncoder(codec, w, h, fps, globalHeader, why);
        if (!encoder)
            throw std::runtime_error(
                "the codec \"" + std::string(codec->long_name ? codec->long_name : codec->name) +
                "\" refuses a " + std::to_string(w) + " x " + std::to_string(h) + " picture: " + why);
        stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
            throw std::runtime_error("cannot add the video stream");
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = AVRational{fps, 1};
        int rc = avformat_write_header(output.get(), nullptr);
        if (rc < 0) throw std::runtime_error("cannot write the AVI header: " + ff::errorText(rc));
        frame.reset(av_frame_alloc());
        if (!frame || !packet) throw std::runtime_error("out of memory");
        frame->format = encoder->pix_fmt;
        frame->width = w;
        frame->height = h;
        rc = av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) throw std::runtime_error("out of memory");
        width = w;
        height = h;
    }

    // Sends a frame (or the end, for null) and writes every packet the encoder gives back.
    void encode(AVFrame* f) {
        int rc = avcodec_send_frame(encoder.get(), f);
        if (rc < 0 && !(f == nullptr && rc == AVERROR_EOF))
            throw std::runtime_error("the codec refused a frame: " + ff::errorText(rc));
        for (;;) {
            rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) throw std::runtime_error("the codec failed: " + ff::errorText(rc));
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(output.get(), packet.get());
            if (rc < 0) throw std::runtime_error("cannot write the recording: " + ff::errorText(rc));
        }
    }

    void add(const Picture& picture) {
        if (!encoder) startStream(picture.width(), picture.height());
        if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("out of memory");
        bool fullRange = encoder->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat format = ff::plainYuv(encoder->pix_fmt, fullRange);
        // At the recording's own size this is a colour conversion only; no filter is worth its cost.
        const bool same = picture.width() == width && picture.height() == height;
        if (same && fullRange && format == AV_PIX_FMT_YUV444P) {
            bgrToYuv444Full(picture, frame->data, frame->linesize);
        } else {
            scale.reset(sws_getCachedContext(scale.release(), picture.width(), picture.height(), AV_PIX_FMT_BGR24,
                                             width, height, format, same ? SWS_POINT : SWS_BICUBIC, nullptr,
                                             nullptr, nullptr));
            if (!scale) throw std::runtime_error("cannot convert the picture for the codec");
            sws_setColorspaceDetails(scale.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(SWS_CS_DEFAULT), fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
            const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
            sws_scale(scale.get(), src, srcStride, 0, picture.height(), frame->data, frame->linesize);
        }
        frame->pts = frames;
        encode(frame.get());
        ++frames;
    }

    void finish() {
        encode(nullptr);
        int rc = av_write_trailer(output.get());
        if (rc < 0) throw std::runtime_error("cannot finish the recording: " + ff::errorText(rc));
        rc = avio_closep(&output->pb);
        if (rc < 0) throw std::runtime_error("cannot finish the recording: " + ff::errorText(rc));
        std::error_code ec;
        std::filesystem::rename(tempPath, finalPath, ec);
        if (ec) throw std::runtime_error("cannot write " + finalPath + ": " + ec.message());
        finished = true;
    }
};

VideoRecorder::VideoRecorder() = default;

VideoRecorder::~VideoRecorder() {
    try {
        close();
    } catch (const std::exception&) {
        // Nothing can be reported from here; the unfinished file is removed.
    }
}

void VideoRecorder::open(const std::string& path, const CodecInfo& codec, int framesPerSecond) {
    impl_.reset();
    path_ = path;
    const auto fail = [&](const std::string& why) {
        throw std::runtime_error("unable to create AVI file " + path + ": " + why);
    };
    const auto& listed = availableCodecs();
    const bool known = std::any_of(listed.begin(), listed.end(),
                                   [&](const CodecInfo& l) { return l.encoder == codec.encoder; });
    const AVCodec* c = known ? avcodec_find_encoder_by_name(codec.encoder.c_str()) : nullptr;
    if (!c) fail("the codec \"" + codec.name + "\" is not available");
    const std::filesystem::path target(path);
    if (target.filename().empty()) fail("no file name");
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) fail("a folder of that name exists");

    auto impl = std::make_unique<Impl>();
    impl->finalPath = path;
    // Visible and playable: a recording cut short by a crash stays there for the user to find.
    impl->tempPath =
        (target.parent_path() / (target.stem().string() + ".unfinished-" + std::to_string(getpid()) + ".avi"))
            .string();
    impl->codec = c;
    impl->fps = std::clamp(framesPerSecond, 1, 1000);
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, aviFormat(), nullptr, impl->tempPath.c_str());
    if (rc < 0 || !raw) fail(ff::errorText(rc));
    impl->output.reset(raw);
    // Every packet goes to the file at once, so that a recording cut short by a crash or a kill keeps
    // all but its last frame (the AVI index written at the end is then missing; readers scan the data).
    impl->output->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    rc = avio_open(&impl->output->pb, impl->tempPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) fail(ff::errorText(rc));
    impl_ = std::move(impl);
}

void VideoRecorder::addFrame(const Picture& frame) {
    if (!impl_ || frame.empty()) return;
    try {
        impl_->add(frame);
    } catch (...) {
        impl_.reset();
        throw;
    }
}

std::int64_t VideoRecorder::close() {
    if (!impl_) return 0;
    std::unique_ptr<Impl> impl = std::move(impl_);
    if (impl->frames == 0) return 0;  // nothing to keep: the temporary file goes
    impl->finish();
    return impl->frames;
}

bool VideoRecorder::isOpen() const {
    return impl_ != nullptr;
}
std::int64_t VideoRecorder::framesWritten() const {
    return impl_ ? impl_->frames : 0;
}

}  // namespace vorlind
