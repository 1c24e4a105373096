// A video file that is deleted or cut short while it plays in a loop: the source neither crashes nor
// hangs nor spins, and the output keeps the last picture made from it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "pipeline/dispatch.h"
#include "pipeline/video_source.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

using namespace std::chrono_literals;

// The owner's side, as the program runs it: wake-ups from the decode thread, end-of-stream events
// handled (the file is the active source, so it loops), each frame turned into the output picture.
class Owner {
  public:
    explicit Owner(VideoFileSource& s)
        : source_(s), state_(test::solidTileState({{0, 0, 0}}, 8, 1, 8, 4.0f / 3.0f)), dispatch_(state_) {
        params_.outputType = OutputType::FlipV;
        params_.fileSource = true;
        s.frames().setWake([this] { ring(); });
        s.setEventWake([this] { ring(); });
    }

    // Runs the owner's loop for `span`, or until `done` holds.
    void pump(
        std::chrono::milliseconds span, const std::function<bool()>& done = [] { return false; }) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until && !done()) {
            {
                std::unique_lock l(m_);
                cv_.wait_for(l, 20ms, [&] { return pending_; });
                pending_ = false;
            }
            if (!holdEvents) events += source_.handleEvents(true);
            if (auto f = source_.frames().take()) {
                dispatch_.fileFrame(std::move(f->picture), params_);
                lastOutput = dispatch_.output();
                ++frames;
            }
        }
    }

    // The source's thread calls this owner: it is stopped first.
    ~Owner() { source_.disconnect(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    const Picture& output() const { return dispatch_.output(); }

    int events = 0, frames = 0;
    bool holdEvents = false;  // leave end-of-stream events pending: the decode thread rests at the end
    Picture lastOutput;

  private:
    void ring() {
        {
            std::lock_guard l(m_);
            pending_ = true;
        }
        cv_.notify_all();
    }

    VideoFileSource& source_;
    MosaicState state_;
    FrameDispatch dispatch_;
    DispatchParams params_;
    std::mutex m_;
    std::condition_variable cv_;
    bool pending_ = false;
};

TEST(VideoFaults, DeletedOrCutShortWhilePlayingKeepsTheLastPictureAndNeverSpins) {
    enum class Fault { Deleted, TruncatedToNothing, TruncatedToHeader, TruncatedToHalf };
    struct Case {
        const char* name;
        Fault fault;
        bool playsOn;  // what is left still holds frames, so the loop goes on
    } cases[] = {
        {"deleted", Fault::Deleted, true},
        {"truncated to nothing", Fault::TruncatedToNothing, false},
        {"truncated to its header", Fault::TruncatedToHeader, false},
        {"truncated to half", Fault::TruncatedToHalf, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("clip.avi");
        // Larger than the reader's buffers, so that what is cut is really gone.
        ASSERT_TRUE(test::makeClip(path, 320, 240, 25, 20, "mjpeg"));
        const auto size = std::filesystem::file_size(path);

        VideoFileSource source;
        source.setPaced(false);
        Owner owner(source);
        ASSERT_TRUE(source.start(path));
        owner.pump(10s, [&] { return owner.events >= 2 && owner.frames > 0; });
        ASSERT_GE(owner.events, 2);
        // The fault strikes while the decode thread rests at the end of a pass, its buffers holding
        // the end of the file; what it reads from the start afterwards comes from the file as it is.
        owner.holdEvents = true;
        owner.pump(10s, [&] { return source.pendingEvents() > 0; });
        ASSERT_GT(source.pendingEvents(), 0);
        owner.pump(50ms);  // the pass's last frame, if it still waits
        owner.holdEvents = false;

        switch (c.fault) {
            case Fault::Deleted:
                std::filesystem::remove(path);
                break;
            case Fault::TruncatedToNothing:
                std::filesystem::resize_file(path, 0);
                break;
            case Fault::TruncatedToHeader:
                std::filesystem::resize_file(path, 2048);
                break;
            case Fault::TruncatedToHalf:
                std::filesystem::resize_file(path, size / 2);
                break;
        }
        const int eventsAtFault = owner.events, framesAtFault = owner.frames;
        if (c.playsOn) {
            owner.pump(10s, [&] { return owner.events >= eventsAtFault + 4; });
            EXPECT_GE(owner.events, eventsAtFault + 4);
            EXPECT_GT(owner.frames, framesAtFault);
        } else {
            // The source comes to rest instead of asking to loop an empty file for ever: after the
            // pending end of stream, one empty pass and then quiet.
            for (int spell = 0; spell < 25; ++spell) {
                const int events = owner.events, frames = owner.frames;
                owner.pump(200ms);
                if (owner.events == events && owner.frames == frames) break;
            }
            EXPECT_EQ(owner.events, eventsAtFault + 1);
            EXPECT_EQ(owner.frames, framesAtFault);
        }
        ASSERT_FALSE(owner.output().empty());
        EXPECT_EQ(owner.output(), owner.lastOutput);

        // Playing it again from the start is harmless too.
        source.seekToStart();
        source.run();
        owner.pump(100ms);
        source.disconnect();
        EXPECT_FALSE(owner.output().empty());
    }
}

}  // namespace
}  // namespace vorlind
