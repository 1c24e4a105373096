// Reading and writing the package description, INI integers, and the settings value of the password.
#include <gtest/gtest.h>

#include <filesystem>

#include "libraries/package.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace vorlind {
namespace {

// The braces fill size, width and count in that order. The exact string fixes the key order and
// the CR LF that also ends the last line.
TEST(Description, IsWrittenAsFourCrLfLines) {
    EXPECT_EQ(formatDescription({4, 24, 10}), "[Data]\r\nSize=4\r\nWidth=24\r\nCount=10\r\n");
}

// Parsing reports no failure of its own: a missing key, an empty value or one with trailing
// letters such as 24x gives 0, and valid() then refuses the description. A negative number is kept
// as read, so refusing it is also left to valid().
TEST(Description, ReadsTheKeysAsIniValues) {
    struct Case {
        const char* name;
        const char* text;
        PackageDescription expected;
    };
    // Worked values: 0X18 is 1 * 16 + 8 = 24. 0xFFFFFFE8 is too large for a 32-bit int and would
    // wrap to -24, so the expected 0 shows that it is dropped and not wrapped.
    const Case cases[] = {
        {"as written", "[Data]\r\nSize=4\r\nWidth=24\r\nCount=10\r\n", {4, 24, 10}},
        {"capitals", "[DATA]\r\nSIZE=4\r\nWIDTH=24\r\nCOUNT=10\r\n", {4, 24, 10}},
        {"small letters, LF only", "[data]\nsize=4\nwidth=24\ncount=10", {4, 24, 10}},
        {"other order and keys", "[Data]\r\nCount=10\r\nName=x\r\nWidth=24\r\nSize=4\r\n", {4, 24, 10}},
        {"other sections",
         "[Other]\r\nSize=99\r\n[Data]\r\nSize=4\r\nWidth=24\r\nCount=10\r\n[More]\r\nCount=1\r\n",
         {4, 24, 10}},
        {"hexadecimal", "[Data]\r\nSize=0x4\r\nWidth=0X18\r\nCount=0xa\r\n", {4, 24, 10}},
        {"blanks", "[ Data ]\r\n  Size = 4 \r\nWidth=24\r\nCount=10\r\n", {4, 24, 10}},
        {"missing key", "[Data]\r\nSize=4\r\nWidth=24\r\n", {4, 24, 0}},
        {"not a number", "[Data]\r\nSize=four\r\nWidth=24x\r\nCount=\r\n", {0, 0, 0}},
        {"negative", "[Data]\r\nSize=-4\r\nWidth=24\r\nCount=10\r\n", {-4, 24, 10}},
        {"keys outside the section", "Size=4\r\nWidth=24\r\nCount=10\r\n", {0, 0, 0}},
        {"junk", "\x01\x02\xff[[=]]\r\n=\r\n", {0, 0, 0}},
        {"empty", "", {0, 0, 0}},
        {"last of a repeated key", "[Data]\r\nSize=5\r\nSize=4\r\nWidth=24\r\nCount=10\r\n", {4, 24, 10}},
        {"only 0x marks hexadecimal", "[Data]\r\nSize=$4\r\nWidth=0xFFFFFFE8\r\nCount=10\r\n", {0, 0, 10}},
        {"byte-order mark, comments",
         "\xEF\xBB\xBF[Data]\r\n; Size=9\r\n# Width=9\r\nSize=4\r\nWidth=24\r\nCount=10\r\n",
         {4, 24, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDescription(c.text), c.expected) << c.name;
}

TEST(Description, IsValidOnlyWithPositiveValuesWithinSaneBounds) {
    struct Case {
        PackageDescription d;
        bool valid;
    };
    for (const Case& c :
         {Case{{4, 24, 10}, true}, Case{{1, 1, 1}, true}, Case{{0, 24, 10}, false}, Case{{4, 0, 10}, false},
          Case{{4, 24, 0}, false}, Case{{-4, 24, 10}, false}, Case{{256, 64, 10}, true},
          Case{{257, 64, 10}, false}, Case{{100000, 100000, 1}, false}, Case{{300, 12, 65535}, true},
          Case{{300, 12, 65536}, false}, Case{{1, 257, 1}, true}, Case{{16, 1025, 4}, false}})
        EXPECT_EQ(c.d.valid(), c.valid) << c.d.size << " " << c.d.width << " " << c.d.count;
}

// A valid description can still describe no library of ours: tiles wider than the builder makes, or a
// grid (and so a sheet) far larger than its tiles need. Either would let a small file take gigabytes.
TEST(Description, RefusesTilesWiderThanTheBuilderMakesAndGridsLargerThanTheTilesNeed) {
    struct Case {
        PackageDescription d;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {{4, 24, 10}, nullptr},
        {{1, 60, 1}, nullptr},
        {{2, 24, 9}, nullptr},      // fewer cells than tiles: the loader leaves that to the tile set
        {{65, 60, 4096}, nullptr},  // as the builder lays out 4096 pictures
        {{1, 61, 1}, "its tiles are 61 pixels wide, more than the 60"},
        {{64, 256, 4096}, "its tiles are 256 pixels wide"},
        {{66, 60, 4096}, "its grid of 66 x 66 cells is larger than its 4096 tiles need (65 x 65)"},
        {{273, 60, 1}, "its grid of 273 x 273 cells is larger than its 1 tile needs (2 x 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatDescription(c.d));
        ASSERT_TRUE(c.d.valid());
        if (c.refusal)
            EXPECT_NE(c.d.refusal().find(c.refusal), std::string::npos) << c.d.refusal();
        else
            EXPECT_EQ(c.d.refusal(), "");
    }
    // The stored sheet may be smaller than the grid (the package then falls back), never larger.
    const PackageDescription d{2, 24, 3};
    EXPECT_EQ(d.sheetRefusal(48, 48), "");
    EXPECT_EQ(d.sheetRefusal(24, 24), "");
    EXPECT_EQ(
        d.sheetRefusal(49, 48),
        "its tile sheet of 49 x 48 pixels is larger than the 48 x 48 its 2 x 2 cells of 24 pixels need");
    EXPECT_NE(d.sheetRefusal(48, 16384), "");
}

TEST(SheetSize, LeavesAtLeastOneEmptyCell) {
    struct Case {
        int count, size;
    };
    // The result is the smallest side whose square is greater than count, so a full square moves
    // up by one: 15 fits in 4 * 4 = 16, but 16 needs 5. The last case joins the limits of valid():
    // the largest count, 65535, gives the largest width, 256.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{3, 2}, Case{4, 3}, Case{9, 4}, Case{10, 4},
                          Case{15, 4}, Case{16, 5}, Case{3500, 60}, Case{65535, 256}})
        EXPECT_EQ(buildSheetSize(c.count), c.size) << c.count;
}

TEST(LibraryPassword, ComesFromTheSettingsFileOrTheDefault) {
    test::TempDir data;
    EXPECT_EQ(libraryPassword(data.str()), kLibraryPasswordDefault);  // no Settings folder
    std::filesystem::create_directory(data / "Settings");
    test::writeBytes(data / "Settings/VRL.ini", {});
    EXPECT_EQ(libraryPassword(data.str()), kLibraryPasswordDefault);
    // A key in another section must not count, section and key names match in any letter case, and
    // only the first "=" separates, so the value keeps its own "=x".
    const std::string ini = "[Files]\r\nLibraryPassword=wrong\r\n[settings]\r\nlibrarypassword=s3cret=x\r\n";
    test::writeBytes(data / "Settings/VRL.ini", std::vector<std::uint8_t>(ini.begin(), ini.end()));
    EXPECT_EQ(libraryPassword(data.str()), "s3cret=x");
    // An empty value counts as not set and gives the default, not an empty password.
    const std::string empty = "[Settings]\r\nLibraryPassword=\r\n";
    test::writeBytes(data / "Settings/VRL.ini", std::vector<std::uint8_t>(empty.begin(), empty.end()));
    EXPECT_EQ(libraryPassword(data.str()), kLibraryPasswordDefault);
    // As a text editor saves the file, and as the window's settings reader reads it: a UTF-8
    // byte-order mark before the first section, comments starting with "#" or ";".
    const std::string edited =
        "\xEF\xBB\xBF[Settings]\r\n# LibraryPassword=commented\r\n; "
        "LibraryPassword=too\r\nLibraryPassword=edited\r\n";
    test::writeBytes(data / "Settings/VRL.ini", std::vector<std::uint8_t>(edited.begin(), edited.end()));
    EXPECT_EQ(libraryPassword(data.str()), "edited");
}

}  // namespace
}  // namespace vorlind
