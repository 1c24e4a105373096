// A package's member sizes are only the archive's word: sizes the archive cannot hold are refused
// before anything of that size is allocated.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "libraries/package.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace vorlind {
namespace {

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Sets the sizes a member declares, in its local header and in the central directory alike (the zip
// reader refuses a member whose two headers disagree). Either size may be left as it is (0).
void declareSizes(std::vector<std::uint8_t>& zip, const std::string& member, std::uint32_t compressed,
                  std::uint32_t uncompressed) {
    int patched = 0;
    for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
        const std::uint32_t sig = get32(zip, at);
        // Local header: sizes at 18 and 22, name length at 26, name at 30. Central: 20, 24, 28, 46.
        const bool local = sig == 0x04034b50, central = sig == 0x02014b50;
        if (!local && !central) continue;
        const std::size_t sizes = at + (local ? 18 : 20);
        const std::size_t nameLength = zip[at + (local ? 26 : 28)] | (zip[at + (local ? 27 : 29)] << 8);
        const std::size_t name = at + (local ? 30 : 46);
        if (nameLength != member.size() || std::memcmp(&zip[name], member.data(), member.size()) != 0)
            continue;
        if (compressed) put32(zip, sizes, compressed);
        if (uncompressed) put32(zip, sizes + 4, uncompressed);
        ++patched;
    }
    ASSERT_EQ(patched, 2) << member;
}

// Peak memory growth of reading `path`, measured in a child process so that nothing else in this
// test program counts; -1 when the read was not refused.
long readGrowthKiB(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        bool refused = false;
        try {
            readPackage(path, kLibraryPasswordDefault);
        } catch (const PackageError&) {
            refused = true;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long growthMiB = (after.ru_maxrss - before.ru_maxrss) / 1024;
        _exit(refused ? static_cast<int>(std::min(growthMiB, 250L)) : 255);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status) * 1024L;
}

TEST(PackageMemberSizes, SizesTheArchiveCannotHoldAreRefusedBeforeAllocating) {
    test::TempDir dir;
    // A sheet of one colour deflates to almost nothing.
    Picture sheet(240, 240);
    std::memset(sheet.data(), 0x40, sheet.stride() * 240);
    writePackage(dir / "good.lib", sheet, {4, 60, 10}, kLibraryPasswordDefault);
    const auto good = test::fileBytes(dir / "good.lib");

    constexpr std::uint32_t kGiB = 1u << 30;
    struct Case {
        const char* name;
        std::uint32_t compressed, uncompressed;
    };
    const Case cases[] = {
        // Stored data that would have to lie far beyond the end of the file.
        {"compressed-beyond-file", kGiB - 4096, 0},
        // A few hundred bytes that claim to inflate to 1 GiB: more than deflate can do.
        {"inflates-beyond-ratio", 0, kGiB - 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        declareSizes(bytes, "library.bmp", c.compressed, c.uncompressed);
        const std::string path = dir / (std::string(c.name) + ".lib");
        test::writeBytes(path, bytes);
        const long growth = readGrowthKiB(path);
        ASSERT_GE(growth, 0) << "not refused";
        EXPECT_LT(growth, 64 * 1024) << "KiB allocated for a package of " << bytes.size() << " bytes";
    }
    // The untouched package still reads.
    EXPECT_EQ(readPackage(dir / "good.lib", kLibraryPasswordDefault).sheet.width(), 240);
}

}  // namespace
}  // namespace vorlind
