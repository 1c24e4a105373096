// Peak memory of library builds with pictures that used to take gigabytes: a small PNG of 10000 x 10000
// pixels, two files of 1000 MB named as pictures that are none, and a folder of large BMPs decoded by
// many workers at once. Prints the figures; the bounds follow the build's shared memory budget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

#include "libraries/builder.h"
#include "libraries/picture_io.h"
#include "libraries/test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

constexpr long long kMiB = 1 << 20;

void putBig32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back((x >> (8 * i)) & 0xFF);
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    putBig32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBig32(png,
             static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A one-colour RGB PNG of side x side pixels: a few hundred kilobytes that inflate to side² x 3 bytes.
std::vector<std::uint8_t> flatPng(int side) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBig32(header, side);
    putBig32(header, side);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    std::vector<std::uint8_t> row(1 + static_cast<std::size_t>(side) * 3, 0x66), idat(1 << 20);
    row[0] = 0;  // no filter
    z_stream zs{};
    deflateInit(&zs, 9);
    std::vector<std::uint8_t> all;
    for (int y = 0; y <= side; ++y) {
        zs.next_in = y < side ? row.data() : nullptr;
        zs.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
        do {
            zs.next_out = idat.data();
            zs.avail_out = static_cast<uInt>(idat.size());
            deflate(&zs, y < side ? Z_NO_FLUSH : Z_FINISH);
            all.insert(all.end(), idat.begin(), idat.end() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    chunk(png, "IDAT", all);
    chunk(png, "IEND", {});
    return png;
}

// A file of `bytes` that takes no disk: `head`, then a hole.
void sparseFile(const std::string& path, const std::vector<std::uint8_t>& head, long long bytes) {
    test::writeBytes(path, head);
    ASSERT_EQ(::truncate(path.c_str(), bytes), 0);
}

long long buildPeak(const std::string& folder, int threads, int* unreadable) {
    const long long peak = test::peakGrowth([&] {
        const SheetBuild b = buildSheet(collectPictures(folder), 24, nullptr, threads);
        if (b.unreadable != *unreadable) _exit(3);
    });
    return peak;
}

TEST(BuildMemory, BombsAndNonPicturesStayFarBelowTheBudget) {
    test::TempDir root;
    const std::string folder = root / "pictures";
    fs::create_directories(folder);
    const auto png = flatPng(10000);
    ASSERT_LT(png.size(), 400u * 1024);
    test::writeBytes(folder + "/bomb.png", png);
    sparseFile(folder + "/junk1.jpg", {}, 1000 * kMiB);
    sparseFile(folder + "/junk2.png", {}, 1000 * kMiB);
    writePictureFile(folder + "/photo.jpg", test::patterned(640, 480));
    int unreadable = 2;
    const long long peak = buildPeak(folder, 16, &unreadable);
    std::printf("peak growth, PNG of 10000 x 10000 and two 1000 MB non-pictures, 16 workers: %lld MB\n",
                peak / kMiB);
    ASSERT_GE(peak, 0);
    EXPECT_LT(peak, 64 * kMiB);
}

TEST(BuildMemory, LargeBmpsShareTheBudgetWhateverTheWorkers) {
    test::TempDir root;
    const std::string folder = root / "pictures";
    fs::create_directories(folder);
    // 5800 x 5800 black BMPs of 100 MB each: a worker holds the file and the decoded picture.
    constexpr int kSide = 5800;
    const long long pixelBytes = static_cast<long long>(Picture::strideFor(kSide)) * kSide;
    auto head = encodeBmp(Picture(1, 1));
    head.resize(54);
    for (int i = 0; i < 4; ++i) head[18 + i] = head[22 + i] = (kSide >> (8 * i)) & 0xFF;
    for (int k = 0; k < 12; ++k)
        sparseFile(folder + "/big" + std::to_string(k) + ".bmp", head, 54 + pixelBytes);
    int unreadable = 0;
    for (int threads : {1, 4, 16}) {
        const long long peak = buildPeak(folder, threads, &unreadable);
        std::printf("peak growth, 12 BMPs of %lld MB, %2d workers: %lld MB (budget %lld MB)\n",
                    pixelBytes / kMiB, threads, peak / kMiB, kBuildMemoryBudget / kMiB);
        ASSERT_GE(peak, 0);
        // The budget, plus what one picture may take beyond it and the tiles.
        EXPECT_LT(peak, kBuildMemoryBudget + 2 * pixelBytes + 64 * kMiB);
    }
}

}  // namespace
}  // namespace vorlind
