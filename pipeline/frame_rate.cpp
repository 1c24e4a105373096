// Frame rate measurement.
#include "pipeline/frame_rate.h"

namespace vorlind {

// Turns frame arrival times into a rate, measured over one window of frames at a time.
void FrameRateCounter::countFrames(Clock::time_point now) {
    ++frameCount_;
    if (frameCount_ > kFramesPerCount) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - countStart_).count();
        // 600 ms give 25.0.
        if (ms > 0) frameRate_ = kFramesPerCount * 1000.0 / static_cast<double>(ms);
        // This frame also opens the next window.
        frameCount_ = 1;
        countStart_ = now;
    }
}

void FrameRateCounter::reset(Clock::time_point now) {
    frameCount_ = 0;
    countStart_ = now;
}

}  // namespace vorlind
