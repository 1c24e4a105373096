// The recorder's rules for FFmpeg's encoders: which are left out, the pixel format a recording is
// written in, and each encoder family's quality and speed settings.
#include "pipeline/codec_policy.h"

#include <string_view>

extern "C" {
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

}  // namespace

const AVOutputFormat* aviFormat() {
    return av_guess_format("avi", nullptr, nullptr);
}

std::vector<std::pair<const AVCodec*, std::string>> aviEncoderCandidates() {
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

}  // namespace vorlind
