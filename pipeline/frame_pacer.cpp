#include "pipeline/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace vorlind {

FramePacer::FramePacer(std::int64_t fileDurationUs, double frameRate)
    : fileDuration_(std::max<std::int64_t>(fileDurationUs, 0)),
      interval_(frameRate > 0.0 && std::isfinite(frameRate) ? std::llround(1e6 / frameRate) : 0) {}

std::int64_t FramePacer::frameDuration(std::int64_t ts, std::int64_t given) const {
    std::int64_t d = given > 0 ? given : interval_;
    // A lone picture with nothing to time it (cover art) lasts until the file's end.
    if (d <= 0) d = fileDuration_ > ts ? fileDuration_ - ts : kUnknownFrameUs;
    // Never past the file's end, and never for ever when the end is unknown.
    if (fileDuration_ > 0 && ts + d > fileDuration_ + kDurationSlackUs)
        d = fileDuration_ > ts ? fileDuration_ - ts : (interval_ > 0 ? interval_ : kUnknownFrameUs);
    return std::min(d, kMaxGapUnknownDurationUs);
}

std::int64_t FramePacer::due(std::int64_t ts, std::int64_t durationUs, std::int64_t now) {
    // Backwards, or one gap longer than the whole file: the timestamps are broken, not the frame long.
    const std::int64_t maxGap =
        fileDuration_ > 0 ? fileDuration_ + kDurationSlackUs : kMaxGapUnknownDurationUs;
    const bool broken = ts < lastTs_ || ts - lastTs_ > maxGap;
    if (rebase_ || broken) {
        wallBase_ = now;
        tsBase_ = ts;
        rebase_ = false;
    }
    lastTs_ = ts;
    lastDuration_ = frameDuration(ts, durationUs);
    return wallBase_ + (ts - tsBase_);
}

}  // namespace vorlind
