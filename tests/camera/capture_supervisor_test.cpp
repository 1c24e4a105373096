// The capture supervisor driven by a scripted stream, as any backend's device drives it: what a
// restart that fails, a device gone during a restart and a buffer that cannot go back lead to.
#include "pipeline/camera/capture_supervisor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vorlind::camera {
namespace {

using namespace std::chrono_literals;

// A stream that delivers its script, then nothing; its restarts work, fail or find the device gone.
class ScriptedStream final : public SupervisedStream {
  public:
    // Fails throws a DeviceError, after which the supervisor tries again up to its limit. Gone
    // throws a DeviceGoneError, which ends the capture at the first attempt.
    enum class Restart { Works, Fails, Gone };
    struct Step {
        Delivery delivery;
        const char* fatal = nullptr;  // take() throws this instead
    };

    ScriptedStream(std::vector<Step> script, Restart restart)
        : script_(script.begin(), script.end()), restart_(restart) {}

    StreamWait wait(std::chrono::milliseconds timeout, int wakeFd) override {
        // Ready is returned only while a step is left, so the take() that follows finds one to
        // hand out.
        if (!script_.empty()) return StreamWait::Ready;
        // With the script used up, only the wake descriptor can end the wait early. Otherwise the
        // full timeout passes, which is the silence the supervisor counts as a stall.
        pollfd wake{wakeFd, POLLIN, 0};
        const int r = ::poll(&wake, 1, static_cast<int>(timeout.count()));
        // An interrupted poll is no fault of the device, so the supervisor is told to wait again.
        if (r < 0) return StreamWait::Again;
        return r > 0 ? StreamWait::Woken : StreamWait::TimedOut;
    }

    Delivery take() override {
        // Needs a non-empty script. The step is removed before a fatal one throws, so it cannot be
        // delivered twice.
        Step step = std::move(script_.front());
        script_.pop_front();
        if (step.fatal != nullptr) throw DeviceError(step.fatal);
        return std::move(step.delivery);
    }

    void restart(bool reopen) override {
        // Noted before the throws below, so attempts that fail are listed too.
        reopens.push_back(reopen);
        if (restart_ == Restart::Fails) throw DeviceError("VIDIOC_STREAMON: Input/output error");
        if (restart_ == Restart::Gone) throw DeviceGoneError("the device was disconnected");
    }

    std::vector<bool> reopens;  // read after the supervisor has stopped

  private:
    std::deque<Step> script_;
    Restart restart_;
};

// A picture with a size makes this a good frame. An error text beside it means the buffer could
// not be given back, which does not spoil the picture already taken from it.
Delivery frame(std::string returnError = {}, std::uint64_t failedCalls = 0) {
    Delivery d;
    d.kind = Delivery::Kind::Frame;
    d.picture = Picture(4, 2);
    d.error = std::move(returnError);
    d.failedCalls = failedCalls;
    return d;
}

// The kind is Frame but the picture is left empty, which is how a damaged frame is told from a
// good one.
Delivery damagedFrame() {
    Delivery d;
    d.kind = Delivery::Kind::Frame;
    return d;
}

Delivery bufferError() {
    Delivery d;
    d.kind = Delivery::Kind::BufferError;
    d.error = "VIDIOC_DQBUF: Input/output error";
    d.failedCalls = 1;
    return d;
}

TEST(CaptureSupervisor, EndsWithTheReasonOfWhatWentWrongLast) {
    using Restart = ScriptedStream::Restart;
    using Step = ScriptedStream::Step;
    struct Case {
        const char* label;
        std::vector<Step> script;
        Restart restart;
        std::string failure;
        // In order: good frames, damaged frames, failed calls, restarts. {1, 0, 2, 3} is one frame
        // whose buffer return cost two failed calls, followed by three restarts.
        CaptureCounts counts;
        std::vector<bool> reopens;  // the first restart turns the stream off and on, later ones reopen
        bool stallTold = true;      // the stream went quiet (told once)
    };
    // The first case step by step: one frame arrives, 20 ms of silence follow, restart(false)
    // throws, two restart(true) calls throw as well, and with the limit of three reached the last
    // error becomes the reason.
    const std::vector<Case> cases = {
        {"restarts that keep failing",
         {{frame()}},
         Restart::Fails,
         "the device keeps failing (VIDIOC_STREAMON: Input/output error)",
         {1, 0, 0, 3},
         {false, true, true}},
        {"the device gone during a restart",
         {{frame()}},
         Restart::Gone,
         "the device was disconnected",
         {1, 0, 0, 1},
         {false}},
        {"a frame whose buffer cannot go back is still handed on",
         {{frame("VIDIOC_QBUF: Input/output error", 2)}},
         Restart::Works,
         "no picture came from the device",
         {1, 0, 2, 3},
         {false, true, true}},
        {"only damaged frames",
         {{damagedFrame()}, {damagedFrame()}},
         Restart::Works,
         "the device sends only damaged frames",
         {0, 2, 0, 3},
         {false, true, true}},
        {"a burst of buffer errors restarts, and the error is the reason at the end",
         {{bufferError()}, {bufferError()}},
         Restart::Works,
         "the device keeps failing (VIDIOC_DQBUF: Input/output error)",
         {0, 0, 2, 3},
         {false, true, true}},
        {"a fatal error of a buffer ends at once",
         {{frame()}, {{}, "the device returned an unknown buffer"}},
         Restart::Works,
         "the device returned an unknown buffer",
         {1, 0, 0, 0},
         {},
         false},
    };
    CaptureTiming timing;
    timing.stallTimeout = 20ms;
    timing.firstRetryDelay = 1ms;
    timing.maxRestarts = 3;
    // The buffer error case has exactly two errors in its script, just enough to reach the burst.
    timing.errorBurst = 2;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedStream stream(c.script, c.restart);
        CaptureSupervisor supervisor(timing);
        FrameMailbox mailbox;
        std::mutex mutex;
        std::condition_variable told;
        std::vector<std::string> failures;
        std::vector<bool> stalls;
        CaptureEvents events;
        // Called while the test thread waits below, so the lock guards both lists, and the
        // notification ends the wait.
        events.failed = [&](const std::string& reason) {
            std::lock_guard lock(mutex);
            failures.push_back(reason);
            told.notify_all();
        };
        events.stalled = [&](bool stalled) {
            std::lock_guard lock(mutex);
            stalls.push_back(stalled);
        };
        supervisor.start(stream, mailbox, events);
        {
            std::unique_lock lock(mutex);
            // The limit only keeps a broken build from hanging.
            ASSERT_TRUE(told.wait_for(lock, 120s, [&] { return !failures.empty(); }));
        }
        // The capture has already ended by itself, and stop() must cope with that. After it
        // nothing writes to the lists or to stream.reopens any more, so they are read without the
        // lock.
        supervisor.stop();
        EXPECT_FALSE(supervisor.running());
        EXPECT_EQ(failures, std::vector<std::string>{c.failure});
        EXPECT_EQ(supervisor.counts(), c.counts);
        EXPECT_EQ(stream.reopens, c.reopens);
        EXPECT_EQ(stalls, c.stallTold ? std::vector<bool>{true} : std::vector<bool>{});
        // Damaged frames must not reach the mailbox; a good one stays there even though the
        // capture failed later.
        EXPECT_EQ(mailbox.take().has_value(), c.counts.frames > 0);
    }
}

}  // namespace
}  // namespace vorlind::camera
