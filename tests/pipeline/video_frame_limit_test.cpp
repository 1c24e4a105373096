// A video file claiming giant frames is refused before any decoder allocates such a frame, also while
// the file is first probed for its streams' formats (a lone PNG is a video of one frame to the reader).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "pipeline/video_reader.h"
#include "pipeline_fixtures.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace vorlind {
namespace {

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// An RGB PNG that declares `w` x `h` pixels and holds `h` rows of `w` black pixels at most (fewer rows
// when the declared size is large: the file stays small and its data ends early).
std::vector<std::uint8_t> pngDeclaring(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(png, static_cast<std::uint32_t>(data.size()));
        const std::size_t at = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        be32(png, crc32(&png[at], png.size() - at));
    };
    std::vector<std::uint8_t> header;
    be32(header, w);
    be32(header, h);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, no interlace
    chunk("IHDR", header);
    // The rows (a filter byte each) in one stored deflate block, with the zlib header and checksum.
    const std::size_t rows = std::min<std::uint32_t>(h, 4), rowBytes = std::min<std::uint32_t>(w, 16) * 3 + 1;
    const std::vector<std::uint8_t> raw(rows * rowBytes, 0);
    std::vector<std::uint8_t> z = {0x78,
                                   0x01,
                                   0x01,
                                   static_cast<std::uint8_t>(raw.size()),
                                   static_cast<std::uint8_t>(raw.size() >> 8),
                                   static_cast<std::uint8_t>(~raw.size()),
                                   static_cast<std::uint8_t>(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    be32(z, static_cast<std::uint32_t>(raw.size()) << 16 | 1);  // Adler-32 of zero bytes: a = 1, b = length
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

// Opens `path` in a child process; returns the most memory taken from the allocator at once meanwhile,
// in MiB (at most 250), -1 when the file was not refused, -2 when the count does not see FFmpeg's
// allocations.
int openGrowthMiB(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        test::startAllocationCount();
        av_free(av_malloc(1 << 20));
        if (test::largestAllocation() < (1u << 20)) _exit(254);
        test::startAllocationCount();
        bool opened = true;
        {
            VideoReader reader;
            try {
                reader.open(path);
            } catch (const vorlind::Error&) {
                opened = false;
            }
        }
        const std::size_t peakMiB = test::peakAllocatedBytes() >> 20;
        _exit(opened ? 255 : static_cast<int>(std::min<std::size_t>(peakMiB, 250)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

TEST(VideoFrameLimit, GiantFramesAreRefusedBeforeTheProbeAllocatesThem) {
    test::TempDir dir;
    // 8192 x 8192 is twice the largest frame the reader takes; decoded it needs 192 MiB.
    const std::string giant = dir.file("giant.png");
    const auto bytes = pngDeclaring(8192, 8192);
    std::ofstream(giant, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const int growth = openGrowthMiB(giant);
    ASSERT_NE(growth, -2) << "the allocation count does not see FFmpeg's allocations";
    ASSERT_NE(growth, -1) << "a file with giant frames was opened";
    EXPECT_LT(growth, 48) << "MiB allocated while refusing it";

    // The same kind of file with a small picture opens and gives its size.
    const std::string small = dir.file("small.png");
    const auto smallBytes = pngDeclaring(8, 4);
    std::ofstream(small, std::ios::binary)
        .write(reinterpret_cast<const char*>(smallBytes.data()), smallBytes.size());
    VideoReader reader;
    ASSERT_NO_THROW(reader.open(small));
    EXPECT_EQ(reader.width(), 8);
    EXPECT_EQ(reader.height(), 4);
}

}  // namespace
}  // namespace vorlind
