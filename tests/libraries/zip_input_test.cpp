// Reading packages through ZipInput: packages larger than its cache read whole, and a damaged archive
// whose headers claim long extra fields costs a handful of system calls, not one per header byte.
#include "libraries/zip_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "libraries/package.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace vorlind {
namespace {

// Pixels that deflate cannot shrink, so that the sheet is stored at its full size.
Picture noise(int side) {
    Picture p(side, side);
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(side);
    for (int y = 0; y < side; ++y)
        for (std::uint8_t* q = p.row(y); q != p.row(y) + side * 3; ++q) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            *q = static_cast<std::uint8_t>(x);
        }
    return p;
}

// Read system calls made by this process so far.
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

TEST(ZipInput, PackagesLargerThanTheCacheReadWhole) {
    test::TempDir dir;
    // Sheets smaller than the 64 KiB cache, and once and several times its size.
    for (const auto& [side, d] :
         {std::pair{8, PackageDescription{2, 4, 1}}, std::pair{160, PackageDescription{4, 40, 9}},
          std::pair{320, PackageDescription{8, 40, 49}}}) {
        SCOPED_TRACE(side);
        const Picture sheet = noise(side);
        const std::string path = dir / ("p" + std::to_string(side) + ".lib");
        writePackage(path, sheet, d, kLibraryPasswordDefault);
        const PackageContents c = readPackage(path, kLibraryPasswordDefault);
        ASSERT_EQ(c.sheet.width(), side);
        ASSERT_EQ(c.sheet.height(), side);
        for (int y = 0; y < side; ++y)
            ASSERT_EQ(std::memcmp(c.sheet.row(y), sheet.row(y), static_cast<std::size_t>(side) * 3), 0) << y;
    }
}

TEST(ZipInput, LongExtraFieldsInTheDirectoryCostFewReads) {
    test::TempDir dir;
    writePackage(dir / "good.lib", test::patterned(16, 16), {1, 16, 1}, kLibraryPasswordDefault);
    auto bytes = test::fileBytes(dir / "good.lib");
    // Every central directory entry claims 65535 bytes of extra fields (length at offset 30).
    int patched = 0;
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 1 && bytes[at + 3] == 2) {
            bytes[at + 30] = bytes[at + 31] = 0xFF;
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2);
    test::writeBytes(dir / "extra.lib", bytes);

    const long before = readCalls();
    ASSERT_GE(before, 0) << "no read count for this process";
    EXPECT_THROW(readPackage(dir / "extra.lib", kLibraryPasswordDefault), PackageError);
    EXPECT_LT(readCalls() - before, 100);
}

TEST(ZipInput, RefusesWhatCannotBeOpened) {
    test::TempDir dir;
    ZipInput missing(dir / "absent.lib");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.errorNumber(), ENOENT);
    EXPECT_EQ(missing.openArchive(), nullptr);

    ZipInput folder(dir.str());
    ASSERT_TRUE(folder.isOpen());
    EXPECT_FALSE(folder.isRegularFile());
    EXPECT_EQ(folder.openArchive(), nullptr);

    test::writeBytes(dir / "text.lib", {'n', 'o', ' ', 'z', 'i', 'p'});
    ZipInput text(dir / "text.lib");
    EXPECT_EQ(text.size(), 6u);
    EXPECT_EQ(text.openArchive(), nullptr);
}

}  // namespace
}  // namespace vorlind
