// The mailbox's contract: one wake per empty-to-full, a newer frame replaces an unread one and counts as
// a drop, take empties the slot, clear throws the unread frame away without counting it.
#include "pipeline/frame_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vorlind {
namespace {

// One step of a script: 'p' puts a frame stamped with the next timestamp (1, 2, 3...), 't' takes,
// 'c' clears. Each take records the timestamp it got, or 0 for none.
struct Script {
    const char* name;
    std::string steps;
    int wakes;
    std::uint64_t dropped;
    std::vector<std::int64_t> taken;
    std::vector<std::uint64_t> sequences;  // sequence numbers of the frames taken
};

void PrintTo(const Script& s, std::ostream* os) {
    *os << s.name << " \"" << s.steps << '"';
}

class MailboxScript : public testing::TestWithParam<Script> {};

TEST_P(MailboxScript, WakesDropsAndTakesFollowTheContract) {
    const Script& s = GetParam();
    FrameMailbox box;
    int wakes = 0;
    box.setWake([&] { ++wakes; });
    std::int64_t stamp = 0;
    std::vector<std::int64_t> taken;
    std::vector<std::uint64_t> sequences;
    for (char step : s.steps) {
        switch (step) {
            case 'p':
                box.put(Picture(2, 1), ++stamp);
                break;
            case 't': {
                auto frame = box.take();
                taken.push_back(frame ? frame->timestampUs : 0);
                if (frame) {
                    sequences.push_back(frame->sequence);
                    EXPECT_EQ(frame->picture.width(), 2);  // the picture travels with its stamp
                }
                break;
            }
            case 'c':
                box.clear();
                break;
            default:
                FAIL() << "bad step " << step;
        }
    }
    EXPECT_EQ(wakes, s.wakes);
    EXPECT_EQ(box.dropped(), s.dropped);
    EXPECT_EQ(taken, s.taken);
    EXPECT_EQ(sequences, s.sequences);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, MailboxScript,
    testing::Values(Script{"EmptyTakeGivesNothing", "t", 0, 0, {0}, {}},
                    Script{"OnePutWakesOnce", "pt", 1, 0, {1}, {1}},
                    Script{"NewerReplacesUnreadAndCountsADrop", "pppt", 1, 2, {3}, {3}},
                    Script{"TakeEmptiesTheSlot", "ptt", 1, 0, {1, 0}, {1}},
                    Script{"EachEmptyToFullWakesAgain", "ptptpt", 3, 0, {1, 2, 3}, {1, 2, 3}},
                    Script{"WakeOnlyOnEmptyToFull", "pptpppt", 2, 3, {2, 5}, {2, 5}},
                    Script{"ClearEmptiesWithoutADrop", "pctpt", 2, 0, {0, 2}, {2}},
                    Script{"SequenceCountsEveryPutIncludingDropped", "ppctpt", 2, 1, {0, 3}, {3}}),
    [](const testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(MailboxThreads, EveryFramePutIsTakenOrCountedAsDropped) {
    // A producer faster than the owner: the owner sees strictly newer frames only, and nothing is lost
    // from the count. Run under ThreadSanitizer too.
    FrameMailbox box;
    std::mutex m;
    std::condition_variable cv;
    int pendingWakes = 0;
    box.setWake([&] {
        std::lock_guard lock(m);
        ++pendingWakes;
        cv.notify_one();
    });
    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= kFrames; ++i) box.put(Picture(1, 1), i);
        done = true;
        std::lock_guard lock(m);
        cv.notify_one();
    });
    std::uint64_t taken = 0;
    std::uint64_t lastSequence = 0;
    std::int64_t lastStamp = 0;
    for (;;) {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return pendingWakes > 0 || done.load(); });
            pendingWakes = 0;
        }
        while (auto frame = box.take()) {
            ++taken;
            EXPECT_GT(frame->sequence, lastSequence);
            EXPECT_GT(frame->timestampUs, lastStamp);
            lastSequence = frame->sequence;
            lastStamp = frame->timestampUs;
        }
        if (done && lastStamp == kFrames) break;
        if (done) {
            // The last put may land after the check above; one more look settles it.
            if (auto frame = box.take()) {
                ++taken;
                lastStamp = frame->timestampUs;
            }
            break;
        }
    }
    producer.join();
    EXPECT_EQ(lastStamp, kFrames) << "the newest frame is never lost";
    EXPECT_EQ(taken + box.dropped(), std::uint64_t(kFrames));
}

}  // namespace
}  // namespace vorlind
