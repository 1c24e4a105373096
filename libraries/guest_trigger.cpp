#include "libraries/guest_trigger.h"

#include <algorithm>
#include <cstdlib>

namespace vorlind {

bool StillFaceTrigger::near(const Rect& a, const Rect& b, int frameWidth) const {
    // Centres within 6 % of the frame's width, sizes within a quarter of each other.
    const int tolerance = std::max(4, frameWidth * 6 / 100);
    const int dx = (a.x + a.w / 2) - (b.x + b.w / 2), dy = (a.y + a.h / 2) - (b.y + b.h / 2);
    return std::abs(dx) <= tolerance && std::abs(dy) <= tolerance &&
           4 * std::abs(a.w - b.w) <= std::max(a.w, b.w);
}

bool StillFaceTrigger::see(std::int64_t t, const std::vector<Rect>& faces, int frameWidth) {
    if (faces.empty()) {
        if (t - lastSeen_ >= kFaceGoneMs) {
            shot_.reset();  // the face has left: its place may be taken again
            still_.reset();
        }
        return false;
    }
    lastSeen_ = t;
    if (faces.size() != 1) {
        still_.reset();  // a picture of one guest at a time
        return false;
    }
    const Rect& f = faces.front();
    if (!still_ || !near(*still_, f, frameWidth)) {
        still_ = f;
        stillSince_ = t;
    }
    if (t - stillSince_ < stillMs_) return false;
    if (lastShot_ && t - *lastShot_ < intervalMs_) return false;
    if (shot_ && near(*shot_, f, frameWidth)) return false;
    shot_ = f;
    lastShot_ = t;
    return true;
}

}  // namespace vorlind
