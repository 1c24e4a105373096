// Deinterlacer: makes whole pictures of interlaced video frames (two fields taken a field apart,
// which show comb teeth on moving edges) with libavfilter's bwdif, one picture per frame. The choice
// is made frame by frame from the frame's own interlaced flag: a progressive stream never reaches a
// filter and stays exactly as decoded. Internal to the video reader.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <deque>
#include <memory>

namespace vorlind::ff {

class Deinterlacer {
  public:
    Deinterlacer();
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Whether the frame's fields were taken at different times, as its decoder says.
    static bool interlaced(const AVFrame* f);

    // Whether frames go through the filter: from the first interlaced frame on (until reset), so
    // that the frames around it keep their order. The filter passes progressive frames unchanged.
    bool active() const;
    // Gives a decoded frame (its reference is taken), or nullptr at the end of the stream. A frame of
    // another size or pixel format than those before first drains the pictures of the old ones. A
    // negative result (a format the filter does not take) leaves the frame with the caller and the
    // deinterlacer inactive.
    int send(AVFrame* f, AVRational timeBase);
    // The next picture into `out`: 0, AVERROR(EAGAIN) when it needs another frame, AVERROR_EOF when
    // everything sent before the end was given out (the deinterlacer is then inactive).
    int receive(AVFrame* out);
    // Drops every frame held (a seek).
    void reset();

  private:
    void dropGraph();  // with the stamps of the frames still in it

    struct Graph;
    std::unique_ptr<Graph> graph_;
    AVFrame* waiting_ = nullptr;  // a frame of a new shape, sent once the old graph is drained
    AVRational waitingTimeBase_{0, 1};
    bool ended_ = false;  // the end of the stream was sent
    struct Stamps {
        std::int64_t timestamp, duration;
    };
    std::deque<Stamps> stamps_;  // of the frames in the filter, oldest first
};

}  // namespace vorlind::ff
