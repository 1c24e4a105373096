// FrameMailbox: how a capture or decode thread hands frames to the owner's thread.
//
// One slot. The producer puts the newest frame; a frame that the owner has not taken yet is replaced
// (dropped), so the owner never falls behind the source. The wake-up carries no frame and is merged:
// it is called only when the slot goes from empty to full, and the owner then takes whatever is newest.
// The owner's wake-up must be cheap and must not block (in the program: a queued call to the UI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "mosaic/picture.h"

namespace vorlind {

struct Frame {
    Picture picture;
    std::int64_t timestampUs = 0;  // source clock, microseconds
    std::uint64_t sequence = 0;    // counts frames put, from 1
};

class FrameMailbox {
  public:
    // Called on the producer's thread when a frame arrives in an empty slot.
    void setWake(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    void put(Picture picture, std::int64_t timestampUs) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            const bool wasEmpty = !slot_.has_value();
            if (!wasEmpty) ++dropped_;
            slot_ = Frame{std::move(picture), timestampUs, ++sequence_};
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
