// The video commands live in a module beside the program: without it they say so, and the other
// commands run as before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "libraries/file_io.h"
#include "tests/cli/cli_run.h"

namespace vorlind {
namespace {

namespace fs = std::filesystem;

using ModuleMissing = TempDirTest;

TEST_F(ModuleMissing, TheVideoCommandsSayWhyAndTheOthersRun) {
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
}

}  // namespace
}  // namespace vorlind
