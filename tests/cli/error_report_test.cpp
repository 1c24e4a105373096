// A failure is told once, in the core's words: the core throws one of the kinds of vorlind::Error with
// a message that carries no prefix, and the command line prints that same message after "error: ".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "libraries/builder.h"
#include "libraries/catalogue.h"
#include "libraries/folders.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"
#include "mosaic/error.h"
#include "pipeline/camera/v4l2_device.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"
#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// The message of the Kind that `operation` throws; "" (and a failure) when it throws none or another.
template <typename Kind>
std::function<std::string()> failure(std::function<void()> operation) {
    // Nothing runs while the table of cases is being built. The returned function holds its own
    // copy of `operation` and calls it when the test loop asks for the message, so a throw stays
    // inside this try block.
    return [operation] {
        try {
            operation();
        } catch (const Kind& e) {
            // The wanted kind has to be caught before std::exception: a handler for the base class
            // placed first would also take the wanted kind.
            return std::string(e.what());
        } catch (const std::exception& e) {
            // ADD_FAILURE records the failure and goes on, which a function returning a string
            // needs, since gtest's ASSERT macros may only be used where the return type is void.
            // The empty string then stops the test at its own ASSERT.
            ADD_FAILURE() << "another kind of failure: " << e.what();
            return std::string();
        }
        ADD_FAILURE() << "no failure";
        return std::string();
    };
}

// `at` checks the index. Were findCodec to give a negative number, the cast would turn it into a
// huge one and `at` would throw rather than read outside the list.
const CodecInfo& mjpeg() {
    return availableCodecs().at(static_cast<std::size_t>(findCodec("MJPG")));
}

class ErrorReport : public TempDirTest {
  protected:
    // The base SetUp has to come first, because it creates the folder and sets `dir`, from which
    // the paths below are built.
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir / "data/Data");
        // The file exists, so opening it gets past the "file not found" case and fails on its
        // content instead.
        std::ofstream(dir / "notes.avi") << "this is not a video at all\n";
        std::ofstream(dir / "data/Data/Broken.lib") << "PK but not really a zip archive";
    }
    // Unquoted, for calls made inside this process; `quoted` gives the same path for the shell.
    // Both must name the same file, or the core's message and the command's would differ.
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string data() const { return "--data-folder " + quoted("data"); }
};

TEST_F(ErrorReport, EachCoreFailureIsToldOnceWithoutAPrefix) {
    const std::string movie = std::string(VORLIND_SOURCE_DIR) + "/resources/movie.wmv";
    // An empty `expected` matches any message, because find("") returns 0, so the camera case
    // checks only that there is a message without a prefix. Rows without `cliArgs` are tested in
    // the core alone.
    const struct {
        const char* label;
        std::function<std::string()> message;  // the core's, from the operation that fails
        std::string expected;                  // part of it
        std::string cliArgs;                   // a command that meets the same failure ("" when none)
    } cases[] = {
        {"missing video", failure<FileError>([&] { VideoReader().open(path("missing.avi")); }),
         "file not found: " + path("missing.avi"),
         "video " + quoted("missing.avi") + " " + quoted("out.avi")},
        {"file that is no video", failure<VideoError>([&] { VideoReader().open(path("notes.avi")); }),
         "cannot open " + path("notes.avi") + ": ", "video " + quoted("notes.avi") + " " + quoted("out.avi")},
        {"damaged package",
         failure<PackageError>([&] { readPackage(path("data/Data/Broken.lib"), kLibraryPasswordDefault); }),
         "cannot open library package", "index " + quoted("data/Data/Broken.lib") + " " + data()},
        {"library name with a separator", failure<PackageError>([] { checkLibraryName("bad\\name"); }),
         "may not contain a folder separator", "build-library " + quoted("data") + " 'bad\\name' " + data()},
        {"picture folder that is not there",
         failure<FileError>([&] { collectPictures(path("no-pictures")); }),
         "cannot read the folder " + path("no-pictures"),
         "build-library " + quoted("no-pictures") + " Holiday " + data()},
        {"no library at the position", failure<LibraryError>([&] {
             MosaicState s;
             LibraryCatalogue(path("data"), resourceFolder(), kLibraryPasswordDefault).loadLib(9, s);
         }),
         "no library at position 9", ""},
        {"codec that cannot record", failure<RecordingError>([&] {
             // The codec is put together by hand instead of looked up, so the failure comes from
             // the recorder's `open`; its message quotes the second field.
             VideoRecorder().open(path("out.avi"), CodecInfo{"XXXX", "No such codec", "no-such-encoder"}, 5);
         }),
         "the codec \"No such codec\" is not available", ""},
        {"recording into a missing folder",
         failure<RecordingError>([&] { VideoRecorder().open(path("gone/out.avi"), mjpeg(), 5); }),
         "unable to create AVI file " + path("gone/out.avi") + ": ",
         "video '" + movie + "' " + quoted("gone/out.avi") + " --frames 2"},
        {"device that is not a camera",
         failure<DeviceError>([] { camera::openV4l2Device("/dev/null", "null"); }), "", ""},
    };
    for (const auto& c : cases) {
        const std::string message = c.message();
        // An empty message means `failure` has already reported a problem, and comparing the
        // command's output with it would only add noise.
        ASSERT_FALSE(message.empty()) << c.label;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.label << ": " << message;
        for (const char* prefix : {"Error: ", "Warning: ", "error: "})
            EXPECT_FALSE(message.starts_with(prefix)) << c.label << ": " << message;
        if (c.cliArgs.empty()) continue;
        const CliRun r = cli(c.cliArgs, dir);
        EXPECT_EQ(r.status, 1) << c.label;
        // The whole of stderr is compared, so a second line, a repeated message or a doubled
        // prefix fails here as well as different wording.
        EXPECT_EQ(r.err, "error: " + message + "\n") << c.label;
    }
}

// Without a camera the listing says so instead of printing nothing; not a usage error (no usage
// line), but a failure a script can see in the status.
class NoCamera : public TempDirTest {};

TEST_F(NoCamera, CamerasSaysNoCameraFound) {
    if (!camera::V4l2System().deviceNames().empty()) GTEST_SKIP() << "this machine has a camera";
    const CliRun r = cli("cameras", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: no camera found\n");
}

}  // namespace
}  // namespace vorlind
