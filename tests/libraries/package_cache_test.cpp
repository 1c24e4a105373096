// The package cache: a valid entry stands in for the package; a damaged, foreign or stale one is
// ignored and made anew, and nothing in it is trusted before it is checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "libraries/package.h"
#include "libraries/package_cache.h"
#include "test_support.h"

namespace vorlind {
namespace {

constexpr const char* kPassword = "cache test";

class PackageCache : public ::testing::Test {
  protected:
    void SetUp() override { writePackage(package, test::patterned(72, 72, 1), {3, 24, 8}, kPassword); }

    PackageContents load() { return readPackageCached(package, kPassword, cache); }
    // The one entry of the cache folder.
    std::string entry() const {
        const auto names = test::folderEntries(cache);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : cache + "/" + names.front();
    }
    static ino_t inode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static void expectSame(const PackageContents& a, const PackageContents& b) {
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.sheet, b.sheet);
    }

    test::TempDir dir;
    std::string package = dir / "lib.lib";
    std::string cache = dir / "cache";
};

TEST_F(PackageCache, AHitGivesThePackageAsReadAndLeavesTheEntry) {
    const PackageContents direct = readPackage(package, kPassword);
    ASSERT_TRUE(direct.usable());
    expectSame(load(), direct);
    const std::string file = entry();
    const ino_t made = inode(file);
    expectSame(load(), direct);
    EXPECT_EQ(inode(entry()), made) << "a hit does not write the entry again";
    // Under another password the package is refused, whatever the cache holds.
    EXPECT_THROW(readPackageCached(package, "other", cache), PackageError);
}

// Each damage makes the entry unusable: the package is read again, the entry rewritten, and the
// rewritten entry is used from then on.
TEST_F(PackageCache, ADamagedOrForeignEntryIsIgnoredAndMadeAnew) {
    const PackageContents direct = readPackage(package, kPassword);
    const std::vector<std::pair<const char*, std::function<void(std::vector<std::uint8_t>&)>>> damages = {
        {"cut short", [](auto& b) { b.resize(b.size() / 2); }},
        {"a pixel changed", [](auto& b) { b.back() ^= 0x40; }},
        {"a foreign file", [](auto& b) { b.assign(200, 'x'); }},
        {"empty", [](auto& b) { b.clear(); }},
        // The sheet's width in the header (after magic, version, size, time, CRC, password, text size).
        {"a huge sheet declared", [](auto& b) { std::fill_n(b.begin() + 44, 4, 0xff); }},
        // The description "[Data] Size=3": a grid larger than the stored sheet.
        {"a description that does not fit",
         [](auto& b) {
             const std::string from = "Size=3", to = "Size=9";
             auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
             ASSERT_NE(at, b.end());
             std::copy(to.begin(), to.end(), at);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        load();
        const std::string file = entry();
        std::vector<std::uint8_t> bytes = test::fileBytes(file);
        damage(bytes);
        test::writeBytes(file, bytes);
        const ino_t damaged = inode(file);
        expectSame(load(), direct);
        const ino_t remade = inode(entry());
        EXPECT_NE(remade, damaged) << "the entry is made anew";
        expectSame(load(), direct);
        EXPECT_EQ(inode(entry()), remade);
    }
}

// A package replaced by another, even with the old file's time, is read afresh.
TEST_F(PackageCache, AStaleEntryIsNotUsed) {
    load();
    struct stat before {};
    ASSERT_EQ(::stat(package.c_str(), &before), 0);
    std::filesystem::remove(package);
    writePackage(package, test::patterned(72, 72, 2), {3, 24, 8}, kPassword);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, package.c_str(), times, 0), 0);
    expectSame(load(), readPackage(package, kPassword));
}

// No cache folder, or one that cannot be made: the package is read as without a cache.
TEST_F(PackageCache, AnUnusableCacheFolderOnlyCostsTime) {
    const PackageContents direct = readPackage(package, kPassword);
    expectSame(readPackageCached(package, kPassword, ""), direct);
    test::writeBytes(dir / "file", {1});
    expectSame(readPackageCached(package, kPassword, dir / "file/cache"), direct);
    EXPECT_THROW(readPackageCached(dir / "missing.lib", kPassword, cache), PackageError);
}

}  // namespace
}  // namespace vorlind
