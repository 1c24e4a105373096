// Recordings under faults: a recording process killed at random points. Each frame carries its
// number (see marked_frames.h), so that a file read back shows which frames survived and in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>

#include "marked_frames.h"
#include "pipeline/recorder.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

// The one file a recording left in `dir` (finished or not), or empty.
std::string onlyFile(const std::string& dir) {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!found.empty()) return {};
        found = e.path().string();
    }
    return found;
}

// Records `frames` marked frames in a child process and kills it with SIGKILL once it has reported
// `killAfter` frames written (plus a random moment more). Returns the frames the child reported.
int recordAndKill(const std::string& path, const CodecInfo& codec, int frames, int killAfter,
                  std::chrono::microseconds extra) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(fds[0]);
        try {
            VideoRecorder rec;
            rec.open(path, codec, 25);
            for (int i = 0; i < frames; ++i) {
                rec.addFrame(test::markedFrame(64, 48, i));
                const int done = i + 1;
                if (write(fds[1], &done, sizeof done) != sizeof done) _exit(3);
            }
            rec.close();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    close(fds[1]);
    int reported = 0, done = 0;
    while (reported < killAfter && read(fds[0], &done, sizeof done) == sizeof done) reported = done;
    std::this_thread::sleep_for(extra);
    kill(child, SIGKILL);
    // Frames the child reported before it died.
    while (read(fds[0], &done, sizeof done) == sizeof done) reported = done;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return reported;
}

TEST(RecordingFaults, AKilledRecordingKeepsEveryFrameButTheLastFew) {
    // At most this many frames given before the kill may be missing from the file: those waiting for
    // the encoder thread, the one it encodes and the one being written.
    constexpr int kFew = VideoRecorder::kQueuedFrames + 2;
    constexpr int kFrames = 300;
    const CodecInfo& mjpeg = test::codecFor("MJPG");
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> killPoint(0, kFrames);
    std::uniform_int_distribution<int> extraUs(0, 3000);
    for (int round = 0; round < 20; ++round) {
        test::TempDir dir;
        const int killAfter = killPoint(random);
        const int written = recordAndKill(dir.file("killed.avi"), mjpeg, kFrames, killAfter,
                                          std::chrono::microseconds(extraUs(random)));
        ASSERT_GE(written, killAfter) << "round " << round;
        const std::string file = onlyFile(dir.path());
        if (written <= kFew) continue;  // killed before a frame could be kept
        ASSERT_FALSE(file.empty()) << "round " << round << ": no single file after " << written << " frames";
        // Where the user finds it: not hidden, and it plays as an AVI file.
        EXPECT_NE(std::filesystem::path(file).filename().string().front(), '.') << file;
        EXPECT_EQ(std::filesystem::path(file).extension(), ".avi") << file;
        const test::ReadBack back = test::readBack(file);
        ASSERT_TRUE(back.opened) << "round " << round << ": " << written << " frames written";
        EXPECT_GE(back.frames, written - kFew) << "round " << round;
        EXPECT_LE(back.frames, kFrames) << "round " << round;
        EXPECT_EQ(back.inOrder, back.frames) << "round " << round;
    }
}

}  // namespace
}  // namespace vorlind
