// The video commands live in a module beside the program: without it they say so, and the other
// commands, the text mosaic among them, run as before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "libraries/file_io.h"
#include "libraries/picture_io.h"
#include "tests/cli/cli_run.h"

namespace vorlind {
namespace {

namespace fs = std::filesystem;

using ModuleMissing = TempDirTest;

TEST_F(ModuleMissing, WhatNeedsThemSaysWhyAndTheRestRuns) {
    // The program alone in a folder of its own: no module at its relative place.
    const fs::path program = dir / "bin" / "vorlind-cli";
    fs::create_directories(program.parent_path());
    fs::copy_file(VORLIND_CLI, program);
    const auto run = [&](const std::string& args) {
        const std::string err = (dir / "err.txt").string();
        const int st =
            std::system(("'" + program.string() + "' " + args + " >/dev/null 2>'" + err + "'").c_str());
        const auto bytes = readFileBytes(err);
        return std::pair{WIFEXITED(st) ? WEXITSTATUS(st) : -1, std::string(bytes.begin(), bytes.end())};
    };
    for (const char* args : {"video in.mp4 out.avi", "codecs"}) {
        const auto [status, err] = run(args);
        EXPECT_EQ(status, 1) << args;
        EXPECT_EQ(err.rfind("error: the video commands cannot be loaded: ", 0), 0u) << args << ": " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    EXPECT_EQ(run("--version").first, 0);
    EXPECT_EQ(run("video --help").first, 0);  // the help is the program's own

    // A library of two tiles, built by the program alone, for the mosaics.
    fs::create_directories(dir / "pics");
    writePictureFile((dir / "pics" / "a.png").string(), Picture(32, 32, {200, 200, 200}));
    writePictureFile((dir / "pics" / "b.png").string(), Picture(32, 32, {20, 20, 20}));
    const std::string data = " --data-folder '" + (dir / "data").string() + "'";
    ASSERT_EQ(run("build-library '" + (dir / "pics").string() + "' Plain --tile-size 16" + data).first, 0);
    const std::string in = "'" + (dir / "in.png").string() + "' ";
    const std::string out = "'" + (dir / "out.png").string() + "' --library Plain --tiles 12" + data;
    writePictureFile((dir / "in.png").string(), Picture(48, 36, {90, 120, 150}));
    const auto [textStatus, textErr] = run("mosaic " + in + out + " --text Hi");
    EXPECT_EQ(textStatus, 0) << textErr;
    EXPECT_TRUE(fs::exists(dir / "out.png")) << "text mosaic";
    fs::remove(dir / "out.png");
    EXPECT_EQ(run("mosaic " + in + out).first, 0) << "without text";
    EXPECT_TRUE(fs::exists(dir / "out.png"));
}

}  // namespace
}  // namespace vorlind
