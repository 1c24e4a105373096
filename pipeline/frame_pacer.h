// FramePacer: when each frame of a playing file is due on the wall clock, and when the last one has
// been shown for its duration. Pure arithmetic on microseconds; the decode thread passes its clock.
#pragma once

#include <cstdint>

namespace vorlind {

class FramePacer {
  public:
    // How long a frame lasts when nothing tells (no duration, no rate, no file duration).
    static constexpr std::int64_t kUnknownFrameUs = 1'000'000;
    // Without a known file duration, a gap longer than this counts as a broken timestamp.
    static constexpr std::int64_t kMaxGapUnknownDurationUs = 60'000'000;
    // A gap longer than the file's duration and this is plainly broken.
    static constexpr std::int64_t kDurationSlackUs = 1'000'000;

    // `fileDurationUs`: the stream's duration (0: unknown); `frameRate`: its average rate (0: unknown).
    FramePacer(std::int64_t fileDurationUs, double frameRate);

    // After a run, a pause or a seek: the next frame is due at once and restarts the clock.
    void restart() { rebase_ = true; }

    // The wall time at which a frame stamped `ts` (lasting `durationUs`, 0 when unknown) is due, given
    // the time `now`. A timestamp that runs backwards, or jumps further than the whole file lasts,
    // restarts the clock.
    std::int64_t due(std::int64_t ts, std::int64_t durationUs, std::int64_t now);
    // The wall time at which the last frame given to due() has been shown for its duration.
    std::int64_t endOfLastFrame() const { return wallBase_ + (lastTs_ + lastDuration_ - tsBase_); }

  private:
    std::int64_t frameDuration(std::int64_t ts, std::int64_t given) const;

    std::int64_t fileDuration_;
    std::int64_t interval_;  // one frame at the average rate; 0 when unknown
    bool rebase_ = true;
    std::int64_t wallBase_ = 0, tsBase_ = 0, lastTs_ = 0, lastDuration_ = 0;
};

}  // namespace vorlind
