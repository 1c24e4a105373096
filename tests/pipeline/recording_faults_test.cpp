// Recordings under faults: a recording process killed at random points. Each frame carries its
// number (see marked_frames.h), so that a file read back shows which frames survived and in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include "marked_frames.h"
#include "pipeline/avi_salvage.h"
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

// A disk that fills up: the child records under a file size limit (SIGXFSZ ignored, so a write past
// it fails with EFBIG as on a full disk) and reports the error it was given.
std::string recordUntilFull(const std::string& path, const CodecInfo& codec, long limit, Backlog backlog) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &fsize);
        std::string error = "no error";
        try {
            VideoRecorder rec;
            rec.open(path, codec, 25, backlog);
            for (int i = 0; i < 2000; ++i) {
                rec.addFrame(test::markedFrame(320, 240, i));
                // The window's way: live frames come at their pace, the file is finished behind.
                if (backlog == Backlog::Drop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (backlog == Backlog::Drop) {
                std::promise<RecordingOutcome> done;
                rec.finishInBackground([&](const RecordingOutcome& o) { done.set_value(o); });
                error = done.get_future().get().error;
            } else {
                rec.close();
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        (void)!write(fds[1], error.data(), error.size());
        _exit(0);
    }
    close(fds[1]);
    std::string error;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return error;
}

TEST(RecordingFaults, AFullDiskKeepsTheFramesWrittenWithTheirIndex) {
    const CodecInfo& mjpeg = test::codecFor("MJPG");
    constexpr long kLimit = 300 * 1024;
    struct Case {
        Backlog backlog;
        const char* name;
    } cases[] = {{Backlog::Wait, "command line"}, {Backlog::Drop, "window"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("full.avi");
        const std::string error = recordUntilFull(path, mjpeg, kLimit, c.backlog);
        EXPECT_NE(error.find("cannot write the recording"), std::string::npos) << error;
        EXPECT_NE(error.find(path + " keeps the first "), std::string::npos) << error;
        // Under its own name, and nothing else beside it.
        ASSERT_EQ(onlyFile(dir.path()), path);
        // The headers count the frames (a live recording's dropped frames as repeats of the one
        // before), an index lists them, and all that were given whole read back.
        VideoReader reader;
        reader.open(path);
        const std::int64_t frames = reader.frameCount();
        EXPECT_NE(error.find(" " + std::to_string(frames) + " frames"), std::string::npos) << error;
        const test::ReadBack back = test::readBack(path);
        ASSERT_TRUE(back.opened);
        ASSERT_GT(back.frames, 10);
        if (c.backlog == Backlog::Wait) {
            EXPECT_EQ(back.frames, frames);
            EXPECT_EQ(back.inOrder, back.frames);
        }
        EXPECT_LE(back.frames, frames);
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const std::size_t index = bytes.rfind("idx1");
        ASSERT_NE(index, std::string::npos);
        EXPECT_EQ(bytes.size() - index, 8 + 16 * static_cast<std::size_t>(frames));
        // The disk was used nearly to the end: at most the room of the index and a few frames is
        // given up.
        const auto size = static_cast<long>(bytes.size());
        EXPECT_LE(size, kLimit);
        const long frameBytes = size / back.frames;
        EXPECT_GE(size + 3 * frameBytes + 8192 + 16 * frames, kLimit);
    }
}

TEST(RecordingFaults, ADiskFullBeforeTheFirstFrameLeavesNothing) {
    test::TempDir dir;
    const std::string error =
        recordUntilFull(dir.file("none.avi"), test::codecFor("MJPG"), 4096, Backlog::Wait);
    EXPECT_NE(error, "no error");
    EXPECT_EQ(error.find("keeps"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A recording refused at its very start (the disk full before the file's header) closes every
// descriptor it opened: a show retries recording for hours.
TEST(RecordingFaults, ARefusedStartLeavesNoDescriptorOpen) {
    test::TempDir dir;
    const std::string path = dir.file("refused.avi");
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto startRefusedThrice = [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit fsize{};
        getrlimit(RLIMIT_FSIZE, &fsize);
        const rlimit saved = fsize;
        fsize.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &fsize);
        const auto before = openDescriptors();
        for (int i = 0; i < 3; ++i) {
            try {
                VideoRecorder rec;
                rec.open(path, test::codecFor("MJPG"), 25, Backlog::Wait);
                rec.addFrame(test::markedFrame(64, 48, 0));
                rec.close();
            } catch (const std::exception&) {
            }
        }
        const auto after = openDescriptors();
        setrlimit(RLIMIT_FSIZE, &saved);  // the test's messages go to a file
        if (after != before) {
            fprintf(stderr, "%ld descriptors left open\n", static_cast<long>(after - before));
            _exit(1);
        }
        fprintf(stderr, "no descriptor left open\n");
        _exit(0);
    };
    EXPECT_EXIT(startRefusedThrice(), ::testing::ExitedWithCode(0), "no descriptor left open");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A recording cut short at a byte of choice, as the muxer leaves it before its end: the list sizes
// still open and no index. The chunks of its frames, as [start, end) in the file.
struct CutRecording {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> frames;
};

CutRecording cutRecording(const std::string& dir) {
    const std::string path = dir + "/whole.avi";
    VideoRecorder rec;
    rec.open(path, test::codecFor("MJPG"), 25);
    for (int i = 0; i < 20; ++i) rec.addFrame(test::markedFrame(320, 240, i));
    rec.close();
    std::ifstream in(path, std::ios::binary);
    CutRecording cut{std::string((std::istreambuf_iterator<char>(in)), {}), {}};
    std::filesystem::remove(path);
    const auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(cut.bytes[at + b]);
        return v;
    };
    const std::size_t movi = cut.bytes.find("movi"), index = cut.bytes.rfind("idx1");
    for (std::size_t e = index + 8; e + 16 <= cut.bytes.size(); e += 16) {
        const std::size_t at = movi + le32(e + 8), size = le32(e + 12);
        cut.frames.emplace_back(at, at + 8 + size + (size & 1));
    }
    for (const std::size_t open : {std::size_t{4}, movi - 4}) cut.bytes.replace(open, 4, "\xff\xff\xff\xff");
    cut.bytes.resize(index);
    return cut;
}

TEST(RecordingFaults, ACutRecordingIsIndexedAsFarAsTheDiskAllows) {
    test::TempDir dir;
    const CutRecording whole = cutRecording(dir.path());
    ASSERT_EQ(whole.frames.size(), 20u);
    struct Case {
        const char* name;
        std::size_t cutAt;    // the file's length as the write left it
        std::size_t room;     // the disk's room for the file
        std::int64_t frames;  // kept; -1: fewer than the cut holds, but some
        bool indexed;
    } cases[] = {
        {"cut inside a frame", (whole.frames[12].first + whole.frames[12].second) / 2, 1 << 30, 12, true},
        {"no room for the index", whole.frames[12].second, whole.frames[12].second, -1, true},
        {"not even with one frame", whole.frames[0].second, whole.frames[0].second, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cut.avi");
        std::ofstream(path, std::ios::binary)
            .write(whole.bytes.data(), static_cast<std::streamsize>(c.cutAt));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit fsize{c.room, c.room};
            setrlimit(RLIMIT_FSIZE, &fsize);
            const int fd = ::open(path.c_str(), O_RDWR);
            const SalvagedAvi kept = salvageAvi(fd, std::vector<bool>(20, true));
            (void)!write(fds[1], &kept, sizeof kept);
            _exit(0);
        }
        close(fds[1]);
        SalvagedAvi kept;
        const bool told = read(fds[0], &kept, sizeof kept) == sizeof kept;
        close(fds[0]);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(told);
        if (c.frames >= 0) {
            EXPECT_EQ(kept.frames, c.frames);
        } else {
            EXPECT_GE(kept.frames, 1);
            EXPECT_LT(kept.frames, 12);
        }
        EXPECT_EQ(kept.indexed, c.indexed);
        EXPECT_LE(std::filesystem::file_size(path), c.room);
        const test::ReadBack back = test::readBack(path);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.frames, kept.frames);
        EXPECT_EQ(back.inOrder, back.frames);
    }
}

}  // namespace
}  // namespace vorlind
