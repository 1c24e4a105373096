// The library builder: picture collection, the crop rule, sheet layout, progress, threads, and the
// build's refusals; "Recreate library".
#include "libraries/builder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "mosaic/resample.h"
#include "mosaic/tile_set.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Records every progress call as text.
struct Recorder : Progress {
    // One list for all four kinds of call, so a test can check the order between them as well as
    // their number.
    std::vector<std::string> calls;
    void status(std::string_view t) override { calls.push_back("status " + std::string(t)); }
    void begin(int m) override { calls.push_back("begin " + std::to_string(m)); }
    void step(int v) override { calls.push_back("step " + std::to_string(v)); }
    void end() override { calls.push_back("end"); }
};

// Picture 3, for example, gets 60 and 195 in the first two channels. The values stay in a byte
// without wrapping up to k = 12; beyond that the casts wrap.
Bgr colourOf(int k) {
    return Bgr{static_cast<std::uint8_t>(20 * k), static_cast<std::uint8_t>(255 - 20 * k), 77};
}

// Pictures of one flat colour each, named so that sorting gives their number; formats rotate.
std::vector<std::string> flatPictures(const std::string& folder, int n) {
    std::vector<std::string> paths;
    // Both formats are lossless, so a tile's pixel can be compared with colourOf(k) exactly; a
    // JPEG here could shift the colours.
    const char* ext[] = {".bmp", ".png", ".bmp"};
    for (int k = 0; k < n; ++k) {
        // Starting at 100 keeps each number three digits long, so that text order is number order:
        // p109 sorts before p110, where a bare p10 would sort before p2.
        const std::string path = folder + "/p" + std::to_string(100 + k) + ext[k % 3];
        // The shapes differ on purpose: 30 x 20 for picture 0, 40 x 40 for picture 10, 45 x 50 for
        // picture 15. A flat colour comes out of the crop and the resample unchanged.
        writePictureFile(path, Picture(30 + k, 20 + 2 * k, colourOf(k)));
        paths.push_back(path);
    }
    return paths;
}

// The accepted positions step by 4 pixels from 12: position 3 gives 12 + 3 * 4 = 24 and position
// 12 gives 60. Positions outside the list are held to its nearest end, not refused.
TEST(Builder, TileSizeChoice) {
    // -1: the dialog's OK without a choice; 13: past the list's end, as the spin edit's limit holds it.
    const std::pair<int, int> cases[] = {{-1, 12}, {0, 12}, {3, 24}, {12, 60}, {13, 60}};
    for (const auto& [position, size] : cases) EXPECT_EQ(basicSizeForChoice(position), size) << position;
}

TEST(Builder, CollectsPicturesByExtensionInAnyCaseWithoutSubfolders) {
    test::TempDir dir;
    // Only the last extension counts, so i.jpg.txt is no picture, while the bare name .jpg is
    // taken as one. The names e.gif, g.jpe, h and p.hei must be left out.
    for (const char* name : {"A.JPG", "b.Png", "c.jpeg", "d.bmp", "e.gif", "f.tif", "g.jpe", "h", "i.jpg.txt",
                             ".jpg", "k.HEIC", "l.heif", "m.avif", "n.WebP", "o.TIFF", "p.hei"})
        test::writeBytes(dir / name, {0});
    fs::create_directory(dir / "sub");
    test::writeBytes(dir / "sub/j.jpg", {0});
    // A folder with a picture's extension must not be collected, so the name alone is not enough.
    fs::create_directory(dir / "folder.jpg");
    std::vector<std::string> found = collectPictures(dir.str());
    // The order collectPictures returns is not under test. Sorting goes by byte value, with the
    // dot before capitals and capitals before small letters, and the expected list is written in
    // that order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const char* name : {".jpg", "A.JPG", "b.Png", "c.jpeg", "d.bmp", "f.tif", "k.HEIC", "l.heif",
                             "m.avif", "n.WebP", "o.TIFF"})
        expected.push_back(dir / name);
    EXPECT_EQ(found, expected);
    // A folder that does not exist is an error, unlike an existing folder without pictures, for
    // which buildLibrary has its own refusal.
    EXPECT_THROW(collectPictures(dir / "absent"), std::runtime_error);
}

TEST(Builder, CropsToTheCentredSquareWithHalvesToEven) {
    struct Case {
        int w, h;
        Rect r;
    };
    // The offset is half the surplus on the longer side: 400 x 300 gives 100 / 2 = 50, 301 x 300
    // gives 0.5 and so 0, 303 x 300 gives 1.5 and so 2, and 300 x 401 gives 50.5 and so 50.
    for (const Case& c : {Case{400, 300, {50, 0, 300, 300}}, Case{300, 401, {0, 50, 300, 300}},
                          Case{300, 300, {0, 0, 300, 300}}, Case{301, 300, {0, 0, 300, 300}},
                          Case{303, 300, {2, 0, 300, 300}}, Case{300, 303, {0, 2, 300, 300}},
                          // halves rounding apart (0.5 to 0, 1.5 to 2) keep one row more than columns
                          Case{1, 2, {0, 0, 1, 2}}})
        EXPECT_EQ(centredSquare(c.w, c.h), c.r) << c.w << " x " << c.h;
}

TEST(Builder, TileIsTheFastLinearResampleOfTheCrop) {
    // The pattern makes a shifted crop or another filter show up in the pixels, which a flat
    // colour would hide. The crop's left edge is (400 - 300) / 2 = 50.
    const Picture p = test::patterned(400, 300);
    EXPECT_EQ(pictureTile(p, 24), resampleFastLinear(cutRect(p, Rect{50, 0, 300, 300}), 24, 24));
}

TEST(Builder, LaysPicturesColumnByColumnAndReportsProgress) {
    test::TempDir dir;
    const auto pictures = flatPictures(dir.str(), 10);
    Recorder progress;
    // Ten pictures need a side of 4, since 3 x 3 holds only nine, and 4 cells of 24 pixels make
    // the 96 checked below.
    const SheetBuild b = buildSheet(pictures, 24, &progress);
    EXPECT_EQ(b.description, (PackageDescription{4, 24, 10}));
    EXPECT_EQ(b.sheet.width(), 96);
    EXPECT_EQ(b.sheet.height(), 96);
    EXPECT_EQ(b.unreadable, 0);
    for (int k = 0; k < 10; ++k) {
        // The column is the quotient and the row the remainder, so tiles run down a column first:
        // tile 6 is in column 1, row 2, at x = 24, y = 48.
        const int x = (k / 4) * 24, y = (k % 4) * 24;
        EXPECT_EQ(b.sheet.pixel(x + 12, y + 12), colourOf(k)) << k;
        // The centre alone would not show a tile that is too small or off by a pixel, so the
        // cell's first and last pixels are checked too.
        EXPECT_EQ(b.sheet.pixel(x, y), colourOf(k)) << k;
        EXPECT_EQ(b.sheet.pixel(x + 23, y + 23), colourOf(k)) << k;
    }
    EXPECT_EQ(b.sheet.pixel(3 * 24 + 5, 3 * 24 + 5), Bgr{});  // the cells after the last tile stay black
    // One begin, a status and a step for each of the ten pictures, and two closing calls, 23 in
    // all. Picture k's status is at index 1 + 2k and its step right after it; status counts from
    // 1, step from 0.
    ASSERT_EQ(progress.calls.size(), 1u + 2 * 10 + 2);
    EXPECT_EQ(progress.calls.front(), "begin 10");
    EXPECT_EQ(progress.calls[1], "status 1 / 10");
    EXPECT_EQ(progress.calls[2], "step 0");
    EXPECT_EQ(progress.calls[19], "status 10 / 10");
    EXPECT_EQ(progress.calls[20], "step 9");
    EXPECT_EQ(progress.calls.back(), "end");
}

TEST(Builder, SheetSizesFollowThePictureCount) {
    test::TempDir dir;
    const auto all = flatPictures(dir.str(), 16);
    struct Case {
        int n, side;
    };
    // The side is the whole part of the count's square root, plus one: 10 gives 3 + 1 = 4. A
    // square count therefore gets a column more than it needs, as 9 gives 4 and 16 gives 5.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{9, 4}, Case{10, 4}, Case{16, 5}}) {
        // A count of 0 passes an empty list, which buildSheet accepts and answers with a sheet of
        // one cell; refusing an empty folder is left to buildLibrary.
        const SheetBuild b = buildSheet(std::vector<std::string>(all.begin(), all.begin() + c.n), 12);
        EXPECT_EQ(b.description, (PackageDescription{c.side, 12, c.n}));
        EXPECT_EQ(b.sheet.width(), 12 * c.side);
    }
    // One picture still gets a side of 2, so the sheet is 2 * 60 = 120 pixels wide.
    EXPECT_EQ(buildSheet({all[0]}, 60).sheet.width(), 120);
}

TEST(Builder, ThreadsDoNotChangeTheSheet) {
    test::TempDir dir;
    std::vector<std::string> pictures;
    for (int k = 0; k < 23; ++k) {
        // JPEG loss does no harm here, because the builds are compared with each other and read
        // the same files.
        const std::string path = dir / ("q" + std::to_string(k) + (k % 2 ? ".jpg" : ".png"));
        // Widths run from 50 to 336 pixels, so the pictures take unequal work and may finish out
        // of order. The sheet must depend on their place in the list, not on which is done first.
        writePictureFile(path, test::patterned(50 + 13 * k, 40 + 7 * (k % 5), k));
        pictures.push_back(path);
    }
    // An unreadable file has to be left out in the same way however the work is divided, so its
    // place must not depend on timing.
    pictures.push_back(dir / "missing.jpg");
    // The build on one thread is the reference for the others.
    const SheetBuild one = buildSheet(pictures, 20, nullptr, 1);
    for (int threads : {2, 3, 8}) {
        const SheetBuild many = buildSheet(pictures, 20, nullptr, threads);
        EXPECT_EQ(many.sheet, one.sheet) << threads;
        EXPECT_EQ(many.unreadable, 1);
    }
}

TEST(Builder, AFileThatCannotBeReadIsLeftOutAndNamed) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* reason;  // in the file's warning
    };
    const std::vector<std::uint8_t> jpeg = encodeJpeg(test::patterned(64, 64), 90);
    auto huge = encodeBmp(Picture(4, 4, Bgr{9, 9, 9}));
    // Bytes 18 to 21 of a BMP hold the width, low byte first, and the height follows. Setting the
    // second byte turns a width of 4 into 0x7F04, which is 32516, while the file itself stays
    // tiny.
    huge[19] = huge[23] = 0x7F;  // claims a vast picture
    const Case cases[] = {
        {"empty.jpg", [](const std::string& p) { test::writeBytes(p, {}); }, kNotAPicture},
        {"broken.jpg", [](const std::string& p) { fs::create_symlink("absent.jpg", p); },
         "No such file or directory"},
        {"notes.jpg",
         [](const std::string& p) {
             test::writeBytes(p, {'n', 'o', 't', 'e', 's'});
         },
         kNotAPicture},
        {"truncated.jpg",
         [&](const std::string& p) {
             // The first half of a valid JPEG: it starts as a picture should, yet must count as
             // unreadable and not be used as far as it goes.
             test::writeBytes(p, {jpeg.begin(), jpeg.begin() + jpeg.size() / 2});
         },
         "data ends early"},
        {"huge.bmp", [&](const std::string& p) { test::writeBytes(p, huge); }, "picture too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto pictures = flatPictures(dir.str(), 3);
        const std::string bad = dir / c.name;
        c.make(bad);
        // The bad file goes second, between good ones, so a cell left empty for it would shift the
        // pictures behind it. Counting it would also show: four pictures would need a side of 3,
        // not 2.
        pictures.insert(pictures.begin() + 1, bad);
        const SheetBuild b = buildSheet(pictures, 12);
        // Not counted: three pictures on a sheet of two by two, laid without a gap.
        EXPECT_EQ(b.description, (PackageDescription{2, 12, 3}));
        // With a side of 2 the pictures lie at column k / 2, row k % 2, and 6 is the middle of a
        // 12-pixel cell.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(b.sheet.pixel((k / 2) * 12 + 6, (k % 2) * 12 + 6), colourOf(k)) << k;
        EXPECT_EQ(b.unreadable, 1);
        // The path is reported by itself as well as inside the warning text, and both must name
        // the file that was left out.
        EXPECT_EQ(b.unreadablePaths, std::vector<std::string>{bad});
        ASSERT_EQ(b.unreadableFiles.size(), 1u);
        EXPECT_NE(b.unreadableFiles[0].find(bad), std::string::npos) << b.unreadableFiles[0];
        EXPECT_NE(b.unreadableFiles[0].find(c.reason), std::string::npos) << b.unreadableFiles[0];
    }
}

TEST(Builder, AFolderOfPicturesNoneOfWhichCanBeReadGivesNoPackage) {
    test::TempDir root;
    fs::create_directories(root / "data");
    fs::create_directories(root / "pics");
    // Both files have picture extensions, so they are collected and the folder is not refused as
    // holding no pictures. The failure comes only when neither can be decoded.
    test::writeBytes(root / "pics/a.jpg", {});
    test::writeBytes(root / "pics/b.png", {'x'});
    LibraryCatalogue catalogue(root / "data", root / "res", kLibraryPasswordDefault);
    const std::size_t names = catalogue.names().size();
    try {
        buildLibrary(catalogue, "Nothing", root / "pics", 12);
        ADD_FAILURE() << "built";
    } catch (const PackageError& e) {
        // The error must name a file that could not be read, so that the user learns more than
        // that the build failed.
        EXPECT_NE(std::string(e.what()).find(root / "pics/a.jpg"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(packagePath(root / "data", "Nothing")));
    EXPECT_EQ(catalogue.names().size(), names);
}

// A data folder without packages, a folder of five flat pictures and a resource folder with a
// single built-in sheet, for the tests that run a whole build.
struct BuildFixture {
    // Must stay the first member: data and pictures are initialised from it, and members are
    // initialised in the order of their declaration.
    test::TempDir root;
    std::string data = root / "data";
    std::string pictures = root / "pics";
    BuildFixture() {
        fs::create_directories(data);
        fs::create_directories(pictures);
        fs::create_directories(root / "res/libraries");
        // Only the sheet of library 0 is made, so a test with this fixture can load position 0 but
        // not the other built-in libraries.
        writePictureFile(root / "res/libraries/cd-covers.jpg", Picture(48, 48, Bgr{1, 2, 3}));
        flatPictures(pictures, 5);
    }
    // Each call makes a new catalogue that lists just the four built-in names. A library built
    // through it is appended, so the first one gets position 4.
    LibraryCatalogue catalogue() const {
        return LibraryCatalogue(data, root / "res", kLibraryPasswordDefault);
    }
};

TEST(BuildLibrary, WritesThePackageThenAppendsTheName) {
    BuildFixture f;
    LibraryCatalogue c = f.catalogue();
    // Receives the sheet and description as built, to compare with what is read back from the
    // file.
    SheetBuild details;
    const std::string path = buildLibrary(c, "Mine", f.pictures, 16, nullptr, &details);
    EXPECT_EQ(path, f.data + "/Data/Mine.lib");
    EXPECT_EQ(c.names().back(), "Mine");
    EXPECT_EQ(c.names().size(), 5u);
    const PackageContents p = readPackage(path, kLibraryPasswordDefault);
    // Five pictures need a side of 3, as 2 x 2 holds four.
    EXPECT_EQ(p.description, (PackageDescription{3, 16, 5}));
    // Equality to the pixel means the package must store the sheet without loss.
    EXPECT_EQ(p.sheet, details.sheet);
    // The new library loads.
    MosaicState s;
    c.loadLib(4, s);
    EXPECT_EQ(s.tileCount, 5);
    EXPECT_EQ(s.tileWidth, 16);
}

// Whatever tile size and picture count a build has, the loader takes what the builder wrote.
TEST(BuildLibrary, EveryTileSizeAndCountTheBuilderMakesLoads) {
    BuildFixture f;
    fs::create_directory(f.root / "one");
    flatPictures(f.root / "one", 1);
    fs::create_directory(f.root / "nine");
    flatPictures(f.root / "nine", 9);  // a square count: one column more than the pictures fill
    LibraryCatalogue c = f.catalogue();
    // Each build appends one name, so the position moves on with the builds. A build that added no
    // name would make the following loads miss their library.
    int position = kBuiltInLibraries;
    for (const std::string& folder : {f.pictures, f.root / "one", f.root / "nine"}) {
        for (int t = kMinBasicSize; t <= kMaxBasicSize; t += 4) {
            // The folder's name and the tile size make names such as nine24, which do not repeat;
            // a repeated name would be refused as an existing package.
            const std::string name = fs::path(folder).filename().string() + std::to_string(t);
            SCOPED_TRACE(name);
            SheetBuild details;
            buildLibrary(c, name, folder, t, nullptr, &details);
            MosaicState s;
            const LoadResult r = c.loadLib(position++, s);
            // An invalid description does not throw but loads the first built-in library instead,
            // so this flag has to be checked.
            EXPECT_FALSE(r.fellBack);
            EXPECT_EQ(s.tileWidth, t);
            EXPECT_EQ(s.tileCount, details.description.count);
            EXPECT_EQ(s.loadedSheet, details.sheet);
        }
    }
}

TEST(BuildLibrary, RefusesBadNamesAndExistingPackagesWritingNothing) {
    BuildFixture f;
    LibraryCatalogue c = f.catalogue();
    buildLibrary(c, "Taken", f.pictures, 12);
    const auto before = test::fileBytes(f.data + "/Data/Taken.lib");
    const std::size_t listed = c.names().size();
    // The empty name, the two dot names and those with a slash cannot name a file inside the
    // package folder; the last one is refused because its package exists.
    for (const char* name : {"", ".", "..", "a/b", "../escape", "Taken"}) {
        try {
            buildLibrary(c, name, f.pictures, 12);
            ADD_FAILURE() << name;
        } catch (const PackageError& e) {
            EXPECT_FALSE(std::string(e.what()).starts_with("Error: ")) << e.what();
        }
    }
    // 73 is past the largest tile size, so the size is checked as well as the name.
    EXPECT_THROW(buildLibrary(c, "Odd", f.pictures, 13 + 60), PackageError);
    EXPECT_EQ(c.names().size(), listed);
    // From the package folder, ../escape would lead to a file directly in the data folder, and
    // this listing would show it.
    EXPECT_EQ(test::folderEntries(f.data), (std::vector<std::string>{"Data"}));
    EXPECT_EQ(test::folderEntries(f.data + "/Data"), (std::vector<std::string>{"Taken.lib"}));
    // The refused build must not have truncated or rewritten the package already there.
    EXPECT_EQ(test::fileBytes(f.data + "/Data/Taken.lib"), before);
    EXPECT_FALSE(fs::exists(f.root / "escape.lib"));
}

TEST(BuildLibrary, AFolderWithoutPicturesIsRefusedWritingNothing) {
    BuildFixture f;
    const std::string empty = f.root / "notes";
    fs::create_directories(empty + "/sub");
    test::writeBytes(empty + "/readme.txt", {'h', 'i'});
    writePictureFile(empty + "/sub/deeper.png", Picture(8, 8, Bgr{1, 2, 3}));  // subfolders are not searched
    LibraryCatalogue c = f.catalogue();
    try {
        buildLibrary(c, "Nothing", empty, 24);
        ADD_FAILURE() << "built";
    } catch (const PackageError& e) {
        // The whole text is compared, so a change to the formats collected must be made in this
        // message too.
        EXPECT_EQ(std::string(e.what()),
                  "the folder " + empty + " holds no JPEG, PNG, BMP, HEIC, AVIF, WebP or TIFF pictures");
    }
    EXPECT_EQ(c.names().size(), 4u);
    // Not even the package folder is made, so the refusal has to come before any folder is
    // created.
    EXPECT_FALSE(fs::exists(f.data + "/Data"));
}

TEST(BuildLibrary, AFailedWriteAddsNoNameAndLeavesNoFile) {
    BuildFixture f;
    test::writeBytes(f.data + "/Data", {0});  // the package folder cannot be created
    LibraryCatalogue c = f.catalogue();
    EXPECT_THROW(buildLibrary(c, "X", f.pictures, 12), PackageError);
    EXPECT_EQ(c.names().size(), 4u);
    // The one entry is the file the test put there, left in place.
    EXPECT_EQ(test::folderEntries(f.data), (std::vector<std::string>{"Data"}));
}

// What keeps the package from being written is found before the first picture is decoded: the build
// reports no progress at all, and says why in the system's words.
TEST(BuildLibrary, APackageThatCannotBeWrittenIsRefusedBeforeAnyPictureIsDecoded) {
    struct Case {
        const char* what;
        std::function<void(const BuildFixture&)> prepare;
        std::function<std::string(const BuildFixture&)> message;  // the start of the error
    };
    const Case cases[] = {
        {"a package of that name exists",
         [](const BuildFixture& f) {
             fs::create_directory(f.data + "/Data");
             // One byte is no valid package, but the name is taken as soon as the file exists.
             test::writeBytes(f.data + "/Data/Big.lib", {1});
         },
         [](const BuildFixture&) { return std::string("a library named \"Big\" already exists"); }},
        {"a file where the package folder should be",
         [](const BuildFixture& f) { test::writeBytes(f.data + "/Data", {0}); },
         [](const BuildFixture& f) {
             return "cannot create a file in " + f.data + "/Data: Not a directory";
         }},
        // No file can be made in the kernel's folder of system values, by any user.
        {"a package folder in which no file can be made",
         [](const BuildFixture& f) { fs::create_directory_symlink("/sys", f.data + "/Data"); },
         [](const BuildFixture& f) { return "cannot create a file in " + f.data + "/Data: "; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildFixture f;
        // The obstacle is set up before the catalogue is made and the build starts, and each case
        // gets a new fixture.
        c.prepare(f);
        LibraryCatalogue catalogue = f.catalogue();
        Recorder progress;
        try {
            buildLibrary(catalogue, "Big", f.pictures, 24, &progress);
            ADD_FAILURE() << "built";
        } catch (const PackageError& e) {
            const std::string what = e.what();
            // Only the start is compared, because the system's reason for refusing a file in /sys
            // can depend on the user running the test.
            EXPECT_TRUE(what.starts_with(c.message(f))) << what;
            // A message that stops after the colon would pass the check above, so this one demands
            // a reason behind it.
            EXPECT_FALSE(what.ends_with(": ")) << "no reason given";
        }
        // An empty list means not even begin was called; the check for a writable package has to
        // stay ahead of the decoding.
        EXPECT_EQ(progress.calls, std::vector<std::string>{});
        EXPECT_EQ(catalogue.names().size(), 4u);
    }
}

// A disk that fills up while the package is written: the error says so, and nothing is left behind.
TEST(BuildLibrary, AWriteThatFailsSaysWhy) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement, instead of going on from a fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BuildFixture f;
    LibraryCatalogue c = f.catalogue();
    fs::create_directory(f.data + "/Data");
    // Files of this process may grow to 512 bytes; past that a write fails with EFBIG, as on a full disk.
    const auto buildOnAFullDisk = [&] {
        // The signal's default action would end the process at the limit. Ignored, it lets the
        // write return EFBIG, which the build can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            buildLibrary(c, "Big", f.pictures, 60);
        } catch (const PackageError& e) {
            // The death test matches its pattern against what the child writes to the error
            // stream.
            std::fprintf(stderr, "%s\n", e.what());
            std::_Exit(0);
        }
        // Reached only if the build did not throw a PackageError; the code 1 then fails the
        // expectation.
        std::_Exit(1);
    };
    // The start of the path is left open, since the child sets up a fixture of its own and its
    // folder may differ from the one here.
    EXPECT_EXIT(buildOnAFullDisk(), ::testing::ExitedWithCode(0),
                "cannot write .*/Data/Big.lib: " + std::string(std::strerror(EFBIG)));
    EXPECT_EQ(test::folderEntries(f.data + "/Data"), std::vector<std::string>{});
}

TEST(RecreateLibrary, DoesNothingForBuiltInLibrariesOrWhileTheCameraRuns) {
    BuildFixture f;
    LibraryCatalogue c = f.catalogue();
    buildLibrary(c, "Mine", f.pictures, 12);
    MosaicState s;
    c.loadLib(0, s);
    const Picture sheet = s.tileSheet;
    // Each call has one reason to refuse: here a built-in library with the camera stopped, next a
    // built package with the camera running. Both ask for a rotation and a crop, which would show
    // in the sheet.
    EXPECT_FALSE(recreateLibrary(c, 0, s, RecreateRequest{false, true, true, 50}));
    EXPECT_FALSE(recreateLibrary(c, 4, s, RecreateRequest{true, true, true, 50}));
    EXPECT_EQ(s.tileSheet, sheet);
    EXPECT_EQ(s.tileCount, 1297);
}

TEST(RecreateLibrary, LoadsNothingForBuiltInLibrariesOrWhileTheCameraRuns) {
    struct Case {
        const char* what;
        int position;
        bool cameraRunning;
        bool loads;  // what the loader answers
        // Whether the loader may be called at all. In the first four cases it would answer true,
        // so the refusal must come from the position or the camera.
        bool loaderAsked;
    } cases[] = {
        {"no library chosen", -1, false, true, false},
        {"first built-in", 0, false, true, false},
        {"last built-in", kBuiltInLibraries - 1, false, true, false},
        {"camera running", kBuiltInLibraries, true, true, false},
        {"nothing loaded", kBuiltInLibraries, false, false, true},
    };
    for (const Case& c : cases) {
        MosaicState s;
        // Three tiles of 24 pixels on a sheet of 2 x 2 cells, hence the 48 x 48 picture.
        installTileSheet(s, test::patterned(48, 48), 24, 3, 2);
        const Picture sheet = s.tileSheet;
        int asked = 0;
        // Stands in for reading a package: it counts its calls and leaves the state as it is.
        const PackageLoader load = [&](int, MosaicState&) {
            ++asked;
            return c.loads;
        };
        EXPECT_FALSE(recreateLibrary(load, c.position, s, RecreateRequest{c.cameraRunning, true, true, 50}))
            << c.what;
        EXPECT_EQ(asked, c.loaderAsked ? 1 : 0) << c.what;
        EXPECT_EQ(s.tileSheet, sheet) << c.what;
        // A crop applied despite the refusal would have lowered the tile height.
        EXPECT_EQ(s.tileHeight, 24) << c.what;
    }
}

TEST(RecreateLibrary, APackageGoneSinceTheLoadThrowsAndLeavesTheLibraryInUse) {
    BuildFixture f;
    LibraryCatalogue c = f.catalogue();
    const std::string package = buildLibrary(c, "Mine", f.pictures, 12);
    MosaicState s;
    c.loadLib(4, s);
    const Picture sheet = s.tileSheet;
    // The library stays loaded from memory; only recreating it needs the file again.
    fs::remove(package);
    // A missing package is reported by an exception, where a built-in library or a running camera
    // merely gives false.
    EXPECT_THROW(recreateLibrary(c, 4, s, RecreateRequest{false, true, true, 50}), LibraryError);
    EXPECT_EQ(s.tileSheet, sheet);
    // The requested crop must not be applied when the reload before it fails.
    EXPECT_EQ(s.tileHeight, 12);
}

TEST(RecreateLibrary, ReloadsThenRotatesAndCropsKeepingTheUnadjustedIndex) {
    BuildFixture f;
    // The fixture's flat pictures would look the same after a turn, so patterned ones take their
    // place.
    fs::remove_all(f.pictures);
    fs::create_directories(f.pictures);
    for (int k = 0; k < 5; ++k)
        writePictureFile(f.pictures + "/t" + std::to_string(k) + ".png", test::patterned(30, 30, k));
    LibraryCatalogue c = f.catalogue();
    buildLibrary(c, "Mine", f.pictures, 24);
    MosaicState s;
    c.loadLib(4, s);
    // Copied before the adjustments, to show below that they leave the index as the load made it.
    const TileIndex plain = s.index;
    const Picture loaded = s.loadedSheet;

    ASSERT_TRUE(recreateLibrary(c, 4, s, RecreateRequest{false, true, true, 50}));
    // An aspect of 50 makes 24-pixel tiles 16 high, so the width is one and a half times the
    // height.
    EXPECT_EQ(s.tileHeight, 16);
    // The turn comes before the crop, and the order matters: it is done on square tiles of 24, of
    // which the crop then keeps 16 rows. The sheet has 5 tiles and a side of 3.
    const Picture expected = cropTiles(rotateTiles(loaded, 24, 5, 3, true), 24, 16, 3);
    EXPECT_EQ(s.tileSheet, expected);
    EXPECT_EQ(s.loadedSheet, loaded);
    // The index still describes the tiles as loaded. Rebuilding it from the turned and cropped
    // sheet could change the order and the averages.
    EXPECT_EQ(s.index.order, plain.order);
    EXPECT_EQ(s.index.red, plain.red);

    // Again, anticlockwise, without a crop: turned from the package's sheet, not turned back.
    ASSERT_TRUE(recreateLibrary(c, 4, s, RecreateRequest{false, true, false, 0}));
    // The full height can return only because the package is loaded again; the rows cut off before
    // are not in the cropped sheet.
    EXPECT_EQ(s.tileHeight, 24);
    EXPECT_EQ(s.tileSheet, rotateTiles(loaded, 24, 5, 3, false));
}

}  // namespace
}  // namespace vorlind
