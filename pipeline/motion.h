// Motion detection: the comparison of successive camera frames and the idle count.
#pragma once

#include <cstdint>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

// An 8-bit grey picture, one byte a pixel, no row padding.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Grey value of a pixel: (21 R + 71 G + 8 B) div 100.
constexpr int greyOf(Bgr c) {
    return (21 * c.r + 71 * c.g + 8 * c.b) / 100;
}

// Similarity of two pictures over their common top-left area: 1 - (sum of |grey A - grey B| / 255)
// / area. 1 for identical pictures. `difference` (may be null) becomes the area's size and receives
// |grey A - grey B| per pixel. An empty area (either picture empty) gives 0 and an empty difference.
double comparePictures(const Picture& a, const Picture& b, GreyPicture* difference);

// The motion threshold of the motion sensitivity 0..100: 1 - (100 - sensitivity) / 1000. A comparison
// shows movement when the similarity is at most this value.
double motionThreshold(int sensitivity);

// The two alternating comparison pictures. The first frame is compared with itself.
class MotionDetector {
  public:
    // Forgets the previous frame (the next comparison gives 1).
    void motionInit();
    // Stores `frame` as the newest frame, compares it with the previous one and returns the
    // similarity; difference() then shows where they differ.
    double triggerCompare(const Picture& frame);

    const GreyPicture& difference() const { return difference_; }
    int phase() const { return phase_; }

  private:
    Picture frameA_, frameB_;
    int phase_ = -1;
    GreyPicture difference_;
};

// IdleSeconds and the one-second IdleTimer. The timer runs on a millisecond clock given by the caller:
// step() enables it at a still frame, and advanceTo() adds one second for every whole second passed
// since it was enabled (the ticks a real one-second timer would have given by then).
class IdleTimer {
  public:
    // The step after each camera frame: movement (threshold >= similarity) stops the timer and clears
    // the count; stillness enables it at `nowMs` (a running timer keeps its period).
    void step(double similarity, double threshold, std::int64_t nowMs);
    // Counts the ticks due by `nowMs`; nothing while the timer is off.
    void advanceTo(std::int64_t nowMs);
    // One tick (CountIdleSeconds).
    void countIdleSeconds() { ++seconds_; }

    bool timerEnabled() const { return enabled_; }
    unsigned idleSeconds() const { return seconds_; }
    // Starting the camera clears the count; a running timer keeps running, its period starting again
    // at the next frame (the time of a pause before it does not count).
    void clearSeconds() {
        seconds_ = 0;
        restartPeriod_ = true;
    }

  private:
    bool enabled_ = false;
    unsigned seconds_ = 0;
    std::int64_t nextTickMs_ = 0;
    bool restartPeriod_ = false;
};

// The live-mosaic test: the frame becomes a mosaic while the scene moves or the time-out has not
// passed (threshold > similarity or idleSeconds <= idleTimeout).
bool sceneIsLive(double similarity, double threshold, unsigned idleSeconds, int idleTimeout);

}  // namespace vorlind
