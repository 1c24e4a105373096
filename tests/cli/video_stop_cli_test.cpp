// vorlind-cli video stopped by Ctrl-C or SIGTERM: the recording is finished (index written, renamed to
// the chosen name) and the command then exits with 128 + the signal's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "libraries/file_io.h"
#include "pipeline/video_reader.h"
#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

struct Stopped {
    int status = -1;  // exit status, -1 when killed by the signal
    std::string err;
};

// Runs `vorlind-cli video` with `args` and sends `sig` once the recording in `folder` has grown past a
// few frames (the progress line is written only at the end when stderr is no terminal).
Stopped runAndSignal(const std::vector<std::string>& args, const fs::path& folder, int sig) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(VORLIND_CLI), const_cast<char*>("video")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VORLIND_CLI, argv.data());
        _exit(127);
    }
    close(fds[1]);
    const auto growing = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().find(".unfinished-") != std::string::npos &&
                e.file_size(ec) > 256 * 1024)
                return true;
        return false;
    };
    // Bounded wait: the signal goes at the latest after a minute, and the test then sees a full run.
    for (int i = 0; i < 3000 && !growing(); ++i) usleep(20'000);
    kill(child, sig);
    Stopped s;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) s.err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(child, &st, 0);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

class VideoStop : public TempDirTest {};

TEST_F(VideoStop, TheFirstSignalFinishesTheRecording) {
    // Long enough that the recording is still running when the signal comes.
    const std::string in = (dir / "long.avi").string();
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 "
        "-frames:v 20000 -c:v mpeg4 '" +
        in + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    struct Case {
        int sig;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    for (const Case& c : cases) {
        const fs::path out = dir / (std::string(c.name) + ".avi");
        const Stopped s = runAndSignal(
            {in, out.string(), "--tiles", "60", "--data-folder", (dir / "data").string()}, dir, c.sig);
        EXPECT_EQ(s.status, c.status) << c.name << "\n" << s.err;
        EXPECT_NE(s.err.find(std::string("stopped by ") + c.name), std::string::npos) << s.err;
        // The chosen name, nothing unfinished beside it.
        ASSERT_TRUE(fs::exists(out)) << c.name;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".unfinished-"), std::string::npos) << e.path();
        // Finished: the index is at the end of the file, and every frame it lists reads back.
        const auto bytes = readFileBytes(out.string());
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("idx1"), std::string::npos) << c.name;
        VideoReader back;
        ASSERT_NO_THROW(back.open(out.string()));
        Picture f;
        std::int64_t ts = 0;
        int frames = 0;
        while (back.read(f, ts)) ++frames;
        EXPECT_GT(frames, 0) << c.name;
        EXPECT_LT(frames, 20000) << c.name;
        EXPECT_NE(s.err.find("holds the first " + std::to_string(frames) + " frames"), std::string::npos)
            << frames << "\n"
            << s.err;
    }
}

// A full disk (a file size limit here, with SIGXFSZ ignored, so that a write past it fails as on a
// full disk): the recording ends with the frames written, indexed, and the command says so.
TEST_F(VideoStop, AFullDiskEndsTheRecordingWithTheFramesWritten) {
    const std::string in = (dir / "in.avi").string();
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
        "-frames:v 400 -c:v mpeg4 '" +
        in + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const fs::path out = dir / "full.avi";
    const std::string run = "bash -c \"ulimit -f 8192; trap '' XFSZ; exec '" + std::string(VORLIND_CLI) +
                            "' video '" + in + "' '" + out.string() + "' --data-folder '" +
                            (dir / "data").string() + "'\" 2>'" + (dir / "err.txt").string() + "'";
    const int st = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    const auto errBytes = readFileBytes((dir / "err.txt").string());
    const std::string err(errBytes.begin(), errBytes.end());
    ASSERT_TRUE(fs::exists(out)) << err;
    const auto bytes = readFileBytes(out.string());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("idx1"), std::string::npos);
    EXPECT_LE(bytes.size(), 8192u * 1024u);
    VideoReader back;
    ASSERT_NO_THROW(back.open(out.string()));
    Picture f;
    std::int64_t ts = 0;
    int frames = 0;
    while (back.read(f, ts)) ++frames;
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 400);
    EXPECT_NE(err.find("keeps the first " + std::to_string(frames) + " frames"), std::string::npos) << err;
}

}  // namespace
}  // namespace vorlind
