// vorlind-cli libraries, build-library, index and sheet, run as a user runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "libraries/file_io.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "mosaic/tile_set.h"
#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Runs the command-line program's library commands on seven small generated pictures and checks
// exit status, output, messages and the files left on disk. SetUp lays out the picture and data
// folders before each test, and a test that needs the Seven library builds it first, since the
// later commands look it up in the data folder. Expected index and sheet values are computed from
// the built package itself, not written down as constants. Mosaics are compared byte for byte
// between runs, and ScopedHome redirects the default data location for commands run without a data
// folder.
class Cli : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir / "pics");
        fs::create_directories(dir / "data");
        // The first colour channel steps by 30, from 0 to 180, so it fits a byte and no two
        // pictures share a colour; widths run from 30 to 36.
        for (int k = 0; k < 7; ++k)
            writePictureFile((dir / "pics" / ("p" + std::to_string(k) + ".png")).string(),
                             Picture(30 + k, 20, Bgr{static_cast<std::uint8_t>(30 * k), 90, 200}));
    }
    // There is no leading space, so callers put one before it. The quotes keep the path a single
    // shell word.
    std::string data() const { return "--data-folder '" + (dir / "data").string() + "'"; }
};

TEST_F(Cli, BuildsListsIndexesAndWritesTheSheet) {
    CliRun b = cli("build-library '" + (dir / "pics").string() + "' Seven --tile-size 16 " + data(), dir);
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string path = (dir / "data/Data/Seven.lib").string();
    // Standard output holds the path and nothing else, while the progress count goes to the error
    // stream.
    EXPECT_EQ(b.out, path + "\n");
    EXPECT_NE(b.err.find("7 / 7"), std::string::npos) << b.err;

    CliRun l = cli("libraries " + data(), dir);
    EXPECT_EQ(l.out, "CD covers\nRainbow\nFood\nPaintings\nSeven\n");

    const PackageContents pkg = readPackage(path, kLibraryPasswordDefault);
    // Seven tiles need a sheet of 3 by 3 cells, since 2 by 2 holds only four; this is the 3
    // expected as SheetSize below.
    const TileIndex ix = buildTileIndex(pkg.sheet, 16, 16, 7, 3);
    std::string order = "\"TileOrder\": [";
    // Positions in the order start at 1, so the loop runs from 1 to 7 and entry 0 is not compared.
    for (int p = 1; p <= 7; ++p) order += (p > 1 ? ", " : "") + std::to_string(ix.order[p]);
    // A library can be given by its name in the data folder or by the path of its file, and both
    // must print the same index.
    for (const std::string& library : {std::string("Seven"), path}) {
        CliRun i = cli("index '" + library + "' " + data(), dir);
        ASSERT_EQ(i.status, 0) << i.err;
        EXPECT_NE(i.out.find("\"TileWidth\": 16,"), std::string::npos);
        EXPECT_NE(i.out.find("\"TileCount\": 7,"), std::string::npos);
        EXPECT_NE(i.out.find("\"SheetSize\": 3,"), std::string::npos);
        // The closing bracket makes the match cover the whole list, so an eighth entry would fail.
        EXPECT_NE(i.out.find(order + "]"), std::string::npos) << i.out;
        EXPECT_NE(i.out.find("\"TileBlue\": ["), std::string::npos);
    }

    CliRun s =
        cli("sheet Seven '" + (dir / "out.bmp").string() + "' --rotate ccw --aspect 50 " + data(), dir);
    ASSERT_EQ(s.status, 0) << s.err;
    // The tiles are turned first and cropped after; the other order would cut away different edges
    // of each picture.
    const Picture expected =
        cropTiles(rotateTiles(pkg.sheet, 16, 7, 3, false), 16, croppedTileHeight(16, 50), 3);
    EXPECT_EQ(readPictureFile((dir / "out.bmp").string()), expected);
}

TEST_F(Cli, ReportsBadUsageAndBadInput) {
    // Status 2 stands for a command line that is refused, 1 for a well-formed command that fails
    // while running.
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    const std::string pics = "'" + (dir / "pics").string() + "'";
    const Case cases[] = {
        {"build-library " + pics + " X --tile-size 14 " + data(), 2, "--tile-size"},
        {"build-library " + pics + " " + data(), 2, "expected FOLDER and NAME"},
        {"build-library " + pics + " '../x' " + data(), 1, "error: "},
        {"build-library '/nonexistent/folder' X " + data(), 1,
         "error: cannot read the folder /nonexistent/folder: No such file or directory"},
        // Refused before the data folder is made or any picture decoded.
        {"build-library " + pics + " " + std::string(250, 'n') + " --data-folder " + quoted("unmade"), 1,
         "the library name is too long"},
        {"sheet X out.bmp --rotate up " + data(), 2, "--rotate"},
        {"sheet X out.bmp --aspect 51 " + data(), 2, "--aspect"},
        {"index Missing " + data(), 1, "does not exist"},
        {"libraries --colour red", 2, "unknown option"},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // The search is case-sensitive: the expected "error: " passes, but a second, capitalised
        // prefix inside the message fails.
        EXPECT_EQ(r.err.find("Error: "), std::string::npos) << "one prefix only: " << r.err;
        // A build over these pictures reports progress as in "7 / 7", so this text would show that
        // decoding had begun.
        EXPECT_EQ(r.err.find(" / 7"), std::string::npos) << "no picture decoded: " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "data/Data/X.lib"));
    EXPECT_FALSE(fs::exists(dir / "unmade"));
}

TEST_F(Cli, BuildCreatesANestedDataFolderAndSweepsLeftovers) {
    const std::string pics = "'" + (dir / "pics").string() + "'";
    // Two bytes under a .jpg name make an eighth input that cannot be decoded, hence "1 of 8"
    // below and a TileCount of 7.
    writeFileAtomically((dir / "pics/zz-broken.jpg").string(), std::vector<std::uint8_t>{'n', 'o'});
    CliRun b = cli("build-library " + pics + " Nested --data-folder " + quoted("new/nested"), dir);
    ASSERT_EQ(b.status, 0) << b.err;
    // An unreadable picture is named with its reason.
    EXPECT_NE(b.err.find("warning: " + (dir / "pics/zz-broken.jpg").string() +
                         ": not a JPEG, PNG, BMP, HEIC, AVIF, WebP or TIFF picture\n"),
              std::string::npos)
        << b.err;
    EXPECT_NE(b.err.find("warning: 1 of 8 pictures could not be read and are left out of the library\n"),
              std::string::npos)
        << b.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "new/nested/Data/Nested.lib"));
    // Left out, not counted.
    const CliRun index = cli("index Nested --data-folder " + quoted("new/nested"), dir);
    ASSERT_EQ(index.status, 0) << index.err;
    EXPECT_NE(index.out.find("\"TileCount\": 7,"), std::string::npos) << index.out;

    // What a killed build left, and a file of another kind that stays.
    fs::create_directories(dir / "data/Data");
    // The first name has the form of a temporary file for another library, Old, so the build of
    // Fresh must clear leftovers that are not its own.
    for (const char* name : {".Old.lib.a1B2c3", "notes.txt"})
        writeFileAtomically((dir / "data/Data" / name).string(), {});
    b = cli("build-library " + pics + " Fresh " + data(), dir);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_FALSE(fs::exists(dir / "data/Data/.Old.lib.a1B2c3"));
    EXPECT_TRUE(fs::exists(dir / "data/Data/notes.txt"));
}

// A mosaic made with the package read through the cache is the mosaic made from the package, also
// after the cache entry was damaged.
TEST_F(Cli, AMosaicFromTheCachedPackageIsTheSame) {
    ASSERT_EQ(
        cli("build-library '" + (dir / "pics").string() + "' Seven --tile-size 16 " + data(), dir).status, 0);
    const std::string cache = (dir / "cache").string();
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // The seed and all other arguments stay fixed and only the output name changes, so any
    // difference in the bytes comes from how the library was read.
    const auto mosaic = [&](const std::string& name) {
        const CliRun r = cli("mosaic '" + (dir / "pics/p3.png").string() + "' " + quoted(name) +
                                 " --library Seven --tiles 12 --seed 5 " + data(),
                             dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return readFileBytes((dir / name).string());
    };
    const auto fresh = mosaic("fresh.bmp");
    const fs::path entries = dir / "cache/vorlind/libraries";
    // Iterating over a missing folder throws, so the test stops here with a plain failure if the
    // first run cached nothing.
    ASSERT_TRUE(fs::exists(entries));
    const fs::path entry = fs::directory_iterator(entries)->path();
    EXPECT_EQ(mosaic("cached.bmp"), fresh);
    // Cutting off the last byte leaves an entry that is present but incomplete; the next run must
    // notice this and still give the same mosaic.
    fs::resize_file(entry, fs::file_size(entry) - 1);
    EXPECT_EQ(mosaic("damaged.bmp"), fresh);
    ::unsetenv("XDG_CACHE_HOME");
}

// Sets HOME (and clears XDG_DATA_HOME) for the life of the object.
struct ScopedHome {
    std::string oldHome, oldXdg;
    // Tells a variable that was unset from one set to an empty string, which oldXdg alone cannot
    // do.
    bool hadXdg;
    explicit ScopedHome(const fs::path& home) : oldHome(std::getenv("HOME") ? std::getenv("HOME") : "") {
        const char* x = std::getenv("XDG_DATA_HOME");
        hadXdg = x != nullptr;
        // The text is copied before the variable is cleared, because the pointer from getenv may
        // not outlive that; a null pointer must not reach the string.
        if (x) oldXdg = x;
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~ScopedHome() {
        ::setenv("HOME", oldHome.c_str(), 1);
        // Nothing is needed when the variable was unset before, as the constructor has already
        // cleared it.
        if (hadXdg) ::setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
    }
};

TEST_F(Cli, ReadOnlyCommandsLeaveTheDataFolderAlone) {
    fs::create_directories(dir / "home");
    // Must be a named object that lives to the end of the test, so that every command below sees
    // the empty home folder.
    ScopedHome home(dir / "home");
    // The picture is written beside the home folder, not in it, so the mosaic's own output cannot
    // upset the emptiness check.
    const std::string out = quoted("out.png");
    for (const std::string& args : {std::string("libraries"), std::string("index 'CD covers'"),
                                    "mosaic " + quoted("pics/p0.png") + " " + out + " --library Food"}) {
        const CliRun r = cli(args, dir);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    // Nothing was created under the home folder.
    EXPECT_TRUE(fs::is_empty(dir / "home"));
}

}  // namespace
}  // namespace vorlind
