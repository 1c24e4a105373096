// vorlind-cli mosaic and video, run as a user runs them, with a small library of plain tiles.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libraries/file_io.h"
#include "libraries/picture_io.h"
#include "pipeline/video_reader.h"
#include "tests/cli/cli_run.h"
#include "tests/exif_fixture.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Channels are in the order blue, green, red. White and black stop short of 255 and 0, so a test
// with tolerance 0 can tell a white tile (250) from the pure white page of the text output.
constexpr Bgr kGrey{100, 100, 100}, kBlue{200, 30, 30}, kRed{30, 30, 200}, kGreen{30, 200, 30},
    kWhite{250, 250, 250}, kBlack{5, 5, 5};

// The tolerance is inclusive and applies to each channel separately. {110, 105, 95} differs from
// kGrey by 10, 5 and 5, so it is near at 10 but not at 9; a tolerance of 0 asks for equality.
bool near(Bgr a, Bgr b, int tolerance) {
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.r - b.r) <= tolerance;
}

// Share of the pixels of `p` within `tolerance` of `c`.
double shareNear(const Picture& p, Bgr c, int tolerance) {
    long n = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) n += near(p.pixel(x, y), c, tolerance);
    // The pixel count is multiplied as double, so a large picture can't overflow int. A picture
    // with no pixels would give 0/0, a NaN, which fails the comparisons made with the result.
    return static_cast<double>(n) / (static_cast<double>(p.width()) * p.height());
}

// A package "Plain" of six one-colour tiles, 16 pixels square, in a private data folder.
class FrameCli : public TempDirTest {
  protected:
    // The library is built with the command itself, so these tests also depend on build-library
    // working.
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir / "pics");
        fs::create_directories(dir / "data");
        const Bgr colours[] = {kGrey, kBlue, kRed, kGreen, kWhite, kBlack};
        int k = 0;
        for (Bgr c : colours)
            writePictureFile((dir / "pics" / ("t" + std::to_string(k++) + ".png")).string(),
                             Picture(32, 32, c));
        // The tile size of 16 fixes the output sizes expected below: 12 tiles across make 12 * 16
        // = 192 pixels.
        const CliRun b = cli("build-library " + quoted("pics") + " Plain --tile-size 16 " + data(), dir);
        // After a fatal failure in SetUp gtest skips the test body, so no test runs without its
        // library.
        ASSERT_EQ(b.status, 0) << b.err;
    }
    std::string data() const { return "--data-folder " + quoted("data"); }
    // `mosaic` of `input` (written as PNG) with the plain library; the output PNG is read back.
    Picture mosaicOf(const Picture& input, const std::string& options) {
        // Input and output are both PNG, which is lossless, so callers may compare colours
        // exactly.
        writePictureFile((dir / "in.png").string(), input);
        const CliRun r = cli("mosaic " + quoted("in.png") + " " + quoted("out.png") + " --library Plain " +
                                 data() + " " + options,
                             dir);
        EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
        // A test may call this several times with the same file names. Returning here keeps a
        // failed run from handing back the out.png of an earlier call.
        if (r.status != 0) return Picture();
        return readPictureFile((dir / "out.png").string());
    }
    // A clip of `frames` frames made by the ffmpeg program from a lavfi source.
    std::string clip(const std::string& source, int frames) {
        // The name is fixed and -y overwrites, so a second call in the same test replaces the
        // first clip.
        const std::string path = (dir / "clip.avi").string();
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' -frames:v " +
                                std::to_string(frames) + " -c:v mpeg4 -q:v 2 '" + path + "'";
        // EXPECT rather than ASSERT, because the function returns a value; a failed ffmpeg run
        // shows up here with its command line.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }
};

// The variety rules reach the engine: a grey picture shows the grey tile everywhere, and with a rule the
// other five tiles too (six tiles used at most twice in 108 cells: each about a sixth of them).
TEST_F(FrameCli, VarietyRulesSpreadAFlatPictureOverTheLibrary) {
    const Picture grey(192, 144, kGrey);
    const std::string base = "--tiles 12 --ratio 4:3 --distance 0 --seed 1 ";
    EXPECT_GT(shareNear(mosaicOf(grey, base), kGrey, 3), 0.99);
    const double limited = shareNear(mosaicOf(grey, base + "--max-uses 2"), kGrey, 3);
    EXPECT_GT(limited, 0.12);
    EXPECT_LT(limited, 0.22);
    const Picture spaced = mosaicOf(grey, base + "--repeat-distance 1");
    for (int y = 8; y < 144; y += 16)
        for (int x = 8; x + 16 < 192; x += 16)
            EXPECT_NE(spaced.pixel(x, y), spaced.pixel(x + 16, y)) << x << "," << y;
}

TEST_F(FrameCli, RefusesBadUsageWithoutWritingAnything) {
    struct Case {
        std::string command, options, message;
    };
    const Case cases[] = {
        {"mosaic", "--tiles 10", "--tiles must lie between 12 and 160"},
        {"mosaic", "--tiles 161", "--tiles must lie between 12 and 160"},
        {"video", "--tiles 161", "--tiles must lie between 12 and 160"},
        {"mosaic", "--tiles 3x", "--tiles must be a number"},
        {"mosaic", "--tiles", "--tiles needs a value"},
        {"mosaic", "--ratio 5:4", "--ratio"},
        {"mosaic", "--output-type blur", "--output-type"},
        {"mosaic", "--quality 51", "--quality"},
        {"mosaic", "--distance -1", "--distance"},
        {"mosaic", "--blend 101", "--blend"},
        {"mosaic", "--repeat-distance 11", "--repeat-distance"},
        {"video", "--max-uses -1", "--max-uses"},
        {"mosaic", "--saturation -101", "--saturation"},
        {"mosaic", "--contrast 101", "--contrast"},
        {"mosaic", "--red 101", "--red"},
        {"mosaic", "--green -101", "--green"},
        {"mosaic", "--blue 99999999999999999999", "--blue"},
        {"mosaic", "--seed -1", "--seed"},
        {"mosaic", "--seed 4294967296", "--seed"},
        {"mosaic", "--sharpen 3", "unknown option --sharpen"},
        {"mosaic", "--motion dynamic", "unknown option --motion"},
        {"video", "--motion wild", "--motion"},
        {"video", "--motion-threshold 101", "--motion-threshold"},
        {"video", "--static-threshold 41", "--static-threshold"},
        {"video", "--idle-timeout 0", "--idle-timeout"},
        {"video", "--idle-timeout 61", "--idle-timeout"},
        {"video", "--frames 0", "--frames"},
        {"video", "--codec NOPE", "unknown codec NOPE"},
        {"video", "--idle-logo", "--idle-logo needs"},
        {"video", "--motion dynamic --logo x.png", "--logo needs --idle-logo"},
        {"video", "--to-camera", "--to-camera needs a value"},
    };
    writePictureFile((dir / "in.png").string(), Picture(40, 30, kGrey));
    for (const Case& c : cases) {
        const std::string out = c.command == "mosaic" ? "out.png" : "out.avi";
        const CliRun r = cli(c.command + " " + quoted("in.png") + " " + quoted(out) + " --library Plain " +
                                 data() + " " + c.options,
                             dir);
        EXPECT_EQ(r.status, 2) << c.options << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir / out)) << c.options;
    }
    for (const std::string& args : {"mosaic " + quoted("in.png"), "mosaic " + quoted("in.png") + " out.gif",
                                    "video " + quoted("in.png") + " out.mp4", "video " + quoted("in.png")}) {
        const CliRun r = cli(args, dir);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    }
}

TEST_F(FrameCli, BadInputFailsWithoutOutput) {
    writeFileAtomically((dir / "notes.png").string(),
                        std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    writePictureFile((dir / "in.png").string(), Picture(40, 30, kGrey));
    const std::string lib = " --library Plain " + data();
    struct Case {
        std::string args, output;
    };
    const Case cases[] = {
        {"mosaic " + quoted("missing.png") + " " + quoted("out.png") + lib, "out.png"},
        {"mosaic " + quoted("notes.png") + " " + quoted("out.png") + lib, "out.png"},
        {"mosaic " + quoted("in.png") + " " + quoted("out.png") + " --library Absent " + data(), "out.png"},
        {"mosaic " + quoted("in.png") + " " + quoted("no/such/folder/out.png") + lib, "no"},
        {"video " + quoted("missing.avi") + " " + quoted("out.avi") + lib, "out.avi"},
        {"video " + quoted("notes.png") + " " + quoted("out.avi") + lib, "out.avi"},
        {"video " + quoted("in.png") + " " + quoted("out.avi") + lib +
             " --motion static --idle-logo --logo " + quoted("notes.png"),
         "out.avi"},
        // No virtual camera there, or a file that is none: refused before the recording starts.
        {"video " + quoted("in.png") + " " + quoted("out.avi") + lib + " --to-camera " + quoted("video99"),
         "out.avi"},
        {"video " + quoted("in.png") + " " + quoted("out.avi") + lib + " --to-camera " + quoted("notes.png"),
         "out.avi"},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir / c.output)) << c.args;
    }

    // The picture and the library are read side by side; when both fail, the picture is named.
    const CliRun both =
        cli("mosaic " + quoted("missing.png") + " " + quoted("out.png") + " --library Absent " + data(), dir);
    EXPECT_EQ(both.status, 1) << both.err;
    EXPECT_NE(both.err.find("missing.png"), std::string::npos) << both.err;

    // A recording into a folder that does not exist.
    const std::string in = clip("testsrc2=size=32x24:rate=5", 3);
    const CliRun r = cli("video '" + in + "' " + quoted("no/such/folder/out.avi") + lib, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir / "no"));

    // A clip cut off in the middle gives the frames before the cut or an error, never a crash.
    fs::resize_file(in, fs::file_size(in) / 2);
    const CliRun cut = cli("video '" + in + "' " + quoted("cut.avi") + lib, dir);
    EXPECT_TRUE(cut.status == 0 || cut.status == 1) << cut.status << "\n" << cut.err;
    if (cut.status == 1) {
        EXPECT_FALSE(fs::exists(dir / "cut.avi"));
    } else {
        VideoReader back;
        EXPECT_NO_THROW(back.open((dir / "cut.avi").string()));
    }
}

TEST_F(FrameCli, PicturesTooThinForAMosaicAreRefusedBeforeAnyWork) {
    struct Case {
        int w, h;
        const char* options;
        const char* message;  // empty: a mosaic is made
    };
    // At 12 tiles the mosaic is 192 pixels wide, so 5000 x 30 would be 192 * 30 / 5000, about 1
    // pixel high, and 4000 x 2 less than a tenth of one. With a ratio the picture is cut to that
    // shape first, so the same thin pictures give a usable size.
    const Case cases[] = {
        {2, 4000, "", "error: the picture is 2 x 4000: too tall for a mosaic; choose a ratio with --ratio\n"},
        {4000, 2, "", "error: the picture is 4000 x 2: too wide for a mosaic; choose a ratio with --ratio\n"},
        {5000, 30, "",
         "error: the picture is 5000 x 30: too wide for a mosaic; choose a ratio with --ratio\n"},
        {4000, 2, "--ratio 4:3", ""},
        {2, 4000, "--ratio 16:9", ""},
    };
    for (const Case& c : cases) {
        writePictureFile((dir / "thin.png").string(), Picture(c.w, c.h, kGrey));
        // A mosaic left by an earlier case would upset the existence checks below. Removing a file
        // that isn't there is no error.
        fs::remove(dir / "out.png");
        const CliRun r = cli("mosaic " + quoted("thin.png") + " " + quoted("out.png") +
                                 " --library Plain --tiles 12 " + data() + " " + c.options,
                             dir);
        // An empty message has the terminating zero as its first character, which counts as false
        // and marks a case that must succeed.
        if (*c.message) {
            EXPECT_EQ(r.status, 1) << c.w << " x " << c.h;
            EXPECT_EQ(r.err, c.message);
            EXPECT_FALSE(fs::exists(dir / "out.png"));
        } else {
            EXPECT_EQ(r.status, 0) << c.w << " x " << c.h << ": " << r.err;
            EXPECT_TRUE(fs::exists(dir / "out.png"));
        }
    }
}

// A phone's pictures: each format gives the mosaic its picture gives when written as PNG; the output
// is written in the formats the program writes only.
TEST_F(FrameCli, MosaicTakesEveryPictureFormat) {
    const std::string fixtures = std::string(VORLIND_SOURCE_DIR) + "/tests/libraries/fixtures/";
    for (const char* file :
         {"formats-photo.heic", "formats-photo.avif", "formats-photo.webp", "formats-photo.tif"}) {
        SCOPED_TRACE(file);
        fs::copy_file(fixtures + file, dir / file, fs::copy_options::overwrite_existing);
        const CliRun r = cli("mosaic " + quoted(file) + " " + quoted("out.png") +
                                 " --library Plain --tiles 12 " + data() + " --seed 3",
                             dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture fromPng = mosaicOf(readPictureFile(fixtures + file), "--tiles 12 --seed 3");
        EXPECT_TRUE(readPictureFile((dir / "out.png").string()) == fromPng);
    }
    for (const char* output : {"out.webp", "out.tif", "out.heic"}) {
        const CliRun r =
            cli("mosaic " + quoted("formats-photo.tif") + " " + quoted(output) + " --library Plain " + data(),
                dir);
        EXPECT_EQ(r.status, 2) << output << "\n" << r.err;
        EXPECT_NE(r.err.find("OUTPUT must end in .png, .bmp or .jpg"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / output));
    }
}

TEST_F(FrameCli, OutputIsTheMosaicSizeForTheRatio) {
    struct Case {
        int width, height;
        std::string options;
        int outWidth, outHeight;
    };
    // The width is tiles * 16 and the height follows from the shape: 192 * 9 / 16 = 108, which is
    // 6.75 tiles, so the last row may be a partial one. Without --ratio the picture's own shape
    // counts: 320 * 40 / 90 = 142.2 gives 142. The first row shows the default of 36 tiles across.
    const Case cases[] = {
        {64, 48, "", 16 * 36, 16 * 27},
        {64, 48, "--tiles 12", 192, 144},
        {64, 48, "--tiles 12 --ratio 16:9", 192, 108},
        {64, 48, "--tiles 12 --ratio 16:10", 192, 120},
        {90, 40, "--tiles 20 --ratio 4:3", 320, 240},
        {90, 40, "--tiles 20", 320, 142},
        {64, 36, "--tiles 160", 16 * 160, 16 * 90},  // the largest grid, beyond the window's 60
        {64, 48, "--tiles 12 --output-type pixelated", 192, 144},
        {64, 48, "--tiles 12 --output-type none", 192, 144},
    };
    for (const Case& c : cases) {
        const Picture out = mosaicOf(Picture(c.width, c.height, kGrey), c.options);
        EXPECT_EQ(out.width(), c.outWidth) << c.options;
        EXPECT_EQ(out.height(), c.outHeight) << c.options;
    }
}

TEST_F(FrameCli, UniformPicturesGiveTheirClosestTile) {
    struct Case {
        Bgr input, tile;
    };
    // No input equals its tile, so a closest match has to be found: the first is 10, 5 and 5 away
    // from grey. In the first three cases that is beyond the tolerance of 6 used below, so passing
    // the input colour through unchanged would fail.
    const Case cases[] = {
        {{110, 105, 95}, kGrey}, {{180, 40, 50}, kBlue}, {{40, 210, 20}, kGreen}, {{255, 255, 255}, kWhite}};
    for (const Case& c : cases) {
        // One tile has to fill almost the whole mosaic, so these runs ask for --distance 0; the
        // seed is fixed so that runs can be compared.
        const Picture out = mosaicOf(Picture(48, 36, c.input), "--tiles 12 --distance 0 --seed 1");
        EXPECT_GT(shareNear(out, c.tile, 6), 0.99)
            << int(c.tile.r) << "," << int(c.tile.g) << "," << int(c.tile.b);
    }
}

TEST_F(FrameCli, OutputTypeNoneShowsTheCutPictureScaled) {
    // Green bands above and below a red middle: the 16:9 cut of a 4:3 picture keeps rows 6..41.
    Picture in(64, 48, kRed);
    // Rectangles are x, y, width, height, so the two bands cover rows 0..5 and 42..47. A 16:9 cut
    // of 64 columns is 36 rows high, which leaves (48 - 36) / 2 = 6 rows at the top and at the
    // bottom.
    fillRect(in, {0, 0, 64, 6}, kGreen);
    fillRect(in, {0, 42, 64, 6}, kGreen);
    const Picture cut = mosaicOf(in, "--tiles 12 --ratio 16:9 --output-type none");
    // With tolerance 0, a cut that is off by one row, or scaling that mixes in colour from outside
    // the cut, would show up as pixels that aren't pure red.
    EXPECT_EQ(shareNear(cut, kRed, 0), 1.0);
    const Picture whole = mosaicOf(in, "--tiles 12 --output-type none");
    // The whole picture is scaled by 192 / 64 = 3, so the green bands become rows 0..17 and
    // 126..143. The three rows tested are the first, the middle and the last of 144.
    EXPECT_EQ(whole.pixel(100, 0), kGreen);
    EXPECT_EQ(whole.pixel(100, 72), kRed);
    EXPECT_EQ(whole.pixel(100, 143), kGreen);

    // Flip V turns the cut picture upside down.
    Picture halves(64, 48, kRed);
    fillRect(halves, {0, 0, 64, 24}, kBlue);
    const Picture flipped = mosaicOf(halves, "--tiles 12 --output-type flip-v");
    // The seam between the halves lies at output row 24 * 3 = 72. Rows 10 and 130 are far from it,
    // so smoothing at the seam can't affect the result.
    EXPECT_EQ(flipped.pixel(10, 10), kRed);
    EXPECT_EQ(flipped.pixel(10, 130), kBlue);
}

TEST_F(FrameCli, APhotoComesUprightAsItsExifOrientationSays) {
    // Stored 64 x 32, blue above green; a camera held on its side says how to turn it.
    Picture stored(64, 32, kBlue);
    fillRect(stored, {0, 16, 64, 16}, kGreen);
    const std::vector<std::uint8_t> jpeg = encodeJpeg(stored, 95);
    struct Case {
        int orientation;
        int width, height;  // of the output
        Bgr first, second;  // left and right, or top and bottom when the picture stands
    };
    const Case cases[] = {
        {1, 192, 96, kBlue, kGreen},
        {3, 192, 96, kGreen, kBlue},
        {6, 192, 384, kGreen, kBlue},  // turned clockwise: the stored bottom on the left
        {8, 192, 384, kBlue, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        writeFileAtomically((dir / "photo.jpg").string(), test::withExifOrientation(jpeg, c.orientation));
        const CliRun r = cli("mosaic " + quoted("photo.jpg") + " " + quoted("out.png") + " --library Plain " +
                                 data() + " --tiles 12 --ratio source --output-type none",
                             dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture out = readPictureFile((dir / "out.png").string());
        ASSERT_EQ(out.width(), c.width);
        ASSERT_EQ(out.height(), c.height);
        const bool standing = c.height > c.width;
        const Bgr first = out.pixel(out.width() / 4, out.height() / 4);
        const Bgr second = standing ? out.pixel(3 * out.width() / 4, out.height() / 4)
                                    : out.pixel(out.width() / 4, 3 * out.height() / 4);
        EXPECT_TRUE(near(first, c.first, 12));
        EXPECT_TRUE(near(second, c.second, 12));
    }
}

TEST_F(FrameCli, TextDrawsDarkLettersOnAWhitePage) {
    const Picture out = mosaicOf(Picture(64, 48, kGrey), "--tiles 12 --text 'Hello world'");
    // Fatal, because a failed run yields an empty picture and the shares below would then mean
    // nothing.
    ASSERT_EQ(out.width(), 192);
    // Only pure white counts here; the library's white tile, at 250, doesn't.
    EXPECT_GT(shareNear(out, Bgr{255, 255, 255}, 0), 0.5);
    // The wide tolerance takes in smoothed letter edges and even the grey tile, whose channels are
    // exactly 100, so the letters needn't be pure black.
    EXPECT_GT(shareNear(out, Bgr{0, 0, 0}, 100), 0.02);
}

TEST_F(FrameCli, VideoRecordsEveryFrameAtTheInputRate) {
    const std::string in = clip("testsrc2=size=96x72:rate=15", 12);
    const CliRun r =
        cli("video '" + in + "' " + quoted("out.avi") + " --library Plain --tiles 12 " + data(), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The count comes first on stdout, and the speed after it varies from run to run, so only the
    // fixed parts are checked.
    EXPECT_EQ(r.out.rfind("12 frames written, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" frames per second\n"), std::string::npos) << r.out;
    // stderr is no terminal here: no bar drawn in place, one plain line at the end.
    EXPECT_EQ(r.err, "100% 12 frames\n");

    VideoReader back;
    ASSERT_NO_THROW(back.open((dir / "out.avi").string()));
    EXPECT_EQ(back.width(), 192);
    // The clip is 96 x 72, so 192 pixels across give 192 * 72 / 96 = 144 rows.
    EXPECT_EQ(back.height(), 144);
    EXPECT_DOUBLE_EQ(back.frameRate(), 15.0);
    EXPECT_EQ(back.codecTag(), "MJPG");
    Picture f;
    std::int64_t ts = 0;
    int frames = 0;
    while (back.read(f, ts)) ++frames;
    // The frames are counted by decoding them up to the end, which doesn't rely on a count stored
    // in the file.
    EXPECT_EQ(frames, 12);

    const CliRun five = cli("video '" + in + "' " + quoted("five.avi") +
                                " --library Plain --tiles 12 --ratio 16:9 --frames 5 --timings " + data(),
                            dir);
    ASSERT_EQ(five.status, 0) << five.err;
    // The timings go to stderr, which leaves stdout to the summary line.
    EXPECT_NE(five.err.find("decode "), std::string::npos) << five.err;
    EXPECT_NE(five.err.find(", encode "), std::string::npos) << five.err;
    // The same reader is opened again on another file, so this also relies on `open` replacing
    // what was open before.
    ASSERT_NO_THROW(back.open((dir / "five.avi").string()));
    EXPECT_EQ(back.height(), 108);
    // The counter still holds the 12 frames of the first file.
    frames = 0;
    while (back.read(f, ts)) ++frames;
    EXPECT_EQ(frames, 5);
}

// Frames in flight (decoded ahead, mosaics made several at once and compressed on as many threads as
// there are usable cores) change nothing: the file made on one core, where each frame is made after
// the one before, is the file made on all, frame for frame: the random draws of frames made ahead, the
// corrections, blending, detail and the mirrors, and through the static gate, which makes frames in
// order.
TEST_F(FrameCli, VideoOnOneCoreWritesTheFileAllCoresWrite) {
    const std::string in = clip("testsrc2=size=160x120:rate=25", 30);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    const std::string options[] = {"--tiles 12 --seed 5",
                                   "--tiles 16 --ratio 4:3 --motion static --flip-h --seed 9",
                                   "--tiles 14 --ratio 16:10 --flip-v --distance 8 --seed 3",
                                   "--tiles 12 --blend 40 --contrast 30 --red -20 --seed 4",
                                   "--tiles 12 --detail --no-smooth --seed 6",
                                   "--tiles 12 --fps 50 --seed 7"};
    for (const std::string& o : options) {
        const CliRun all =
            cli("video '" + in + "' " + quoted("all.avi") + " --library Plain " + o + " " + data(), dir);
        ASSERT_EQ(all.status, 0) << all.err;
        const std::string one = "taskset -c " + std::to_string(first) + " " + VORLIND_CLI + " video '" + in +
                                "' " + quoted("one.avi") + " --library Plain " + o + " " + data() +
                                " >/dev/null 2>&1";
        ASSERT_EQ(std::system(one.c_str()), 0) << one;
        const auto a = readFileBytes((dir / "all.avi").string()),
                   b = readFileBytes((dir / "one.avi").string());
        EXPECT_GT(a.size(), 30u * 1000) << o;
        EXPECT_TRUE(a == b) << o;
    }
}

// A scene that stands still freezes the output (dynamic motion, no logo): the frozen frame is recorded
// again at every frame, also at twice the input's rate. With a chosen ratio the output goes to the
// recorder as it is and a frozen frame is the recorder's last one again; with the input's own ratio
// (the same shape here) it is copied; both files are the same.
TEST_F(FrameCli, AStillSceneRecordsItsFrozenFrameAgain) {
    // 8 moving frames, 100 of one picture, 12 moving again.
    const std::string in = (dir / "still.mp4").string();
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
        "-frames:v 120 -vf loop=loop=100:size=1:start=8 -c:v mpeg4 -q:v 2 '" +
        in + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    for (const char* rate : {"", " --fps 50"}) {
        std::vector<unsigned char> files[2];
        const char* ratios[] = {" --ratio 4:3", ""};
        for (int i = 0; i < 2; ++i) {
            const CliRun r =
                cli("video '" + in + "' " + quoted("still.avi") + " --library Plain --tiles 12" +
                        " --motion dynamic --idle-timeout 1 --seed 5" + ratios[i] + rate + " " + data(),
                    dir);
            ASSERT_EQ(r.status, 0) << r.err;
            files[i] = readFileBytes((dir / "still.avi").string());
            VideoReader back;
            ASSERT_NO_THROW(back.open((dir / "still.avi").string()));
            Picture f, before;
            std::int64_t ts = 0;
            int frames = 0, same = 0, longest = 0;
            while (back.read(f, ts)) {
                same = frames > 0 && f == before ? same + 1 : 0;
                longest = std::max(longest, same);
                before = f;
                ++frames;
            }
            EXPECT_EQ(frames, *rate ? 240 : 120) << ratios[i] << rate;
            // Idle after two seconds of the four still ones: the rest of them shows the frozen frame.
            EXPECT_GE(longest, *rate ? 80 : 40) << ratios[i] << rate;
            EXPECT_LT(longest, *rate ? 200 : 100) << ratios[i] << rate << ": the scene never moved again";
        }
        EXPECT_TRUE(files[0] == files[1]) << rate;
    }
}

// A transport stream joined from three parts of one colour each and three shapes (4:3, 16:9, 1:3).
// With the input's own ratio each part's mosaic has its part's shape, fitted into the first part's
// frame size (an AVI stream has one size) on black; with a chosen ratio every frame is cut to it.
TEST_F(FrameCli, VideoFollowsAShapeThatChangesMidway) {
    struct Part {
        const char* colour;
        const char* size;
        Bgr expected;
    };
    const Part parts[] = {
        {"red", "64x48", {0, 0, 254}}, {"lime", "128x72", {0, 255, 0}}, {"blue", "40x120", {255, 0, 0}}};
    std::string joined;
    for (const Part& p : parts) {
        const std::string part = (dir / (std::string(p.colour) + ".ts")).string();
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(p.colour) +
            ":size=" + p.size + ":rate=10 -frames:v 3 -c:v mpeg2video -q:v 2 '" + part + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        joined += " '" + part + "'";
    }
    const std::string in = (dir / "joined.ts").string();
    ASSERT_EQ(std::system(("cat" + joined + " > '" + in + "'").c_str()), 0);

    enum Kind { Whole, BarsAboveAndBelow, BarsLeftAndRight };
    struct Case {
        const char* options;
        Kind kinds[3];  // of the red, lime and blue parts
    };
    const Case cases[] = {
        {"", {Whole, BarsAboveAndBelow, BarsLeftAndRight}},
        {"--ratio 4:3", {Whole, Whole, Whole}},
    };
    for (const Case& c : cases) {
        const CliRun r =
            cli("video '" + in + "' " + quoted("out.avi") +
                    " --library Plain --tiles 12 --output-type flip-h " + c.options + " " + data(),
                dir);
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
        VideoReader back;
        ASSERT_NO_THROW(back.open((dir / "out.avi").string()));
        Picture f;
        std::int64_t ts = 0;
        bool seen[3] = {false, false, false};
        while (back.read(f, ts)) {
            ASSERT_EQ(f.width(), 192) << c.options;
            ASSERT_EQ(f.height(), 144) << c.options;
            int part = -1;
            for (int i = 0; i < 3; ++i)
                if (near(f.pixel(96, 72), parts[i].expected, 40)) part = i;
            ASSERT_GE(part, 0) << c.options;
            seen[part] = true;
            const bool top = near(f.pixel(96, 4), parts[part].expected, 40);
            const bool left = near(f.pixel(4, 72), parts[part].expected, 40);
            const Kind kind = top && left ? Whole : left ? BarsAboveAndBelow : BarsLeftAndRight;
            EXPECT_EQ(kind, c.kinds[part]) << c.options << ": " << parts[part].colour;
            if (kind != Whole) {
                EXPECT_TRUE(
                    near(kind == BarsAboveAndBelow ? f.pixel(96, 4) : f.pixel(4, 72), Bgr{0, 0, 0}, 24))
                    << c.options << ": the bars are black";
            }
        }
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen[i]) << c.options << ": " << parts[i].colour;
    }
}

// A first recording tries only the encoder it records with, not every encoder an AVI file can hold
// (which takes many seconds); an encoder the trial refuses is named with the reason.
TEST_F(FrameCli, VideoTriesOnlyTheEncoderItRecordsWith) {
    // A private cache folder starts without verdicts from earlier runs. The variable is set in
    // this process and inherited by the commands it starts, so both runs share the folder; it is
    // removed at the end so later tests don't see it.
    const std::string cache = (dir / "cache").string();
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string in = clip("testsrc2=size=96x72:rate=15", 3);
    const CliRun r =
        cli("video '" + in + "' " + quoted("out.avi") + " --library Plain --tiles 12 " + data(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The file is read anew on each call, so the second call sees what the second run added. If
    // the file can't be opened the list is empty, and the comparison fails.
    const auto triedEncoders = [&] {
        std::ifstream trial(dir / "cache/vorlind/codec-trial");
        std::vector<std::string> names;
        std::string line;
        std::getline(trial, line);  // the FFmpeg build the verdicts belong to
        while (std::getline(trial, line)) names.push_back(line.substr(0, line.find('\t')));
        return names;
    };
    // No --codec was given, so this also shows that MJPEG is the default.
    EXPECT_EQ(triedEncoders(), std::vector<std::string>{"mjpeg"});

    const CliRun refused =
        cli("video '" + in + "' " + quoted("h261.avi") + " --library Plain --tiles 12 --codec H261 " + data(),
            dir);
    // H261 is a known codec, unlike NOPE in the usage test, and is refused only after its trial;
    // the status is still that of wrong usage.
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("error: codec H261 cannot record here: "), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "h261.avi"));
    // mjpeg was tried first but is listed second, so the order of the lines isn't the order of the
    // trials. Its verdict from the first run has to survive the second.
    EXPECT_EQ(triedEncoders(), (std::vector<std::string>{"h261", "mjpeg"}));
    ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(FrameCli, StaticMotionOnAStillClipLeavesNoCellBlack) {
    // Four frames of one still picture of stripes in the library's colours, none of them black.
    Picture still(96, 72);
    // Six stripes of 16 pixels fill the width of 96. kBlack is left out, so a dark cell in the
    // result can't come from the picture.
    const Bgr stripes[] = {kGrey, kBlue, kRed, kGreen, kWhite, kGrey};
    for (int i = 0; i < 6; ++i) fillRect(still, {i * 16, 0, 16, 72}, stripes[i]);
    writePictureFile((dir / "still.png").string(), still);
    const std::string in = (dir / "still.avi").string();
    // The single PNG is looped, so the four frames show the same scene, and any difference between
    // them comes from the encoder.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -loop 1 -framerate 10 -i '" +
                            (dir / "still.png").string() + "' -frames:v 4 -c:v mpeg4 -q:v 2 '" + in + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const CliRun r = cli("video '" + in + "' " + quoted("out.avi") +
                             " --library Plain --tiles 12 --distance 0 --motion static " + data(),
                         dir);
    ASSERT_EQ(r.status, 0) << r.err;
    VideoReader back;
    ASSERT_NO_THROW(back.open((dir / "out.avi").string()));
    Picture f;
    std::int64_t ts = 0;
    int frames = 0;
    while (back.read(f, ts)) {
        ++frames;
        // The tolerance of 20 takes in the library's black tile (5) as well as an unfilled cell.
        // Comparing with 0.0 exactly is fine here, because a count of zero divides to exactly
        // zero.
        EXPECT_EQ(shareNear(f, Bgr{0, 0, 0}, 20), 0.0) << "frame " << frames;
    }
    // Without this count, a file with no readable frames would pass, since the loop would have
    // checked nothing.
    EXPECT_EQ(frames, 4);
}

TEST_F(FrameCli, VideoRefusesToWriteOverItsInput) {
    const std::string in = clip("testsrc2=size=64x48:rate=10", 3);
    // Taken before the first attempt, so that damage done by any of the runs shows in the
    // comparison.
    const auto before = readFileBytes(in);
    fs::create_symlink(in, dir / "link.avi");
    // A hard link is a second name of equal standing, so resolving paths can't reveal it; the
    // command has to recognise the file itself. The symbolic link and the path with "." in it are
    // the simpler forms of the same mistake.
    fs::create_hard_link(in, dir / "hard.avi");
    for (const std::string& output :
         {in, (dir / "link.avi").string(), (dir / "hard.avi").string(), (dir / "." / "clip.avi").string()}) {
        const CliRun r = cli("video '" + in + "' '" + output + "' --library Plain --tiles 12 " + data(), dir);
        EXPECT_EQ(r.status, 2) << output;
        EXPECT_EQ(r.err.rfind("error: OUTPUT is the INPUT file", 0), 0u) << r.err;
        // Checking the status isn't enough: a command that truncated the output before noticing
        // would also report an error.
        EXPECT_EQ(readFileBytes(in), before) << output;
    }
}

TEST_F(FrameCli, VideoKeepsTheTimingOfAVariableRateClip) {
    // Eight frames at 5 a second (1.6 s), then 45 at 30 a second (1.5 s): 3.1 s in all.
    const std::string in = (dir / "vfr.mkv").string();
    // Matroska stores a time for each frame, and the vfr mode keeps the uneven spacing instead of
    // filling it with repeated frames. An AVI runs at one fixed rate, so the recording has to
    // repeat or drop frames to keep the same length.
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=1.5 -f lavfi -i "
        "testsrc=size=64x48:rate=30:duration=1.5 -filter_complex '[0][1]concat=n=2:v=1,settb=1/1000' "
        "-fps_mode vfr -c:v mpeg4 '" +
        in + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    struct Case {
        const char* options;
        double rate;
    };
    // No average rate in this file: the stream's 30 frames a second is taken.
    for (const Case& c : {Case{"", 30.0}, Case{"--fps 10", 10.0}, Case{"--fps 60", 60.0}}) {
        const CliRun r = cli("video '" + in + "' " + quoted("out.avi") + " --library Plain --tiles 12 " +
                                 c.options + " " + data(),
                             dir);
        ASSERT_EQ(r.status, 0) << r.err;
        VideoReader back;
        ASSERT_NO_THROW(back.open((dir / "out.avi").string()));
        EXPECT_DOUBLE_EQ(back.frameRate(), c.rate);
        Picture f;
        std::int64_t ts = 0;
        int frames = 0;
        while (back.read(f, ts)) ++frames;
        // The length is what has to match, within one frame: about 93 frames at 30 a second, 31 at
        // 10 and 186 at 60. Writing the 53 input frames one for one at 30 a second would last only
        // 1.8 s and fail.
        EXPECT_NEAR(frames / c.rate, 3.1, 1.0 / c.rate) << c.options;
    }
}

TEST_F(FrameCli, VideoSaysWhenItsInputEndsEarly) {
    const std::string whole = clip("testsrc2=size=96x72:rate=25", 200);
    const std::string cut = (dir / "cut.avi").string();
    // The cut is made in a copy, because the runs at the end need the whole clip.
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) / 4);
    const CliRun r =
        cli("video '" + cut + "' " + quoted("out.avi") + " --library Plain --tiles 12 " + data(), dir);
    ASSERT_EQ(r.status, 0) << r.err;  // the frames written are good
    const auto at = r.err.find("warning: the input ended early: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The search starts at the warning, so the count has to follow it. How many frames survive the
    // cut depends on the encoder, so only the total of 200 is checked.
    EXPECT_NE(r.err.find(" of 200 frames could be read\n", at), std::string::npos) << r.err;

    // A whole file, or one cut short by --frames, ends without the warning.
    for (const std::string options : {"", "--frames 20"}) {
        const CliRun w = cli("video '" + whole + "' " + quoted("out.avi") + " --library Plain --tiles 12 " +
                                 options + " " + data(),
                             dir);
        ASSERT_EQ(w.status, 0) << w.err;
        // The run with --frames 20 also reads fewer than 200 frames, but by request, and that must
        // not be taken for an input that ended early.
        EXPECT_EQ(w.err.find("warning"), std::string::npos) << w.err;
    }
}

TEST_F(FrameCli, VideoSaysOnceThatItsInputIsDamaged) {
    const std::string whole = clip("testsrc2=size=96x72:rate=25", 100);
    // Eight bytes of noise every 1000 bytes of the frames, the AVI's header and index left whole.
    const std::string damaged = (dir / "damaged.avi").string();
    std::vector<std::uint8_t> bytes = readFileBytes(whole);
    // A fixed starting value makes the damage the same in every run on the same clip.
    std::uint32_t noise = 12345;
    // The first 8192 bytes and at least the last 4096 are left alone. Adding on the left, instead
    // of subtracting from the size, keeps a very short file from wrapping the unsigned value
    // round.
    for (std::size_t at = 8192; at + 8 + 4096 < bytes.size(); at += 1000)
        for (std::size_t i = 0; i < 8; ++i) {
            // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
            // The top byte is used because the low bits of such a sequence repeat after few steps.
            noise = noise * 1664525u + 1013904223u;
            bytes[at + i] = static_cast<std::uint8_t>(noise >> 24);
        }
    writeFileAtomically(damaged, bytes);
    const CliRun r =
        cli("video '" + damaged + "' " + quoted("out.avi") + " --library Plain --tiles 12 " + data(), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string start = "warning: " + damaged + " is damaged: ";
    const auto at = r.err.find(start);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The search goes on one character after the first hit, so a second warning anywhere later
    // would be found.
    EXPECT_EQ(r.err.find(start, at + 1), std::string::npos) << r.err;  // one line for all of them
    EXPECT_NE(r.err.find(" decoding errors, the first: ", at), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ffmpeg"), std::string::npos) << r.err;  // FFmpeg's own lines stay out
    EXPECT_EQ(r.err.find("the encoder of"), std::string::npos) << r.err;
}

TEST_F(FrameCli, IdleSecondsFollowTheVideoClock) {
    // Six seconds of a still grey scene at 10 frames a second, processed far faster than that: only
    // the video's own clock can make the scene idle and bring the logo (blue) in.
    const std::string in = clip("color=c=0x646464:size=64x48:rate=10", 60);
    writePictureFile((dir / "logo.png").string(), Picture(40, 30, kBlue));
    const CliRun r = cli("video '" + in + "' " + quoted("out.avi") +
                             " --library Plain --tiles 12 --distance 0 --motion dynamic --idle-timeout 1 "
                             "--idle-logo --logo " +
                             quoted("logo.png") + " " + data(),
                         dir);
    ASSERT_EQ(r.status, 0) << r.err;
    VideoReader back;
    ASSERT_NO_THROW(back.open((dir / "out.avi").string()));
    // The frames are kept because the checks pick some by position, and the last is known only
    // once reading is done.
    std::vector<Picture> frames;
    Picture f;
    std::int64_t ts = 0;
    while (back.read(f, ts)) frames.push_back(f);
    // Fatal, because the checks below use frames[15] and the last frame, which must exist before
    // they are touched.
    ASSERT_EQ(frames.size(), 60u);
    // The tolerance is 12 here, wider than the 6 used for PNG output, because both the clip and
    // the recording are compressed with loss.
    EXPECT_GT(shareNear(frames.front(), kGrey, 12), 0.95);
    EXPECT_GT(shareNear(frames[15], kGrey, 12), 0.95);  // 1.5 s: within the time-out
    EXPECT_GT(shareNear(frames.back(), kBlue, 12), 0.95);
}

}  // namespace
}  // namespace vorlind
