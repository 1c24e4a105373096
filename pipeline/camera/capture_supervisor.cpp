// The supervised capture thread: hand-off, counts, stall and error-burst restarts with back-off.
#include "pipeline/camera/capture_supervisor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vorlind::camera {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void CaptureSupervisor::start(SupervisedStream& stream, FrameMailbox& mailbox, CaptureEvents events) {
    if (thread_.joinable()) throw DeviceError("the device is running already");
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw DeviceError(std::string("eventfd: ") + std::strerror(errno));
    wakeFd_ = wake;
    mailbox_ = &mailbox;
    events_ = std::move(events);
    thread_ = std::jthread([this, &stream](const std::stop_token& stop) { run(stream, stop); });
}

void CaptureSupervisor::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    thread_ = {};
    ::close(std::exchange(wakeFd_, -1));
    mailbox_ = nullptr;
    events_ = {};
}

bool CaptureSupervisor::stopDuring(milliseconds delay, const std::stop_token& stop) const {
    pollfd wake{wakeFd_, POLLIN, 0};
    const auto until = Clock::now() + delay;
    while (!stop.stop_requested()) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        const int r = ::poll(&wake, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
    }
    return true;
}

void CaptureSupervisor::fail(const std::string& reason) {
    if (events_.failed) events_.failed(reason);
}

// Wait for a buffer, take it, hand the picture on. A stream that goes quiet or keeps failing is
// restarted; a device that is gone ends the thread.
void CaptureSupervisor::run(SupervisedStream& stream, const std::stop_token& stop) {
    auto lastFrame = Clock::now();
    bool stalled = false;
    int restarts = 0;  // since the last frame
    int errorsInRow = 0;
    std::string lastError;  // since the last frame
    bool droppedSince = false;

    // One try to bring the stream back: the first (attempt 0) turns it off and on at once, later
    // ones wait a growing time and open the device afresh. False when the thread is to end (stopped,
    // or the device is gone and the failure told).
    auto restartStream = [&](int attempt) {
        if (attempt > 0) {
            const milliseconds delay = timing_.firstRetryDelay * (1 << std::min(attempt - 1, 6));
            if (stopDuring(delay, stop)) return false;
        }
        ++restarts_;
        try {
            stream.restart(attempt > 0);
        } catch (const DeviceGoneError& e) {
            fail(e.what());
            return false;
        } catch (const DeviceError& e) {
            lastError = e.what();  // the next try may do better
        }
        return true;
    };
    // Restarts after a stall or an error burst; false when the thread is to end.
    auto restart = [&](const char* why) {
        if (restarts >= timing_.maxRestarts) {
            if (!lastError.empty())
                fail("the device keeps failing (" + lastError + ")");
            else
                fail(droppedSince ? "the device sends only damaged frames" : why);
            return false;
        }
        if (!restartStream(restarts++)) return false;
        lastFrame = Clock::now();
        errorsInRow = 0;
        return true;
    };
    // A failed buffer call: counted, and a burst of them restarts the stream. False when the thread
    // is to end.
    auto bufferFailed = [&](const Delivery& d) {
        errors_ += d.failedCalls;
        lastError = d.error;
        return ++errorsInRow < timing_.errorBurst || restart("");
    };

    try {
        while (!stop.stop_requested()) {
            const auto left =
                std::chrono::ceil<milliseconds>(lastFrame + timing_.stallTimeout - Clock::now());
            const StreamWait waited = stream.wait(std::max(left, milliseconds(0)), wakeFd_);
            if (waited == StreamWait::Again) continue;
            if (waited == StreamWait::Woken || stop.stop_requested()) return;
            if (waited == StreamWait::TimedOut) {
                if (Clock::now() - lastFrame < timing_.stallTimeout) continue;
                if (!stalled) {
                    stalled = true;
                    if (events_.stalled) events_.stalled(true);
                }
                if (!restart("no picture came from the device")) return;
                continue;
            }

            Delivery d = stream.take();
            stale_ += d.stale;
            if (d.kind == Delivery::Kind::Nothing) continue;
            if (d.kind == Delivery::Kind::BufferError) {
                if (!bufferFailed(d)) return;
                continue;
            }
            if (!d.error.empty()) {
                if (!bufferFailed(d)) return;
            } else {
                errorsInRow = 0;
            }
            // A short, empty or damaged frame is left out; the next one may be whole.
            if (!d.picture) {
                ++dropped_;
                droppedSince = true;
                continue;
            }
            mailbox_->put(std::move(*d.picture), d.timestampUs, d.clockUs);
            ++frames_;
            lastFrame = Clock::now();
            restarts = 0;
            lastError.clear();
            droppedSince = false;
            if (stalled) {
                stalled = false;
                if (events_.stalled) events_.stalled(false);
            }
        }
    } catch (const DeviceError& e) {
        fail(e.what());
    }
}

}  // namespace vorlind::camera
