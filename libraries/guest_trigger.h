// Automatic guest pictures: decides from the faces seen in successive camera frames when to take one.
// A picture is taken when exactly one face has stood still (its centre within a small distance, its
// size about the same) for the still time, at least the interval after the last picture, and not at
// the place of the last picture until that face has left (no face seen for kFaceGoneMs).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

class StillFaceTrigger {
  public:
    static constexpr std::int64_t kFaceGoneMs = 700;

    StillFaceTrigger(int stillMs, int intervalMs) : stillMs_(stillMs), intervalMs_(intervalMs) {}
    void setTimes(int stillMs, int intervalMs) {
        stillMs_ = stillMs;
        intervalMs_ = intervalMs;
    }
    // The faces found in the frame of time tMs (milliseconds, ascending), the frame frameWidth wide.
    // True when a picture is to be taken of that frame.
    bool see(std::int64_t tMs, const std::vector<Rect>& faces, int frameWidth);

  private:
    bool near(const Rect& a, const Rect& b, int frameWidth) const;

    int stillMs_, intervalMs_;
    std::optional<Rect> still_;  // the face standing still, where it began to
    std::int64_t stillSince_ = 0;
    std::int64_t lastSeen_ = 0;
    std::optional<Rect> shot_;  // where the last picture was taken, until that face has left
    std::optional<std::int64_t> lastShot_;
};

}  // namespace vorlind
