// Runs the built vorlind-cli as a user would, and a fixture with a private temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "libraries/file_io.h"

namespace vorlind {

struct CliRun {
    int status = -1;
    std::string out, err;
};

// Runs vorlind-cli with the given argument text (already quoted for the shell); stderr goes through
// a file in `dir`.
inline CliRun cli(const std::string& args, const std::filesystem::path& dir) {
    const std::string errFile = (dir / "stderr.txt").string();
    const std::string cmd = std::string(VORLIND_CLI) + " " + args + " 2>'" + errFile + "'";
    CliRun r;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) r.out.append(buf.data(), n);
    const int st = ::pclose(pipe.release());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const auto err = readFileBytes(errFile);
    r.err.assign(err.begin(), err.end());
    return r;
}

// A fresh folder under the temporary folder, removed after the test.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlind-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string quoted(const std::string& name) const { return "'" + (dir / name).string() + "'"; }

    std::filesystem::path dir;
};

}  // namespace vorlind
