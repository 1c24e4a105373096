// Motion detection: the frame comparison, the alternating comparison pictures and the idle count.
#include "pipeline/motion.h"

#include <algorithm>
#include <cstdlib>

namespace vorlind {

// Judges whether the camera's scene moves. The detector keeps the two newest frames and scores
// their likeness, the threshold turns that score into movement or stillness, and the timer counts
// how long stillness lasts. Time comes in from the caller as milliseconds.
double comparePictures(const Picture& a, const Picture& b, GreyPicture* difference) {
    const int w = std::min(a.width(), b.width());
    const int h = std::min(a.height(), b.height());
    if (difference) {
        difference->width = std::max(w, 0);
        difference->height = std::max(h, 0);
        difference->pixels.assign(static_cast<std::size_t>(difference->width) * difference->height, 255);
    }
    // An empty area has no similarity to speak of; 0 counts as movement.
    if (w <= 0 || h <= 0) return 0.0;

    double sum = 0.0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* pa = a.row(y);
        const std::uint8_t* pb = b.row(y);
        std::uint8_t* pd = difference ? difference->pixels.data() + static_cast<std::size_t>(y) * w : nullptr;
        for (int x = 0; x < w; ++x) {
            // Bytes lie in the order B, G, R. The weights add up to 100, so grey stays within 0 to
            // 255; pure red gives 53.
            const int ga = (21 * pa[3 * x + 2] + 71 * pa[3 * x + 1] + 8 * pa[3 * x]) / 100;
            const int gb = (21 * pb[3 * x + 2] + 71 * pb[3 * x + 1] + 8 * pb[3 * x]) / 100;
            const int d = std::abs(ga - gb);
            if (pd) pd[x] = static_cast<std::uint8_t>(d);
            sum += d / 255.0;
        }
    }
    // Two pixels, one of them differing by 51, give 1 - 0.2 / 2 = 0.9.
    return 1.0 - sum / (static_cast<double>(w) * h);
}

double motionThreshold(int sensitivity) {
    // Sensitivity 50 gives 0.95; at 100 the threshold is 1.0, so even identical frames count as
    // movement in step().
    return 1.0 - (100 - sensitivity) / 1000.0;
}

void MotionDetector::motionInit() {
    phase_ = -1;
    frameA_ = Picture();
    frameB_ = Picture();
    difference_ = GreyPicture();
}

double MotionDetector::triggerCompare(const Picture& frame) {
    switch (phase_) {
        case -1:
            frameA_ = frame;
            frameB_ = frame;
            phase_ = 0;
            break;
        case 0:
            // The phase names the slot holding the older frame, so the previous one survives:
            // frame 2 goes to A, frame 3 to B.
            frameA_ = frame;
            phase_ = 1;
            break;
        default:
            frameB_ = frame;
            phase_ = 0;
            break;
    }
    return comparePictures(frameA_, frameB_, &difference_);
}

void IdleTimer::step(double similarity, double threshold, std::int64_t nowMs) {
    if (threshold >= similarity) {
        enabled_ = false;
        seconds_ = 0;
    } else if (!enabled_) {
        enabled_ = true;
        nextTickMs_ = nowMs + 1000;
    }
}

void IdleTimer::advanceTo(std::int64_t nowMs) {
    if (restartPeriod_) {
        restartPeriod_ = false;
        nextTickMs_ = nowMs + 1000;
    }
    if (!enabled_ || nowMs < nextTickMs_) return;
    // With a tick due at 2000 and now 4500, three ticks count and the next is due at 5000.
    const std::int64_t ticks = (nowMs - nextTickMs_) / 1000 + 1;
    seconds_ += static_cast<unsigned>(ticks);
    nextTickMs_ += ticks * 1000;
}

bool sceneIsLive(double similarity, double threshold, unsigned idleSeconds, int idleTimeout) {
    // The signed cast keeps a negative time-out from turning into a huge unsigned number.
    return threshold > similarity || static_cast<std::int64_t>(idleSeconds) <= idleTimeout;
}

}  // namespace vorlind
