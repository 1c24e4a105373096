// FrameMailbox: how a capture or decode thread hands frames to the owner's thread.
//
// One slot. The producer puts the newest frame; a frame that the owner has not taken yet is replaced
// (dropped), so the owner never falls behind the source. The wake-up carries no frame and is merged:
// it is called only when the slot goes from empty to full, and the owner then takes whatever is newest.
// The owner's wake-up must be cheap and must not block (in the program: a queued call to the UI thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "mosaic/picture.h"

namespace vorlind {

// Microseconds of the steady clock (CLOCK_MONOTONIC), the clock the frames' clockUs is on.
inline std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Frame {
    Picture picture;
    std::int64_t timestampUs = 0;  // source clock, microseconds
    // When the source handed the picture out, on the steady clock: the driver's buffer time, or the
    // time a file's frame was due. How late a frame is when it is shown is measured from here.
    std::int64_t clockUs = 0;
    std::uint64_t sequence = 0;  // counts frames put, from 1
};

class FrameMailbox {
  public:
    // Called on the producer's thread when a frame arrives in an empty slot.
    void setWake(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    // `clockUs`: see Frame; a source that cannot tell passes the time of the put.
    void put(Picture picture, std::int64_t timestampUs) {
        put(std::move(picture), timestampUs, steadyMicros());
    }
    void put(Picture picture, std::int64_t timestampUs, std::int64_t clockUs) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            const bool wasEmpty = !slot_.has_value();
            if (!wasEmpty) ++dropped_;
            slot_ = Frame{std::move(picture), timestampUs, clockUs, ++sequence_};
            if (wasEmpty) wake = wake_;
        }
        if (wake) wake();
    }

    // Owner: the newest frame, if one arrived since the last take.
    std::optional<Frame> take() {
        std::lock_guard lock(mutex_);
        std::optional<Frame> out = std::move(slot_);
        slot_.reset();
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        slot_.reset();
    }

    std::uint64_t dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Frame> slot_;
    std::function<void()> wake_;
    std::uint64_t sequence_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace vorlind
