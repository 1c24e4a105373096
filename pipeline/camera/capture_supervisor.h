// CaptureSupervisor: the capture thread that keeps a running device's stream alive, for any backend.
//
// A backend's device implements SupervisedStream (wait for a buffer, take it, restart the stream) and
// owns one CaptureSupervisor. The supervisor runs the thread: it hands every picture on to the
// mailbox and counts what it meets. A buffer call that fails leaves the stream running; a stream that
// delivers no frame for the stall time-out, or whose buffer calls fail in a burst, is restarted (at
// once, then after a pause that doubles at each try, with the device opened afresh). When that does
// not help, or the device is gone, it tells the owner and the thread ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "mosaic/picture.h"
#include "pipeline/camera/capture_device.h"
#include "pipeline/frame_mailbox.h"

namespace vorlind::camera {

// How patiently a running device is kept alive.
struct CaptureTiming {
    std::chrono::milliseconds stallTimeout{3000};    // no frame for this long: the stream has stalled
    std::chrono::milliseconds firstRetryDelay{500};  // pause before a restart, doubled at each try
    int maxRestarts = 4;                             // restarts without a frame before giving up
    int errorBurst = 8;                              // failed buffer calls in a row that restart the stream
    // Behind the sensor, the newest waiting buffer is taken and the older go back unconverted
    // (counted as stale), so that a picture is never older than one conversion.
    bool newestOnly = true;
};

// What one wait for a buffer ended with.
enum class StreamWait {
    Ready,     // a buffer (or an error) waits to be taken
    TimedOut,  // nothing within the time-out
    Woken,     // the supervisor's wake-up: the thread is to end
    Again,     // interrupted: wait again
};

// What one taken buffer brought.
struct Delivery {
    enum class Kind {
        Nothing,      // no buffer after all: wait again
        Frame,        // a frame; `picture` is empty for a short, empty or damaged one
        BufferError,  // a buffer call failed; the buffers went back to the device and the stream goes on
    };
    Kind kind = Kind::Nothing;
    std::optional<Picture> picture;
    std::int64_t timestampUs = 0;
    // When the device handed the buffer out, on the steady clock (see Frame::clockUs).
    std::int64_t clockUs = 0;
    // BufferError: why; Frame: why the buffer could not be given back ("" when it could).
    std::string error;
    std::uint64_t failedCalls = 0;  // buffer calls that failed on the way
    std::uint64_t stale = 0;        // older buffers given back for this newer one
};

// What a backend's device does for the supervisor. Called on the capture thread only, between
// CaptureSupervisor::start() and stop(). DeviceError (a DeviceGoneError when the device has gone)
// when the device cannot go on.
class SupervisedStream {
  public:
    virtual ~SupervisedStream() = default;
    // Waits up to `timeout` for a buffer of the stream or until `wakeFd` is readable.
    virtual StreamWait wait(std::chrono::milliseconds timeout, int wakeFd) = 0;
    // Takes the waiting buffer, converts it and gives it back to the device.
    virtual Delivery take() = 0;
    // Stops the stream and starts it again, the device opened afresh first when `reopen`. A
    // DeviceError ends only this try (the stream left stopped); a DeviceGoneError ends the thread.
    virtual void restart(bool reopen) = 0;
};

class CaptureSupervisor {
  public:
    explicit CaptureSupervisor(CaptureTiming timing = {}) : timing_(timing) {}
    ~CaptureSupervisor() { stop(); }
    CaptureSupervisor(const CaptureSupervisor&) = delete;
    CaptureSupervisor& operator=(const CaptureSupervisor&) = delete;

    // Starts the capture thread on a stream that runs already. Frames go into `mailbox`, which must
    // outlive the run. DeviceError when the thread cannot be set up (the stream is left to the caller).
    void start(SupervisedStream& stream, FrameMailbox& mailbox, CaptureEvents events);
    // Ends the capture thread; then no more frames are put and no event is called. The stream is
    // left to the caller. Does nothing when not running.
    void stop();
    bool running() const { return thread_.joinable(); }
    // Since the supervisor was made; safe to call from any thread.
    CaptureCounts counts() const {
        return {frames_.load(), dropped_.load(), errors_.load(), restarts_.load(), stale_.load()};
    }

    // Runs `change` with `device` stopped, and starts it again afterwards (with the same mailbox and
    // events) if it was running. A refused change is told rather than a failed start after it.
    template <typename Change>
    void whileStopped(CaptureDevice& device, Change change);

  private:
    void run(SupervisedStream& stream, const std::stop_token& stop);
    // Waits `delay` unless the thread is being stopped; true when it is.
    bool stopDuring(std::chrono::milliseconds delay, const std::stop_token& stop) const;
    void fail(const std::string& reason);

    const CaptureTiming timing_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> stale_{0};
    std::atomic<std::uint64_t> errors_{0};
    std::atomic<std::uint64_t> restarts_{0};
    // Set before the thread starts and left alone by other threads until it has ended.
    FrameMailbox* mailbox_ = nullptr;
    CaptureEvents events_;
    int wakeFd_ = -1;
    std::jthread thread_;  // last: joined (by stop()) before the members above go
};

template <typename Change>
void CaptureSupervisor::whileStopped(CaptureDevice& device, Change change) {
    FrameMailbox* mailbox = mailbox_;
    CaptureEvents events = events_;
    const bool wasRunning = device.running();
    device.stop();
    std::optional<DeviceError> refused;
    try {
        change();
    } catch (const DeviceError& e) {
        refused = e;
    }
    if (wasRunning) {
        try {
            device.start(*mailbox, std::move(events));
        } catch (const DeviceError&) {
            if (!refused) throw;
        }
    }
    if (refused) throw *refused;
}

}  // namespace vorlind::camera
