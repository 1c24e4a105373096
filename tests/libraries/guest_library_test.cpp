// The guest library package: kept in order as an ordinary package, its limits, several writers at once,
// and writers killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "libraries/guest_library.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

using test::shellQuote;

const std::string kPassword = kLibraryPasswordDefault;

// The tile already has the stored size, so add has nothing to cut or scale and the tests can
// compare pictures exactly. One seed stands for one tile: calling this again with the same seed
// gives an equal picture.
Picture guest(int seed) {
    return test::patterned(kGuestTileSize, kGuestTileSize, seed);
}

std::vector<Picture> guests(std::initializer_list<int> seeds) {
    std::vector<Picture> out;
    for (int s : seeds) out.push_back(guest(s));
    return out;
}

// Grows one library from 1 to 10 tiles and checks every stage three ways: the list add returns,
// the list read back from the package, and the files an outside unzip extracts.
TEST(GuestLibrary, EachAddLeavesAnOrdinaryPackageOfTheTilesInOrder) {
    test::TempDir dir;
    const std::string path = dir / "Data/Guests.lib";
    GuestLibrary lib(path, kPassword);
    EXPECT_TRUE(lib.read().empty());  // no package yet
    std::vector<Picture> expected;
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        expected.push_back(guest(i));
        EXPECT_EQ(lib.add({guest(i)}), expected);
        EXPECT_EQ(lib.read(), expected);
        // Info-ZIP opens it with the password; the description is the builder's for that many tiles.
        const std::string out = dir / ("out" + std::to_string(i));
        fs::create_directory(out);
        std::string log;
        // A failed extraction ends the test here with unzip's own output, because the checks below
        // need the extracted files.
        ASSERT_EQ(test::runCommand("unzip -q -P " + shellQuote(kPassword) + " " + shellQuote(path) + " -d " +
                                       shellQuote(out) + " 2>&1",
                                   &log),
                  0)
            << log;
        const auto txt = test::fileBytes(out + "/library.txt");
        // The number of cells along the sheet's side for i tiles. It goes into the description as
        // Size, and the sheet must be that many 60-pixel cells wide.
        const int size = buildSheetSize(i);
        EXPECT_EQ(
            std::string(txt.begin(), txt.end()),
            "[Data]\r\nSize=" + std::to_string(size) + "\r\nWidth=60\r\nCount=" + std::to_string(i) + "\r\n");
        const Picture sheet = decodePicture(test::fileBytes(out + "/library.bmp"));
        EXPECT_EQ(sheet.width(), size * kGuestTileSize);
        EXPECT_EQ(guestTilesOfSheet(sheet, i, size), expected);
    }
    // No temporary file or stray member is left beside it.
    for (const std::string& name : test::folderEntries(dir / "Data"))
        EXPECT_TRUE(name == "Guests.lib" || name == ".Guests.lib.lock") << name;
}

TEST(GuestLibrary, PlacesRemovalAndClear) {
    test::TempDir dir;
    GuestLibrary lib(dir / "Guests.lib", kPassword);
    // Beyond the places the oldest make room, also within one add.
    lib.add(guests({1, 2, 3}), 4);
    // The limit of 4 counts old and new tiles together: 1 to 6 would make six, so 1 and 2 are
    // dropped from the front.
    EXPECT_EQ(lib.add(guests({4, 5, 6}), 4), guests({3, 4, 5, 6}));
    // A picture of another size becomes its centred square at 60 pixels.
    Picture wide(200, 100, Bgr{0, 0, 255});
    // The centred square of a 200 by 100 picture spans x 50 to 149, exactly the green part. A tile
    // showing any red would mean a wrong cut or a squeezed picture.
    fillRect(wide, {50, 0, 100, 100}, Bgr{0, 255, 0});
    EXPECT_EQ(lib.add({wide}, 10).back(), Picture(kGuestTileSize, kGuestTileSize, Bgr{0, 255, 0}));

    // Numbers count from 1: of 3, 4, 5, 6 and the wide tile, places 1 and 3 take out 3 and 5. The
    // last tile stays, so read().back() gives the same picture whichever argument is evaluated
    // first.
    EXPECT_EQ(lib.remove({1, 3}), (std::vector<Picture>{guest(4), guest(6), lib.read().back()}));
    // Numbers out of range change nothing.
    const std::vector<Picture> before = lib.read();
    // Three tiles are left, so 0, 4 and -1 are out of range. In {1, 4} the 1 is valid, yet the
    // whole list must be refused before anything is removed.
    for (const std::vector<int>& bad : {std::vector<int>{0}, std::vector<int>{1, 4}, std::vector<int>{-1}})
        EXPECT_THROW(lib.remove(bad), PackageError);
    EXPECT_EQ(lib.read(), before);

    const std::vector<std::uint64_t> ids = guestIds(before);
    // An id that matches no tile is passed over, unlike a number out of range, which throws.
    EXPECT_EQ(lib.removeIds({ids[1], 12345}), (std::vector<Picture>{before[0], before[2]}));
    lib.clear();
    // Clearing deletes the package file instead of writing one with no tiles, and read treats the
    // absent file as empty.
    EXPECT_FALSE(fs::exists(dir / "Guests.lib"));
    EXPECT_TRUE(lib.read().empty());
    lib.clear();  // nothing to clear is no error
}

TEST(GuestLibrary, IdsTellEqualTilesApartAndSurviveOtherTilesLeaving) {
    const std::vector<Picture> tiles = guests({1, 2, 1, 1});
    const std::vector<std::uint64_t> ids = guestIds(tiles);
    EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 4u);
    // Tile 1 is now second instead of first but keeps its id, so an id does not depend on the
    // place in the list. Equal tiles still get different ids, as the four above show.
    EXPECT_EQ(guestIds(guests({2, 1}))[1], ids[0]);
    EXPECT_EQ(guestIds(guests({1}))[0], ids[0]);
}

TEST(GuestLibrary, RefusesAPackageThatHoldsNoGuestTiles) {
    test::TempDir dir;
    const std::string path = dir / "Guests.lib";
    // A valid package of 2 by 2 cells of 24 pixels. Only the tile width, 24 instead of 60, makes
    // it unfit as a guest library.
    writePackage(path, test::patterned(48, 48), {2, 24, 3}, kPassword);
    EXPECT_THROW(GuestLibrary(path, kPassword).read(), PackageError);
    // And an add leaves such a package as it was.
    EXPECT_THROW(GuestLibrary(path, kPassword).add({guest(1)}), PackageError);
    EXPECT_EQ(readPackage(path, kPassword).description, (PackageDescription{2, 24, 3}));
    EXPECT_THROW(GuestLibrary(path, "another password").read(), PackageError);
}

TEST(GuestLibrary, WritersInSeveralProcessesLoseNoTile) {
    test::TempDir dir(test::memoryFolder());
    const std::string path = dir / "Guests.lib";
    // All 24 tiles must fit within the limit add uses by default, or the oldest would be dropped
    // and the count below would fail.
    constexpr int kWriters = 4, kEach = 6;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child must leave through _exit on either path: returning or throwing into gtest
            // would run the parent's test code and the destructor of dir a second time.
            try {
                GuestLibrary lib(path, kPassword);
                // Seeds are 100 apart per writer, so writer 2 adds 200 to 205 and each tile can be
                // traced to its writer.
                for (int i = 0; i < kEach; ++i) lib.add({guest(100 * w + i)});
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<Picture> all = GuestLibrary(path, kPassword).read();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEach));
    // Each writer's tiles in the order it added them.
    for (int w = 0; w < kWriters; ++w) {
        std::vector<Picture> mine;
        // Filtering keeps the stored order, so a lost, doubled or swapped tile shows in mine,
        // while the writers may interleave freely.
        for (const Picture& t : all)
            for (int i = 0; i < kEach; ++i)
                if (t == guest(100 * w + i)) mine.push_back(t);
        std::vector<Picture> expected;
        for (int i = 0; i < kEach; ++i) expected.push_back(guest(100 * w + i));
        EXPECT_EQ(mine, expected);
    }
}

TEST(GuestLibrary, AWriterKilledHalfWayLeavesThePreviousPackageReadable) {
    test::TempDir dir(test::memoryFolder());
    const std::string path = dir / "Guests.lib";
    const std::vector<Picture> previous = guests({1, 2, 3, 4, 5, 6, 7, 8, 9});
    GuestLibrary(path, kPassword).add(previous);
    std::vector<Picture> next = previous;
    next.push_back(guest(10));
    const Picture added = guest(10);

    // Runs one add in a child and returns its wait status. A negative delay means no kill;
    // otherwise SIGKILL is sent after that many microseconds, possibly when the child has already
    // finished.
    const auto addInChild = [&](long killAfterUs) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            GuestLibrary(path, kPassword).add({added});
            ::_exit(0);
        }
        if (killAfterUs >= 0) {
            ::usleep(static_cast<useconds_t>(killAfterUs));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    // How long one add takes here: the kills are spread over twice that.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(addInChild(-1), 0);
    const long whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Takes the tenth tile out again, so that each round starts from the nine previous ones.
    GuestLibrary(path, kPassword).remove({10});

    std::mt19937 random(5);
    // If a whole add took 4000 microseconds, delays run from 0 to 8000, so some kills should come
    // during the write and some after it.
    std::uniform_int_distribution<long> delay(0, 2 * whole);
    int killed = 0;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const int status = addInChild(delay(random));
        const std::vector<Picture> now = GuestLibrary(path, kPassword).read();
        // Both outcomes are right, even for a killed child: it may die after the new package is in
        // place but before it exits.
        ASSERT_TRUE(now == previous || now == next) << now.size() << " tiles";
        if (WIFSIGNALED(status) && now == previous) ++killed;
        if (now == next) GuestLibrary(path, kPassword).remove({10});
    }
    // A killed writer holds the lock no longer: the next add goes through.
    EXPECT_EQ(GuestLibrary(path, kPassword).add({added}), next);
    // Recorded, not checked, since the number depends on the machine's timing.
    RecordProperty("killed before the rename", killed);
}

TEST(GuestLibrary, StampChangesWithEveryWrite) {
    test::TempDir dir;
    GuestLibrary lib(dir / "Guests.lib", kPassword);
    const PackageStamp none = packageStamp(lib.path());
    // A size of -1 marks a package that does not exist, so the first write also counts as a
    // change.
    EXPECT_EQ(none.size, -1);
    lib.add({guest(1)});
    const PackageStamp one = packageStamp(lib.path());
    EXPECT_NE(one, none);
    lib.add({guest(2)});
    EXPECT_NE(packageStamp(lib.path()), one);  // a new file, whatever the clock's resolution
}

}  // namespace
}  // namespace vorlind
