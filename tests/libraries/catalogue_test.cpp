// The library list and loading a library into the mosaic state.
#include "libraries/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "mosaic/tile_set.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// A data folder and a resource folder with four small built-in sheets of distinct colours.
struct Fixture {
    // Declared first because the two paths below are initialised from it.
    test::TempDir root;
    std::string data = root / "data";
    std::string resources = root / "res";

    Fixture() {
        fs::create_directories(data + "/Data");
        fs::create_directories(resources + "/libraries");
        // The first channel is 0, 60, 120 and 180, which fits a byte and tells the four sheets
        // apart.
        for (int i = 0; i < kBuiltInLibraries; ++i)
            writePictureFile(resources + "/libraries/" + kBuiltInSheetFiles[i],
                             Picture(48, 48, Bgr{static_cast<std::uint8_t>(60 * i), 128, 200}));
    }
    // The new catalogue knows only the built-in names; a test has to call listLibraries or append
    // before a package gets a position.
    LibraryCatalogue catalogue() const { return LibraryCatalogue(data, resources, kLibraryPasswordDefault); }
    // Writes the file without telling a catalogue, as if the package had been there before the
    // program started.
    void package(const std::string& name, const Picture& sheet, PackageDescription d) const {
        writePackage(packagePath(data, name), sheet, d, kLibraryPasswordDefault);
    }
};

TEST(Catalogue, ListsTheBuiltInLibrariesThenThePackages) {
    Fixture f;
    f.package("Holiday", test::patterned(24, 24), {1, 12, 1});
    f.package("Holiday.old", test::patterned(24, 24), {1, 12, 1});
    test::writeBytes(f.data + "/Data/notes.txt", {1});
    // An extension with no name before it is not a library, whereas upper.LIB counts despite its
    // capitals. The folder made below must be left out although its name fits.
    test::writeBytes(f.data + "/Data/.lib", {1});
    test::writeBytes(f.data + "/Data/upper.LIB", {1});
    fs::create_directory(f.data + "/Data/folder.lib");

    LibraryCatalogue c = f.catalogue();
    // Making the catalogue does not read the package folder; the packages appear only after
    // listLibraries.
    EXPECT_EQ(c.names(), (std::vector<std::string>{"CD covers", "Rainbow", "Food", "Paintings"}));
    c.listLibraries();
    std::vector<std::string> packages(c.names().begin() + 4, c.names().end());
    // Compared unsorted, so listLibraries has to give this order itself. Only the last extension
    // is removed, which keeps Holiday.old whole.
    EXPECT_EQ(packages, (std::vector<std::string>{"Holiday", "Holiday.old", "upper"}));
    // The name goes to the end with no file behind it and without a new sort, so the positions
    // already given out stay valid.
    c.append("New");
    EXPECT_EQ(c.names().back(), "New");
}

TEST(Catalogue, AMissingPackageFolderListsOnlyTheBuiltIns) {
    Fixture f;
    // Removes the data folder together with the package folder in it; listing must then neither
    // throw nor lose the built-in names.
    fs::remove_all(f.data);
    LibraryCatalogue c = f.catalogue();
    c.listLibraries();
    EXPECT_EQ(c.names().size(), 4u);
}

TEST(Catalogue, BuiltInLoadsSetTheTableValues) {
    Fixture f;
    const LibraryCatalogue c = f.catalogue();
    struct Case {
        int position, count, sheetSize;
    };
    // Count and side come from the table, not from the file: the 48-pixel sheets made here have
    // room for just four tiles of 24.
    for (const Case& k : {Case{0, 1297, 36}, Case{1, 991, 31}, Case{2, 1250, 35}, Case{3, 979, 31}}) {
        MosaicState s;
        const LoadResult r = c.loadLib(k.position, s);
        EXPECT_EQ(s.tileWidth, 24);
        EXPECT_EQ(s.tileHeight, 24);
        EXPECT_EQ(s.tileCount, k.count);
        EXPECT_EQ(s.sheetSize, k.sheetSize);
        EXPECT_EQ(s.tileSheet.width(), 48);
        EXPECT_EQ(s.index.tileCount, k.count);
        EXPECT_EQ(r.position, k.position);
        EXPECT_FALSE(r.fellBack);
    }
}

TEST(Catalogue, PackageLoadsSetTheDescriptionsValuesAndBothSheets) {
    Fixture f;
    const Picture sheet = test::patterned(64, 64);
    // Four cells of 16 pixels make the 64-pixel side, and 10 of the 16 cells hold tiles.
    f.package("Faces", sheet, {4, 16, 10});
    LibraryCatalogue c = f.catalogue();
    c.listLibraries();
    MosaicState s;
    const LoadResult r = c.loadLib(4, s);
    EXPECT_EQ(r.position, 4);
    EXPECT_EQ(s.tileWidth, 16);
    EXPECT_EQ(s.tileHeight, 16);
    EXPECT_EQ(s.tileCount, 10);
    EXPECT_EQ(s.sheetSize, 4);
    EXPECT_EQ(s.loadedSheet, sheet);
    EXPECT_EQ(s.tileSheet, sheet);
    // The reference index is built directly from the same sheet and the description's numbers, so
    // a load that swapped count and side would differ.
    const TileIndex expected = buildTileIndex(sheet, 16, 16, 10, 4);
    EXPECT_EQ(s.index.order, expected.order);
    EXPECT_EQ(s.index.brightIndex, expected.brightIndex);
}

TEST(Catalogue, ThePendingAdjustmentMarkFollowsAspectAndRotation) {
    Fixture f;
    f.package("P", test::patterned(24, 24), {2, 12, 3});
    LibraryCatalogue c = f.catalogue();
    c.listLibraries();
    struct Case {
        int aspect;
        bool rotate, mark;
    };
    for (const Case& k :
         {Case{0, false, false}, Case{1, false, true}, Case{0, true, true}, Case{50, true, true}}) {
        MosaicState s;
        c.loadLib(4, s);
        // An aspect other than 0 or a rotation is enough for the mark on a package. Position 3,
        // the last built-in library, does not get it with the same adjustments.
        EXPECT_EQ(LibraryCatalogue::showsChangeMark(4, TileAdjustments{k.aspect, k.rotate}), k.mark);
        EXPECT_FALSE(LibraryCatalogue::showsChangeMark(3, TileAdjustments{k.aspect, k.rotate}));
        // The load applies neither adjustment.
        EXPECT_EQ(s.tileSheet, s.loadedSheet);
        EXPECT_EQ(s.tileHeight, 12);
    }
}

// A tile set holds 3500 tiles: a package of more is used with its first 3500, and says so in its count.
TEST(Catalogue, APackageOfMoreTilesThanATileSetHoldsUsesTheFirst3500) {
    Fixture f;
    // As 60 x 60 is exactly 3600, the side is one more, 61, by the rule for square counts.
    const int count = 3600, size = buildSheetSize(count), t = 2;  // 61 x 61 cells
    Picture sheet(size * t, size * t);
    // Tiles from 3501 on are the brightest: they must not be found in the index.
    for (int n = 1; n <= count; ++n) {
        const Rect cell = tileCell(n, size, t, t);
        // The tiles that may be used stay between 0 and 199, and those past the limit get 255, so
        // the two groups cannot be confused.
        const auto v = static_cast<std::uint8_t>(n > kMaxTiles ? 255 : n % 200);
        for (int y = cell.y; y < cell.y + t; ++y)
            for (int x = cell.x; x < cell.x + t; ++x) sheet.setPixel(x, y, Bgr{v, v, v});
    }
    f.package("Many", sheet, {size, t, count});
    LibraryCatalogue c = f.catalogue();
    c.listLibraries();
    MosaicState s;
    const LoadResult r = c.loadLib(4, s);
    EXPECT_FALSE(r.fellBack);
    EXPECT_EQ(s.tileCount, 3500);
    EXPECT_EQ(s.sheetSize, size);
    // Tiles are numbered from 1, so entry 0 belongs to no tile and 3500 tiles take 3501 entries;
    // the search below skips it for that reason.
    ASSERT_EQ(s.index.order.size(), 3501u);
    EXPECT_EQ(*std::max_element(s.index.order.begin() + 1, s.index.order.end()), 3500);
    EXPECT_EQ(s.index.brightIndex[255], 3500);
}

// The window loads on another thread while the list may grow: the work takes its package when made.
TEST(Catalogue, ALoadMadeForAnotherThreadIsThatOfThePositionWhenItWasMade) {
    Fixture f;
    f.package("Good", test::patterned(24, 24), {2, 12, 3});
    // A count of 0 makes the description invalid. Sorted by name, this package comes before Good
    // and gets position 4.
    f.package("Empty", test::patterned(24, 24), {2, 12, 0});
    LibraryCatalogue c = f.catalogue();
    c.listLibraries();
    struct Case {
        int position;
        // The position the load reports, which is 0 when it fell back.
        int loaded;  // -1: LibraryError
        int tileCount;
    };
    const Case cases[] = {{4, 0, 1297}, {5, 5, 3}, {1, 1, 991}, {99, -1, 0}};  // Empty, Good, Rainbow
    std::vector<std::function<LoadResult(MosaicState&)>> works;
    // Position 99 does not throw here; its error comes when the work is run.
    for (const Case& k : cases) works.push_back(c.loadWork(k.position));
    c.append("Built meanwhile");
    for (std::size_t i = 0; i < works.size(); ++i) {
        SCOPED_TRACE(cases[i].position);
        MosaicState s;
        LoadResult r;
        bool failed = false;
        // The exception has to be caught inside the thread, as one that leaves a thread's function
        // ends the program. Joining at once runs the loads one by one and makes r and failed
        // readable afterwards.
        std::thread([&] {
            try {
                r = works[i](s);
            } catch (const LibraryError&) {
                failed = true;
            }
        }).join();
        EXPECT_EQ(failed, cases[i].loaded < 0);
        if (failed) continue;
        EXPECT_EQ(r.position, cases[i].loaded);
        EXPECT_EQ(s.tileCount, cases[i].tileCount);
    }
}

TEST(Catalogue, AnInvalidDescriptionFallsBackToTheFirstBuiltInLibrary) {
    Fixture f;
    f.package("Empty", Picture(24, 24), {1, 24, 0});
    // A side of 100000 cells cannot match a picture of 24 pixels.
    f.package("Huge", Picture(24, 24), {100000, 24, 5});
    LibraryCatalogue c = f.catalogue();
    c.listLibraries();
    for (int position : {4, 5}) {
        MosaicState s;
        const LoadResult r = c.loadLib(position, s);
        // Both packages can be read and only their numbers are unusable, which leads to the
        // fallback and not to a LibraryError.
        EXPECT_TRUE(r.fellBack);
        EXPECT_EQ(r.position, 0);
        EXPECT_EQ(s.tileCount, 1297);
    }
}

TEST(Catalogue, APackageThatCannotBeReadLeavesTheLibraryInUse) {
    Fixture f;
    f.package("Good", test::patterned(24, 24), {2, 12, 3});
    // Starts like a ZIP archive but ends after five bytes.
    test::writeBytes(f.data + "/Data/Broken.lib", {'P', 'K', 3, 4, 0});
    LibraryCatalogue c = f.catalogue();
    // append does not look for a file, so Broken gets position 4 and Gone, which has none,
    // position 5.
    c.append("Broken");
    c.append("Gone");
    // The package itself is good, but this catalogue opens it with a password it was not written
    // with.
    LibraryCatalogue wrongPassword(f.data, f.resources, "another password");
    wrongPassword.append("Good");

    MosaicState s;
    c.loadLib(1, s);
    const MosaicState before = s;
    for (auto [cat, position] : {std::pair{&c, 4}, std::pair{&c, 5}, std::pair{&wrongPassword, 4}}) {
        EXPECT_THROW(cat->loadLib(position, s), LibraryError);
        // The state must stay as it was after each failure, so a load may change it only once the
        // package has been read.
        EXPECT_EQ(s.tileCount, before.tileCount);
        EXPECT_EQ(s.tileSheet, before.tileSheet);
        EXPECT_EQ(s.index.order, before.index.order);
    }
    // The package keeps its name.
    EXPECT_TRUE(fs::exists(f.data + "/Data/Broken.lib"));
    EXPECT_THROW(c.loadLib(99, s), LibraryError);
}

TEST(Catalogue, AMissingBuiltInSheetIsAnErrorThatChangesNothing) {
    Fixture f;
    // This is the sheet of position 2.
    fs::remove(f.resources + "/libraries/food.jpg");
    const LibraryCatalogue c = f.catalogue();
    MosaicState s;
    c.loadLib(0, s);
    EXPECT_THROW(c.loadLib(2, s), LibraryError);
    // Still the count of library 0; library 2 would have set 1250. A missing built-in sheet gives
    // an error, not the fallback.
    EXPECT_EQ(s.tileCount, 1297);
}

TEST(Logo, TakesTheLogoFileElseTheBuiltInLogo) {
    Fixture f;
    // The two logos differ in width, 80 against 10, so the width tells which one was loaded.
    writePictureFile(f.resources + "/logo.jpg", Picture(80, 60));
    writePictureFile(f.root / "mine.png", Picture(10, 20));
    EXPECT_EQ(loadLogo(f.root / "mine.png", f.resources).width(), 10);
    EXPECT_EQ(loadLogo(f.root / "absent.png", f.resources).width(), 80);
    EXPECT_EQ(loadLogo("", f.resources).width(), 80);
    // With no logo to be found the result is an empty picture, not an exception, so a caller has
    // to check for it.
    EXPECT_TRUE(loadLogo("", f.root / "nowhere").empty());
}

}  // namespace
}  // namespace vorlind
