// Owning handles for FFmpeg objects and the error text of an FFmpeg result code. Internal to the
// pipeline's video reader and recorder.
#pragma once

#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace vorlind::ff {

struct InputDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
// An encoder is drained before it is freed: some (SVT-AV1) wait for ever on a close without it.
struct EncoderDeleter {
    void operator()(AVCodecContext* p) const {
        if (avcodec_is_open(p) && avcodec_send_frame(p, nullptr) >= 0) {
            if (AVPacket* pkt = av_packet_alloc()) {
                while (avcodec_receive_packet(p, pkt) >= 0) av_packet_unref(pkt);
                av_packet_free(&pkt);
            }
        }
        avcodec_free_context(&p);
    }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

// An output context together with the file it writes, unless that is the caller's own (custom I/O).
struct OutputDeleter {
    void operator()(AVFormatContext* p) const {
        if (p->pb && !(p->oformat->flags & AVFMT_NOFILE) && !(p->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&p->pb);
        avformat_free_context(p);
    }
};

using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Encoder = std::unique_ptr<AVCodecContext, EncoderDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scale = std::unique_ptr<SwsContext, ScaleDeleter>;

// An options dictionary that frees itself; pass &d.ptr to FFmpeg calls that take AVDictionary**.
struct Dict {
    AVDictionary* ptr = nullptr;
    Dict() = default;
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    ~Dict() { av_dict_free(&ptr); }
    void set(const char* key, const char* value) { av_dict_set(&ptr, key, value, 0); }
};

// The "J" pixel formats are full-range YUV under an old name that swscale warns about: the plain
// format of the same layout, with `fullRange` set for them.
inline AVPixelFormat plainYuv(AVPixelFormat format, bool& fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

// The integer stored in an FFmpeg enum field. Decoders copy some of these (colour matrix, range)
// straight from the stream, so the field may hold a value the enum does not name; reading it as the
// enum type would be undefined, reading its bytes as an int is not.
template <class Enum>
inline int storedValue(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

inline std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace vorlind::ff
