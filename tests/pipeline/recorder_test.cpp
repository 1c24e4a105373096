// Recording: the codec list, the file rules, and recordings read back with libavformat.
#include "pipeline/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marked_frames.h"
#include "pipeline/dispatch.h"
#include "pipeline/mjpeg_frames.h"
#include "pipeline/video_reader.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

// The JPEG library reports errors by a long jump: the error comes out as an exception, and the
// compressor is whole again for the next frame.
TEST(MjpegFrames, APictureTheLibraryRefusesIsAnErrorAndTheNextFrameIsWhole) {
    // One object serves all three encodes on purpose: the third call shows that the failure in the
    // second left nothing behind that spoils a later frame.
    MjpegFrames jpeg;
    // A whole JPEG starts with the marker FF D8 and ends with FF D9. The size test comes first so
    // that the reads at the end stay inside the buffer.
    const auto whole = [](std::span<const std::uint8_t> b) {
        return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF &&
               b[b.size() - 1] == 0xD9;
    };
    EXPECT_TRUE(whole(jpeg.encode(Picture(33, 17, Bgr{10, 200, 30}))));
    try {
        jpeg.encode(Picture(70000, 1));  // wider than JPEG allows
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Only the fixed start of the message is compared; the text after it comes with the
        // refusal and may differ.
        EXPECT_NE(std::string(e.what()).find("cannot encode a JPEG frame: "), std::string::npos) << e.what();
    }
    EXPECT_TRUE(whole(jpeg.encode(Picture(33, 17, Bgr{10, 200, 30}))));
}

TEST(RecordingFile, AviReplacesAnyExtension) {
    // Only the last extension of the file name itself counts: ".tar" stays in clip.tar.gz, the dot
    // in the folder rec.d is no extension, and a trailing dot is replaced, not doubled.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"clip.mpg", "clip.avi"},
        {"/rec/clip", "/rec/clip.avi"},
        {"/rec.d/clip", "/rec.d/clip.avi"},
        {"/rec/clip.AVI", "/rec/clip.avi"},
        {"/rec/clip.tar.gz", "/rec/clip.tar.avi"},
        {"/rec/.hidden", "/rec/.hidden.avi"},  // a leading dot starts no extension
        {"/rec/clip.", "/rec/clip.avi"},
    };
    for (const auto& c : cases) EXPECT_EQ(aviFileName(c.in), c.out) << c.in;
}

TEST(RecordingFile, RateIsTheNearestWholeNumberFromOneTo1000) {
    // Ties go to the even number: 12.5 gives 12 while 13.5 gives 14, where rounding halves up
    // would give 13 for the first. 0.4 would round to 0 and is raised to 1. NaN and infinity have
    // rows of their own because converting them straight to int is undefined.
    struct Case {
        double rate;
        int fps;
    } cases[] = {{12.5, 12},        {13.5, 14}, {29.97, 30},    {0.0, 1},       {0.4, 1},
                 {std::nan(""), 1}, {-5.0, 1},  {1000.4, 1000}, {5000.0, 1000}, {INFINITY, 1000}};
    for (const auto& c : cases) EXPECT_EQ(recordingRate(c.rate), c.fps) << c.rate;
}

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can become.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

TEST(CodecList, AviEncodersWithFourCCsInAStableOrder) {
    const auto& codecs = availableCodecs();
    ASSERT_FALSE(codecs.empty());
    for (const auto& c : codecs) {
        EXPECT_EQ(c.code.size(), 4u) << c.encoder;
        EXPECT_FALSE(c.name.empty()) << c.encoder;
    }
    // The order is checked without regard to case, so an upper-case name does not count as smaller
    // than every lower-case one.
    EXPECT_TRUE(std::is_sorted(codecs.begin(), codecs.end(), [](const CodecInfo& a, const CodecInfo& b) {
        return lower(a.name) < lower(b.name);
    }));
    const int mjpeg = findCodec("MJPG");
    ASSERT_GE(mjpeg, 0);
    EXPECT_EQ(codecs[mjpeg].encoder, "mjpeg");
    EXPECT_EQ(codecs[mjpeg].name, "MJPEG (Motion JPEG)");
    // The encoder's name finds the same entry as the FourCC, so callers may pass either.
    EXPECT_EQ(findCodec("mjpeg"), mjpeg);
    EXPECT_EQ(findCodec("NOPE"), -1);
}

// HOME and XDG_CACHE_HOME for one test, restored afterwards.
class CacheEnvironment {
  public:
    // The values are copied into strings because the pointer from getenv may stop being valid once
    // the variable is set again. A variable that was not set stays nullopt, and the destructor
    // then removes it instead of leaving it empty.
    CacheEnvironment() {
        for (auto& [name, value] : saved_)
            if (const char* v = std::getenv(name)) value = v;
    }
    ~CacheEnvironment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }
    // A copy would write the saved values back a second time, possibly in the middle of another
    // test.
    CacheEnvironment(const CacheEnvironment&) = delete;
    CacheEnvironment& operator=(const CacheEnvironment&) = delete;
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

  private:
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"HOME", {}}, {"XDG_CACHE_HOME", {}}};
};

// A file that cannot be opened gives no lines, so the callers' size checks also catch a missing
// cache.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Directory iteration has no fixed order, hence the sort. Names with a leading dot are listed too,
// which is what lets a leftover temporary file show up.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The trial's verdicts go to the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), are read back
// instead of trying again while they belong to this FFmpeg build, and are written whole: neither the
// writer's temporary file nor one a killed writer left stays beside them.
TEST(CodecTrialCache, VerdictsAreKeptInTheUsersCacheFolderAndReadBack) {
    // Must be built before the first set() below, or it would save the test's own values. As it is
    // declared before the folder, it is destroyed after it.
    CacheEnvironment env;
    test::TempDir dir;
    const std::filesystem::path home = dir.path() / "home";
    std::filesystem::create_directories(home);
    CacheEnvironment::set("HOME", home.string());
    CacheEnvironment::set("XDG_CACHE_HOME", std::nullopt);
    std::string why;
    ASSERT_TRUE(usableCodec("mjpeg", why).has_value()) << why;
    const std::filesystem::path folder = home / ".cache/vorlind";
    const std::filesystem::path cache = folder / "codec-trial";
    // The first line is the key of the build, then one line per codec tried, with encoder, verdict
    // and refusal separated by tabs. Only mjpeg was asked for, so there are two lines.
    std::vector<std::string> lines = linesOf(cache);
    ASSERT_EQ(lines.size(), 2u);
    const std::string key = lines[0];
    EXPECT_EQ(key.rfind("vorlind codec trial ", 0), 0u) << key;
    EXPECT_EQ(lines[1].rfind("mjpeg\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].back(), '\t') << "no refusal: " << lines[1];
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"codec-trial"});

    // A verdict kept for this build is taken as it stands.
    std::ofstream(cache) << key << "\nmjpeg\t0\tthe kept verdict\n";
    // The trial above accepted this codec, so a refusal can only come from the planted line. It is
    // stored under the encoder's name and found here by FourCC.
    EXPECT_FALSE(usableCodec("MJPG", why).has_value());
    EXPECT_EQ(why, "the kept verdict");

    // Verdicts of another build are tried again; what a killed writer left goes with the new write.
    std::ofstream(cache) << "vorlind codec trial of another build\nmjpeg\t0\tthe kept verdict\n";
    std::ofstream(folder / ".codec-trial.Ab12Cd") << "half a cache";
    ASSERT_TRUE(usableCodec("mjpeg", why).has_value()) << why;
    lines = linesOf(cache);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], key);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"codec-trial"});

    // XDG_CACHE_HOME, when absolute, is the cache folder; one that cannot be written costs only time.
    const std::filesystem::path xdg = dir.path() / "xdg";
    // The variable changes within one running process, so this passes only if the cache folder is
    // looked up again on a later call. The xdg folder does not exist yet and has to be created by
    // the write.
    CacheEnvironment::set("XDG_CACHE_HOME", xdg.string());
    ASSERT_TRUE(usableCodec("mjpeg", why).has_value()) << why;
    EXPECT_EQ(linesOf(xdg / "vorlind/codec-trial").size(), 2u);
    // A regular file stands where the folder should be, so nothing can be created below it.
    std::ofstream(dir.path() / "a-file") << "not a folder";
    CacheEnvironment::set("XDG_CACHE_HOME", (dir.path() / "a-file").string());
    EXPECT_TRUE(usableCodec("mjpeg", why).has_value()) << why;
}

class RecorderTest : public ::testing::Test {
  protected:
    // findCodec gives -1 when the codec is missing; at() turns that into an exception instead of a
    // read outside the list.
    const CodecInfo& mjpeg() { return availableCodecs().at(findCodec("MJPG")); }
    test::TempDir dir;
};

TEST_F(RecorderTest, EveryFrameIsWrittenAtTheFirstFramesSize) {
    const std::string path = dir.file("clip.avi");
    {
        VideoRecorder rec;
        rec.open(path, mjpeg(), recordingRate(12.5));
        rec.addFrame(Picture(64, 48, Bgr{0, 0, 255}));
        rec.addFrame(test::gradient(64, 48));
        rec.addFrame(Picture(31, 17, Bgr{0, 255, 0}));  // another size: scaled to 64 x 48
        EXPECT_EQ(rec.framesWritten(), 3);
        EXPECT_FALSE(std::filesystem::exists(path));  // finished on close
        EXPECT_EQ(rec.close(), 3);
        EXPECT_FALSE(rec.isOpen());
    }
    VideoReader r;
    ASSERT_NO_THROW(r.open(path));
    EXPECT_EQ(r.width(), 64);
    EXPECT_EQ(r.height(), 48);
    EXPECT_NEAR(r.frameRate(), 12.0, 1e-9);
    EXPECT_EQ(r.codecTag(), "MJPG");
    EXPECT_EQ(r.codecName(), "mjpeg");
    Picture p;
    std::int64_t ts = 0;
    int frames = 0;
    // Colours are in blue, green, red order, so {0, 0, 255} is red and {0, 255, 0} green. The
    // limits 200 and 50 leave room for JPEG's losses.
    Bgr firstCentre, lastCentre;
    while (r.read(p, ts)) {
        EXPECT_EQ(p.width(), 64);
        if (frames == 0) firstCentre = p.pixel(32, 24);
        lastCentre = p.pixel(32, 24);
        ++frames;
    }
    EXPECT_EQ(frames, 3);
    EXPECT_GT(firstCentre.r, 200);
    EXPECT_LT(firstCentre.g, 50);
    EXPECT_GT(lastCentre.g, 200);
    EXPECT_LT(lastCentre.r, 50);
    // Nothing else was left beside the recording.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(RecorderTest, AnExistingFileIsReplaced) {
    const std::string path = dir.file("take.avi");
    std::ofstream(path) << "an older file";
    VideoRecorder rec;
    rec.open(path, mjpeg(), 5);
    rec.addFrame(Picture(32, 32));
    rec.close();
    VideoReader r;
    EXPECT_NO_THROW(r.open(path));
}

// Three ways to fail: a missing folder, a plain file used as a folder, and a folder given as the
// file itself.
TEST_F(RecorderTest, AFolderThatCannotBeWrittenIsAClearError) {
    std::ofstream(dir.file("plain")) << "x";
    for (const std::string& path :
         {dir.file("no/such/folder/rec.avi"), dir.file("plain/rec.avi"), dir.str()}) {
        VideoRecorder rec;
        try {
            rec.open(path, mjpeg(), 5);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("unable to create AVI file"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(rec.isOpen());
    }
}

TEST_F(RecorderTest, ACodecThatRefusesTheStreamIsAnErrorAndLeavesNoFile) {
    const std::string path = dir.file("refused.avi");
    VideoRecorder rec;
    try {
        rec.open(path, CodecInfo{"XXXX", "No such codec", "no-such-encoder"}, 5);
        ADD_FAILURE() << "an unknown codec was accepted";
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(rec.isOpen());
    // Closing after a failed open is allowed and reports no frames.
    EXPECT_EQ(rec.close(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CodecList, CodecsThatRefuseAnOddRateAreLeftOutAndFourCCsMatchWithoutTheirBlanks) {
    // MPEG-1 and MPEG-2 video know only the standard frame rates; the window records at the
    // camera's measured rate.
    for (const char* encoder : {"mpeg1video", "mpeg2video"}) {
        SCOPED_TRACE(encoder);
        EXPECT_EQ(findCodec(encoder), -1);
        // The verdicts also hold the refused codecs with their reasons, which the list of
        // available ones leaves out.
        const auto& verdicts = codecVerdicts();
        const auto v = std::find_if(verdicts.begin(), verdicts.end(),
                                    [&](const CodecVerdict& c) { return c.codec.encoder == encoder; });
        ASSERT_NE(v, verdicts.end());
        EXPECT_NE(v->refusal.find("14 fps"), std::string::npos) << v->refusal;
        test::TempDir dir;
        VideoRecorder rec;
        // The codec is handed over directly, past the list, so open() itself must refuse the rate
        // and clean up.
        EXPECT_THROW(rec.open(dir.file("mpeg.avi"), v->codec, 14), RecordingError);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    // Every listed codec records at such a rate.
    for (const CodecInfo& c : availableCodecs()) {
        // Codecs marked this way in their name are not tried here, so this loop says nothing about
        // them.
        if (c.name.find(" (slow)") != std::string::npos) continue;
        SCOPED_TRACE(c.encoder);
        test::TempDir dir;
        VideoRecorder rec;
        rec.open(dir.file("odd.avi"), c, 13);
        for (int i = 0; i < 3; ++i) rec.addFrame(test::markedFrame(96, 54, i));
        EXPECT_EQ(rec.close(), 3);
    }
    // Targa's FourCC is "tga " with a blank.
    std::string why;
    const auto tga = usableCodec("TGA", why);
    ASSERT_TRUE(tga.has_value()) << why;
    EXPECT_EQ(tga->code, "tga ");
    EXPECT_EQ(findCodec("tga"), findCodec("targa"));
    EXPECT_GE(findCodec("Tga "), 0);
    EXPECT_EQ(findCodec(""), -1);
    EXPECT_EQ(findCodec(" "), -1);
}

TEST_F(RecorderTest, ARecordingWithoutFramesLeavesNoFile) {
    VideoRecorder rec;
    rec.open(dir.file("nothing.avi"), mjpeg(), 5);
    EXPECT_EQ(rec.close(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(RecorderTest, CameraFramesAreRecordedFileFramesAreNot) {
    // Twelve tiles of 8 pixels make an output 96 wide, and 72 high at 4:3. The camera frames are
    // 64 x 48, so the size read back below tells that the output was recorded and not the input.
    MosaicState state = test::solidTileState({{0, 0, 200}, {0, 200, 0}}, 8, 2, 12, 4.0f / 3.0f);
    FrameDispatch dispatch(state);
    DispatchParams params;
    params.outputType = OutputType::FlipV;
    const std::string path = dir.file("camera.avi");
    VideoRecorder rec;
    rec.open(path, mjpeg(), 10);
    for (int i = 0; i < 3; ++i) {
        dispatch.cameraFrame(test::gradient(64, 48), params, &rec);
        EXPECT_EQ(rec.framesWritten(), i + 1);
    }
    // With the file as source, the camera frame is ignored even though it brings the recorder
    // along, so the count stays at 3.
    params.fileSource = true;
    dispatch.fileFrame(test::gradient(64, 48), params);
    dispatch.cameraFrame(test::gradient(64, 48), params, &rec);
    EXPECT_EQ(rec.framesWritten(), 3);
    EXPECT_EQ(rec.close(), 3);

    VideoReader r;
    ASSERT_NO_THROW(r.open(path));
    EXPECT_EQ(r.width(), 96);
    EXPECT_EQ(r.height(), 72);
}

}  // namespace
}  // namespace vorlind
