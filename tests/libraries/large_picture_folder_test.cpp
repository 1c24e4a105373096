// A library built from a folder of 2,000 small pictures, one in a hundred of them damaged: every good
// picture becomes its tile, every bad one is left out and named, nothing hangs, and progress reaches
// the calling thread for every picture in order (that is what keeps the window repainting).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "libraries/builder.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Records the progress calls and on which thread they came.
struct ThreadRecorder : Progress {
    std::vector<std::string> statuses;
    std::vector<int> steps;
    int begins = 0, ends = 0, beginMaximum = -1;
    bool otherThread = false;
    std::thread::id owner = std::this_thread::get_id();
    void note() { otherThread = otherThread || std::this_thread::get_id() != owner; }
    void status(std::string_view t) override { note(), statuses.emplace_back(t); }
    void begin(int m) override { note(), ++begins, beginMaximum = m; }
    void step(int v) override { note(), steps.push_back(v); }
    void end() override { note(), ++ends; }
};

TEST(LargePictureFolder, GoodPicturesBecomeTilesBadOnesAreLeftOut) {
    constexpr int kPictures = 2000;
    constexpr int kTile = 12;
    test::TempDir root;
    const std::string folder = root / "pictures";
    fs::create_directories(folder);
    fs::create_directories(root / "data");
    std::size_t damaged = 0;
    for (int k = 0; k < kPictures; ++k) {
        char name[32];
        const Picture p = test::patterned(8, 8, k);
        if (k % 100 == 37) {
            ++damaged;
            std::snprintf(name, sizeof name, "bad%04d", k);
            const std::string base = folder + "/" + name;
            switch (k / 100 % 5) {
                case 0:
                    test::writeBytes(base + ".jpg", {});
                    break;
                case 1: {
                    auto png = encodePng(p);
                    png.resize(png.size() / 2);
                    test::writeBytes(base + ".png", png);
                    break;
                }
                case 2:
                    test::writeBytes(base + ".jpeg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
                    break;
                case 3: {
                    auto bmp = encodeBmp(p);
                    bmp[21] = 0x7F;  // claims to be vastly wide
                    test::writeBytes(base + ".bmp", bmp);
                    break;
                }
                default:
                    // Opening a pipe for reading waits for a writer: the builder must not.
                    ASSERT_EQ(::mkfifo((base + ".png").c_str(), 0600), 0);
            }
            continue;
        }
        const char* ext[] = {".png", ".bmp", ".jpg"};
        std::snprintf(name, sizeof name, "p%04d%s", k, ext[k % 3]);
        test::writeBytes(folder + "/" + name, k % 3 == 0   ? encodePng(p)
                                              : k % 3 == 1 ? encodeBmp(p)
                                                           : encodeJpeg(p));
    }

    // The builder takes the pictures in folder-listing order.
    const std::vector<std::string> pictures = collectPictures(folder);
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kPictures));
    LibraryCatalogue catalogue(root / "data", root / "res", kLibraryPasswordDefault);
    ThreadRecorder progress;
    SheetBuild build;
    buildLibrary(catalogue, "Two thousand", folder, kTile, &progress, &build);
    EXPECT_EQ(build.unreadable, static_cast<int>(damaged));
    const int good = kPictures - static_cast<int>(damaged);
    const int s = build.description.size;
    EXPECT_EQ(build.description, (PackageDescription{45, kTile, good}));

    // The package written holds the same sheet.
    const PackageContents stored =
        readPackage(packagePath(root / "data", "Two thousand"), kLibraryPasswordDefault);
    ASSERT_EQ(stored.sheet, build.sheet);

    // The good pictures in order, one cell each; the bad ones named in order.
    int cellK = 0;
    std::vector<std::string> badPaths;
    for (const std::string& path : pictures) {
        if (path.find("/bad") != std::string::npos) {
            badPaths.push_back(path);
            continue;
        }
        const int k = cellK++;
        const Picture cell = cutRect(build.sheet, Rect{(k / s) * kTile, (k % s) * kTile, kTile, kTile});
        const Picture expected = pictureTile(decodePictureReduced(test::fileBytes(path), 4 * kTile), kTile);
        ASSERT_NE(expected, Picture(kTile, kTile)) << path;
        EXPECT_EQ(cell, expected) << path;
    }
    EXPECT_EQ(cellK, good);
    EXPECT_EQ(build.unreadablePaths, badPaths);

    // Progress: one step per picture, in order, each on the calling thread.
    EXPECT_FALSE(progress.otherThread);
    EXPECT_EQ(progress.begins, 1);
    EXPECT_EQ(progress.beginMaximum, kPictures);
    EXPECT_EQ(progress.ends, 1);
    ASSERT_EQ(progress.steps.size(), static_cast<std::size_t>(kPictures));
    for (int k = 0; k < kPictures; ++k) ASSERT_EQ(progress.steps[static_cast<std::size_t>(k)], k);
    ASSERT_EQ(progress.statuses.size(), static_cast<std::size_t>(kPictures) + 1);
    EXPECT_EQ(progress.statuses[0], "1 / 2000");
    EXPECT_EQ(progress.statuses[1999], "2000 / 2000");
    EXPECT_EQ(progress.statuses.back(), "");
}

}  // namespace
}  // namespace vorlind
