// Package writes that do not finish: killed at random points, or stopped by a full file system. The
// package is then absent or complete and loadable, never partial; a killed write's temporary file is
// removed at the next start, while a living writer's is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include "libraries/file_io.h"
#include "libraries/folders.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

const std::string kPassword = kLibraryPasswordDefault;
const PackageDescription kDescription{16, 16, 250};

const Picture& sheet() {
    static const Picture p = test::patterned(256, 256, 11);
    return p;
}

// Writes the package in a child process; returns the child's wait status. `prepare` runs in the child
// first; the child exits 0 when the write succeeded, 3 when it threw PackageError with a proper message.
int writeInChild(const std::string& path, const std::function<void()>& prepare = {},
                 const std::function<void(pid_t)>& whileRunning = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (prepare) prepare();
        try {
            writePackage(path, sheet(), kDescription, kPassword);
        } catch (const PackageError& e) {
            ::_exit(std::string(e.what()).rfind("cannot write", 0) == 0 ? 3 : 4);
        } catch (...) {
            ::_exit(5);
        }
        ::_exit(0);
    }
    if (whileRunning) whileRunning(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The temporary files of packages in a folder.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : test::folderEntries(folder))
        if (name.front() == '.') out.push_back(name);
    return out;
}

// A package that exists must be the whole package.
void expectAbsentOrComplete(const std::string& path) {
    if (!fs::exists(path)) return;
    const PackageContents c = readPackage(path, kPassword);
    EXPECT_EQ(c.description, kDescription);
    EXPECT_EQ(c.sheet, sheet());
}

TEST(InterruptedPackageWrite, KilledAtRandomPointsLeavesNoPartialPackage) {
    // In memory, flushing costs nothing, so 200 writes stay quick; a kill acts the same anywhere.
    test::TempDir root(test::memoryFolder());
    const std::string data = root.str();
    const std::string folder = packageFolder(data);
    const std::string path = packagePath(data, "Killed");
    sheet();  // made before forking, so every child starts writing at once

    // How long a whole write takes here, fork included (the longest of three): the kills are spread
    // over twice that. The machine's load may change meanwhile: while every kill of 50 falls on the same
    // side of the write, the spread is widened (none completed) or narrowed (none hit the write).
    long whole = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(writeInChild(path), 0);
        whole = std::max<long>(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
        expectAbsentOrComplete(path);
        fs::remove(path);
    }
    std::mt19937 random(7);
    long spread = whole * 2;
    int completed = 0, killedWithTemporary = 0;
    std::size_t stale = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        if (i > 0 && i % 50 == 0) {
            if (completed == 0) spread *= 2;
            if (killedWithTemporary == 0) spread = std::max(1L, spread / 2);
        }
        std::uniform_int_distribution<long> delay(0, spread);
        std::size_t before = leftovers(folder).size();
        const int status = writeInChild(path, {}, [&](pid_t pid) {
            ::usleep(static_cast<useconds_t>(delay(random)));
            ::kill(pid, SIGKILL);
        });
        const bool finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        ASSERT_NO_FATAL_FAILURE(expectAbsentOrComplete(path));
        if (fs::exists(path)) {
            ++completed;
            fs::remove(path);
        }
        const std::size_t after = leftovers(folder).size();
        if (after > before) ++killedWithTemporary;
        EXPECT_TRUE(!finished || after == before) << "a finished write left its temporary file";
        stale = after;
    }
    // The kills hit both inside the write and after it.
    EXPECT_GT(completed, 0);
    EXPECT_GT(killedWithTemporary, 0);

    // The next start removes what the killed writes left, and nothing else.
    test::writeBytes(folder + "/Other.lib", {1});
    test::writeBytes(folder + "/.hidden", {1});
    EXPECT_EQ(removeStaleWorkingFiles(data), static_cast<int>(stale));
    EXPECT_EQ(test::folderEntries(folder), (std::vector<std::string>{".hidden", "Other.lib"}));
}

TEST(InterruptedPackageWrite, AFullFileSystemLeavesNothing) {
    test::TempDir root;
    const std::string data = root.str();
    const std::string path = packagePath(data, "Full");
    sheet();
    ASSERT_EQ(writeInChild(path), 0);
    const auto size = static_cast<rlim_t>(fs::file_size(path));
    fs::remove(path);

    // The file size limit stands for a full disk: writes beyond it fail with EFBIG.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{4096}, size / 3, size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        fs::create_directories(packageFolder(data));
        const int status = writeInChild(path, [limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "not refused with \"cannot write ...\"";
        EXPECT_EQ(test::folderEntries(packageFolder(data)), std::vector<std::string>{});
    }
    // With room enough the same write succeeds.
    ASSERT_EQ(writeInChild(path,
                           [size] {
                               const rlimit r{size, size};
                               ::setrlimit(RLIMIT_FSIZE, &r);
                           }),
              0);
    expectAbsentOrComplete(path);
    EXPECT_TRUE(fs::exists(path));
}

TEST(StaleTemporaryFiles, OnlyUnheldFilesOfOurPatternAreRemoved) {
    test::TempDir root;
    const std::string data = root.str();
    fs::create_directories(data + "/Data");
    fs::create_directories(data + "/Settings");
    const std::vector<std::string> kept = {
        "Data/Faces.lib",   "Data/.Faces.lib.abc",  "Data/.Faces.lib.abc-12",
        "Data/notes.txt",   "Data/.Faces.lib",      "Data/Faces.lib.Ab12Cd",
        "Settings/VRL.ini", "Settings/.VRL.ini.ab", "Settings/VRL.ini.Ab12Cd"};
    const std::vector<std::string> stale = {"Data/.Faces.lib.Ab12Cd", "Data/.My library.lib.000000",
                                            "Settings/.VRL.ini.zZ9yY8"};
    for (const auto& name : kept) test::writeBytes(data + "/" + name, {1});
    for (const auto& name : stale) test::writeBytes(data + "/" + name, {1});
    fs::create_directory(data + "/Data/.Folder.lib.Ab12Cd");  // not a file
    {
        // A write in progress holds its temporary file.
        TempFileBeside living(data + "/Data/Busy.lib");
        EXPECT_EQ(removeStaleWorkingFiles(data), static_cast<int>(stale.size()));
        EXPECT_TRUE(fs::exists(living.path()));
    }
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(data + "/" + name)) << name;
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(data + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(data + "/Data/.Folder.lib.Ab12Cd"));
    EXPECT_EQ(removeStaleWorkingFiles(root / "absent"), 0);
}

}  // namespace
}  // namespace vorlind
