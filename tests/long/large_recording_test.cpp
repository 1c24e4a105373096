// Long tests, not part of the quick suite: a recording past 1 GiB (about 1.1 GB written to the
// temporary folder and removed afterwards).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "pipeline/marked_frames.h"
#include "pipeline/pipeline_fixtures.h"
#include "pipeline/recorder.h"

namespace vorlind {
namespace {

// Past 1 GiB an AVI file goes on in extension chunks with their own index; the header's frame count
// must still cover them all. Uncompressed DPX frames of 1920 x 1080 fill 1 GiB in about 180 frames.
TEST(LargeRecording, PastOneGibibyteEveryFrameIsCounted) {
    constexpr int kWidth = 1920, kHeight = 1080;
    constexpr std::int64_t kGib = std::int64_t{1} << 30;
    const int frames = static_cast<int>(kGib / (kWidth * kHeight * 3)) + 8;
    test::TempDir dir;
    const std::string path = dir.file("large.avi");
    {
        VideoRecorder rec;
        rec.open(path, test::codecFor("dpx"), 25);
        for (int i = 0; i < frames; ++i) rec.addFrame(test::markedFrame(kWidth, kHeight, i));
        EXPECT_EQ(rec.framesWritten(), frames);
        EXPECT_EQ(rec.close(), frames);
    }
    ASSERT_GT(static_cast<std::int64_t>(std::filesystem::file_size(path)), kGib);
    const test::ReadBack back = test::readBack(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.frames, frames);
    EXPECT_EQ(back.inOrder, frames);
    EXPECT_NEAR(back.durationFrames, frames, 0.01);
}

}  // namespace
}  // namespace vorlind
