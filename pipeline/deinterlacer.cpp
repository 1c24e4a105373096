// Deinterlacer: a buffer source, bwdif and a buffer sink, built for one frame size and pixel format.
#include "pipeline/deinterlacer.h"

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vorlind::ff {

namespace {
std::int64_t& frameDuration(AVFrame* f) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return f->duration;
#else
    return f->pkt_duration;
#endif
}
}  // namespace

struct Deinterlacer::Graph {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int width = 0, height = 0, format = -1;

    Graph() = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph() { avfilter_graph_free(&graph); }

    // Builds the graph for frames like `f`; false when the filter cannot take them (a size too
    // small, a pixel format it does not handle: no conversion is added behind the caller's back).
    bool build(const AVFrame* f, AVRational timeBase) {
        if (!graph) return false;
        const char* formatName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format));
        if (!formatName || timeBase.num <= 0 || timeBase.den <= 0) return false;
        const AVRational sar = f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0
                                   ? f->sample_aspect_ratio
                                   : AVRational{1, 1};
        const std::string args = "video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
                                 ":pix_fmt=" + formatName + ":time_base=" + std::to_string(timeBase.num) +
                                 "/" + std::to_string(timeBase.den) +
                                 ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
        AVFilterContext* deint = nullptr;
        // One picture per frame; the field order from each frame; only frames flagged interlaced.
        if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                         graph) < 0 ||
            avfilter_graph_create_filter(&deint, avfilter_get_by_name("bwdif"), "deinterlace",
                                         "mode=send_frame:parity=auto:deint=interlaced", nullptr,
                                         graph) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph) < 0)
            return false;
        avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
        if (avfilter_link(source, 0, deint, 0) < 0 || avfilter_link(deint, 0, sink, 0) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0)
            return false;
        width = f->width;
        height = f->height;
        format = f->format;
        return true;
    }

    bool takes(const AVFrame* f) const {
        return f->width == width && f->height == height && f->format == format;
    }
};

Deinterlacer::Deinterlacer() = default;
Deinterlacer::~Deinterlacer() {
    reset();
}

bool Deinterlacer::interlaced(const AVFrame* f) {
#ifdef AV_FRAME_FLAG_INTERLACED
    return (f->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return f->interlaced_frame != 0;
#endif
}

bool Deinterlacer::active() const {
    return graph_ != nullptr;
}

int Deinterlacer::send(AVFrame* f, AVRational timeBase) {
    if (!f) {
        ended_ = true;
        return graph_ ? av_buffersrc_add_frame_flags(graph_->source, nullptr, 0) : 0;
    }
    if (graph_ && !graph_->takes(f)) {
        // The old pictures first: the old graph is ended and drained by receive(), then this frame
        // starts a graph of its own.
        if (!waiting_ && av_buffersrc_add_frame_flags(graph_->source, nullptr, 0) >= 0) {
            waiting_ = av_frame_alloc();
            if (waiting_) {
                av_frame_move_ref(waiting_, f);
                waitingTimeBase_ = timeBase;
                return 0;
            }
        }
        dropGraph();  // it cannot be drained: its last picture is dropped
    }
    if (!graph_) {
        auto graph = std::make_unique<Graph>();
        if (!graph->build(f, timeBase)) return AVERROR(EINVAL);
        graph_ = std::move(graph);
    }
    const Stamps stamps{f->best_effort_timestamp, frameDuration(f)};
    const int sent = av_buffersrc_add_frame_flags(graph_->source, f, 0);
    if (sent >= 0) stamps_.push_back(stamps);
    return sent;
}

int Deinterlacer::receive(AVFrame* out) {
    while (graph_) {
        const int got = av_buffersink_get_frame(graph_->sink, out);
        if (got == 0) {
            // One picture for each frame, in their order: each takes its frame's stamps back (the
            // filter rescales them, and loses them on the last).
            if (!stamps_.empty()) {
                out->best_effort_timestamp = stamps_.front().timestamp;
                frameDuration(out) = stamps_.front().duration;
                stamps_.pop_front();
            }
            return 0;
        }
        if (got == AVERROR(EAGAIN)) return got;
        // The graph is drained (or failed): a frame of a new shape goes on, through a new graph only
        // when it is interlaced itself.
        dropGraph();
        if (!waiting_) break;
        AVFrame* next = waiting_;
        waiting_ = nullptr;
        int sent = AVERROR(EINVAL);
        if (interlaced(next)) sent = send(next, waitingTimeBase_);
        if (sent < 0) {
            av_frame_move_ref(out, next);  // shown as decoded
            av_frame_free(&next);
            return 0;
        }
        av_frame_free(&next);
        if (ended_ && av_buffersrc_add_frame_flags(graph_->source, nullptr, 0) < 0) dropGraph();
    }
    return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
}

void Deinterlacer::dropGraph() {
    graph_.reset();
    stamps_.clear();
}

void Deinterlacer::reset() {
    dropGraph();
    av_frame_free(&waiting_);
    ended_ = false;
}

}  // namespace vorlind::ff
