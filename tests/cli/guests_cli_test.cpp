// vorlind-cli guests: add, list, remove and clear on the guest package, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libraries/guest_library.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "mosaic/guest_tiles.h"
#include "mosaic/resample.h"
#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Fixture that gives each test its own pictures and data folder. Tests act through the command
// line but check results by opening the package directly with stored(), so an error in the list
// action can't hide one in add or remove.
class GuestsCli : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir / "pics");
        for (int k = 0; k < 4; ++k) {
            // Wide pictures whose centred square is one colour and whose sides another.
            Picture p(90, 60, Bgr{0, 0, 0});
            // The square starts at x = (90 - 60) / 2 = 15. Blue alone tells the pictures apart: 0,
            // 40, 80 and 120 for k = 0 to 3. The cast is needed because braces refuse a narrowing
            // int.
            fillRect(p, {15, 0, 60, 60}, Bgr{static_cast<std::uint8_t>(40 * k), 120, 200});
            writePictureFile(pic(k), p);
        }
    }
    std::string pic(int k) const { return (dir / "pics" / ("g" + std::to_string(k) + ".png")).string(); }
    // The leading space lets this be appended straight to any argument string.
    std::string data() const { return " --data-folder '" + (dir / "data").string() + "'"; }
    std::vector<Picture> stored() const {
        return GuestLibrary((dir / "data/Data/Guests.lib").string(), kLibraryPasswordDefault).read();
    }
    // Scaling a one-colour square leaves it one colour, so whole tiles can be compared exactly. A
    // crop that took in any of the black sides would not match.
    static Picture tileOf(int k) {
        return Picture(kGuestTileSize, kGuestTileSize, Bgr{static_cast<std::uint8_t>(40 * k), 120, 200});
    }
};

TEST_F(GuestsCli, AddsListsRemovesAndClears) {
    CliRun a = cli("guests add '" + pic(0) + "' '" + pic(1) + "' --no-face" + data(), dir);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "2 guest tiles\n");
    EXPECT_EQ(stored(), (std::vector<Picture>{tileOf(0), tileOf(1)}));
    // Without --no-face the face detector is asked: these pictures hold none, so the centre is cut.
    a = cli("guests add '" + pic(2) + "' '" + pic(3) + "' --places 3" + data(), dir);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.err.find("no face found"), std::string::npos) << a.err;
    // Two stored plus two new make four for 3 places, so the oldest, tile 0, drops out and the
    // rest keep their order.
    EXPECT_EQ(stored(), (std::vector<Picture>{tileOf(1), tileOf(2), tileOf(3)}));

    const CliRun l = cli("guests list" + data(), dir);
    ASSERT_EQ(l.status, 0) << l.err;
    std::string expected;
    const std::vector<std::uint64_t> ids = guestIds(stored());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        char line[64];
        // Listed numbers count from 1, and ids are padded to 16 hex digits.
        std::snprintf(line, sizeof line, "%zu %016llx\n", i + 1, static_cast<unsigned long long>(ids[i]));
        expected += line;
    }
    EXPECT_EQ(l.out, expected);

    // Both numbers refer to the list as it stood before the command: 1 and 3 of three leave the
    // middle tile. Renumbering after the first removal would leave no number 3.
    const CliRun r = cli("guests remove 1 3" + data(), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(), (std::vector<Picture>{tileOf(2)}));
    const CliRun c = cli("guests clear" + data(), dir);
    ASSERT_EQ(c.status, 0) << c.err;
    // Clearing deletes the package file itself, and listing then prints nothing.
    EXPECT_FALSE(fs::exists(dir / "data/Data/Guests.lib"));
    EXPECT_EQ(cli("guests list" + data(), dir).out, "");
}

TEST_F(GuestsCli, RefusesBadUsageAndBadInputAndChangesNothing) {
    ASSERT_EQ(cli("guests add '" + pic(0) + "' --no-face" + data(), dir).status, 0);
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    // Status 2 marks a malformed command, 1 a well-formed one that fails on its data. In the last
    // case a good picture precedes the missing one, so storing it before the failure would show up
    // as a second tile.
    const Case cases[] = {
        {"guests", 2, "expected add"},
        {"guests dance", 2, "unknown action dance"},
        {"guests add", 2, "expected PICTURE"},
        {"guests remove", 2, "expected the numbers"},
        {"guests remove one", 2, "a tile number"},
        {"guests list extra", 2, "unexpected argument extra"},
        {"guests list --places 3", 2, "go with add"},
        {"guests add '" + pic(1) + "' --places 0", 2, "--places"},
        {"guests remove 2", 1, "there is no guest tile 2"},
        {"guests add '" + pic(1) + "' '" + (dir / "missing.png").string() + "' --no-face", 1, "missing.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = cli(c.args + data(), dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(stored(), std::vector<Picture>{tileOf(0)});
    }
}

}  // namespace
}  // namespace vorlind
