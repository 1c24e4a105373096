// Frame rate measurement: frames counted and the rate measured every few frames.
#pragma once

#include <chrono>

namespace vorlind {

// Counts frames and measures the rate every FramesPerCount frames.
class FrameRateCounter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFramesPerCount = 15;

    explicit FrameRateCounter(Clock::time_point now = Clock::now()) : countStart_(now) {}

    // CountFrames: once per frame of the active source. After the 16th frame since the reset (and
    // every 15 frames after that) FrameRate := 15 * 1000 / whole milliseconds elapsed. An elapsed
    // time of 0 ms keeps the previous rate.
    void countFrames(Clock::time_point now = Clock::now());
    // FrameCount := 0, CountStart := now. FrameRate keeps its value.
    void reset(Clock::time_point now = Clock::now());

    double frameRate() const { return frameRate_; }
    int frameCount() const { return frameCount_; }
    Clock::time_point countStart() const { return countStart_; }

  private:
    int frameCount_ = 0;
    Clock::time_point countStart_;
    double frameRate_ = 0.0;
};

}  // namespace vorlind
