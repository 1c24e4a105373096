// Library packages: the archive's layout, Info-ZIP as a peer in both directions, refusal to replace,
// and the bad-input table.
#include "libraries/package.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sstream>

#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

using test::shellQuote;

// Writes packages and reads them back, with the Info-ZIP command line tools as an independent
// second party: zipinfo shows the layout, unzip reads what writePackage made, and zip makes
// archives for readPackage. The remaining tests cover refusals, where the error text is checked as
// well as the exception, and the folder is compared to show that no partial or temporary file
// stays behind. Tests work in their own temporary folder, so they can run in any order, but zip,
// unzip and zipinfo must be installed.
const std::string kPassword = kLibraryPasswordDefault;

// One row of zipinfo's short listing, reduced to what the tests compare.
struct MemberLine {
    std::string name;
    bool encrypted = false;
    std::string method;  // "stor" or "defN" / "defX" ...
};

// The members of an archive as zipinfo lists them, in archive order.
std::vector<MemberLine> zipMembers(const std::string& path) {
    std::string out;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one. The tool's error output is joined to its normal output so
    // that a failure shows it.
    EXPECT_EQ(test::runCommand("zipinfo " + shellQuote(path) + " 2>&1", &out), 0) << out;
    std::vector<MemberLine> members;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string perms, version, os, size, flags, method, date, time, name;
        // A member row has nine fields separated by blanks, and the name is the last. Reading it
        // with >> would cut a name at its first blank, which the bare member names here do not
        // have.
        if (!(f >> perms >> version >> os >> size >> flags >> method >> date >> time >> name)) continue;
        // The summary rows can also split into nine words, as in "Zip file size: 900 bytes, number
        // of entries: 2". Their fifth word is longer than the two flag characters of a member row,
        // here "bytes,", and that drops them.
        if (flags.size() != 2) continue;
        // zipinfo writes the first flag as t or b for text or binary, and in capitals when the
        // member is encrypted: "Bx" counts as encrypted, "b-" does not. The cast keeps isupper
        // defined for negative char values.
        members.push_back({name, std::isupper(static_cast<unsigned char>(flags[0])) != 0, method});
    }
    return members;
}

// The sheet is 48 pixels wide because the description {2, 24, 3} means 2 tiles a side of 24 pixels
// each, with 3 of the 4 cells in use.
TEST(Package, HoldsTheSheetThenTheDescriptionEncryptedWithBareNames) {
    test::TempDir dir;
    const std::string path = dir / "Data/Faces.lib";  // the Data folder is created
    const Picture sheet = test::patterned(48, 48);
    writePackage(path, sheet, {2, 24, 3}, kPassword);

    const auto members = zipMembers(path);
    // Fatal, since the lines below index both members.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "library.bmp");
    EXPECT_EQ(members[1].name, "library.txt");
    EXPECT_TRUE(members[0].encrypted);
    EXPECT_TRUE(members[1].encrypted);

    const PackageContents c = readPackage(path, kPassword);
    EXPECT_EQ(c.description, (PackageDescription{2, 24, 3}));
    EXPECT_EQ(c.sheet, sheet);
    // Nothing else is left in the package folder.
    EXPECT_EQ(test::folderEntries(dir / "Data"), (std::vector<std::string>{"Faces.lib"}));
}

TEST(Package, StoresAMemberThatDeflatingWouldNotShrink) {
    test::TempDir dir;
    // Noise does not deflate; a flat sheet does.
    Picture noise(64, 64);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < noise.byteSize(); ++i) {
        // A linear congruential generator that relies on unsigned wraparound. Only the top byte is
        // used: the low byte of such a sequence repeats after 256 steps at the latest, and deflate
        // would find that repetition and shrink the data.
        x = x * 1103515245u + 12345u;
        noise.data()[i] = static_cast<std::uint8_t>(x >> 24);
    }
    writePackage(dir / "noise.lib", noise, {2, 32, 3}, kPassword);
    writePackage(dir / "flat.lib", Picture(64, 64, Bgr{1, 2, 3}), {2, 32, 3}, kPassword);
    const auto n = zipMembers(dir / "noise.lib");
    const auto f = zipMembers(dir / "flat.lib");
    ASSERT_EQ(n.size(), 2u);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(n[0].method, "stor");
    // Only the first three letters are compared, as the fourth tells the compression level (defN,
    // defX) and does not matter here.
    EXPECT_EQ(f[0].method.substr(0, 3), "def");
    EXPECT_EQ(readPackage(dir / "noise.lib", kPassword).sheet, noise);
}

TEST(Package, InfoZipUnzipExtractsOurPackageWithThePassword) {
    test::TempDir dir;
    const Picture sheet = test::patterned(36, 36);
    writePackage(dir / "p.lib", sheet, {3, 12, 7}, kPassword);
    fs::create_directory(dir / "out");
    std::string out;
    ASSERT_EQ(test::runCommand("unzip -q -P " + shellQuote(kPassword) + " " + shellQuote(dir / "p.lib") +
                                   " -d " + shellQuote(dir / "out") + " 2>&1",
                               &out),
              0)
        << out;
    // Compares whole files, so the stored sheet must be byte for byte what encodeBmp gives, header
    // included.
    EXPECT_EQ(test::fileBytes(dir / "out/library.bmp"), encodeBmp(sheet));
    const auto txt = test::fileBytes(dir / "out/library.txt");
    // Fixes the exact text: the order of the keys, the CRLF line ends and the one after the last
    // line.
    EXPECT_EQ(std::string(txt.begin(), txt.end()), "[Data]\r\nSize=3\r\nWidth=12\r\nCount=7\r\n");

    // A wrong password makes unzip fail too: the members really are encrypted.
    EXPECT_NE(test::runCommand("unzip -o -q -P wrong " + shellQuote(dir / "p.lib") + " -d " +
                               shellQuote(dir / "out") + " >/dev/null 2>&1"),
              0);
}

// A package made by Info-ZIP zip from the given member files (in that order).
void zipPackage(const std::string& archive, const std::string& folder,
                const std::vector<std::string>& members, const std::string& password) {
    // Changing into the folder first makes zip store bare member names. The archive path is then
    // resolved from that folder too, so callers pass a full path. zip adds to an archive that
    // already exists, so each package needs a new name.
    std::string cmd =
        "cd " + shellQuote(folder) + " && zip -q -P " + shellQuote(password) + " " + shellQuote(archive);
    for (const auto& m : members) cmd += " " + shellQuote(m);
    std::string out;
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(test::runCommand(cmd + " 2>&1", &out), 0) << out;
}

TEST(Package, APackageMadeByInfoZipLoads) {
    test::TempDir dir;
    const Picture sheet = test::patterned(40, 40, 3);
    test::writeBytes(dir / "library.bmp", encodeBmp(sheet));
    // Differs from our own text in every way the reader has to accept: lower-case section and
    // keys, another key order, bare line feeds and a hexadecimal count, where 0x3 reads as 3.
    const std::string text = "[data]\nwidth=20\ncount=0x3\nsize=2\n";
    test::writeBytes(dir / "library.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
    // Members in the other order, and compressed by zip's own choice: the reader does not care.
    zipPackage(dir / "peer.lib", dir.str(), {"library.txt", "library.bmp"}, kPassword);
    const PackageContents c = readPackage(dir / "peer.lib", kPassword);
    EXPECT_EQ(c.description, (PackageDescription{2, 20, 3}));
    EXPECT_EQ(c.sheet, sheet);
}

TEST(Package, AnExistingPackageIsNeverReplaced) {
    test::TempDir dir;
    writePackage(dir / "a.lib", test::patterned(24, 24), {1, 12, 1}, kPassword);
    const auto before = test::fileBytes(dir / "a.lib");
    try {
        // The second write brings another sheet and description, so a replacement would show in
        // the bytes compared below.
        writePackage(dir / "a.lib", test::patterned(48, 48), {2, 12, 2}, kPassword);
        ADD_FAILURE() << "replaced";
    } catch (const PackageError& e) {
        EXPECT_STREQ(e.what(), "a library named \"a\" already exists");  // as the builder says it
    }
    EXPECT_EQ(test::fileBytes(dir / "a.lib"), before);
    // The refused write must not leave a temporary file beside the package either.
    EXPECT_EQ(test::folderEntries(dir.str()), (std::vector<std::string>{"a.lib"}));
}

TEST(Package, AFailedWriteLeavesNothing) {
    test::TempDir dir;
    // A plain file in the folder's place makes the write fail for every user, whereas permission
    // bits would not stop root.
    test::writeBytes(dir / "Data", {0});  // a file where the package folder should be
    EXPECT_THROW(writePackage(dir / "Data/x.lib", test::patterned(24, 24), {1, 24, 1}, kPassword),
                 PackageError);
    EXPECT_EQ(test::folderEntries(dir.str()), (std::vector<std::string>{"Data"}));
}

TEST(Package, NamesThatAreNoFileNamesAreRefused) {
    using namespace std::string_literals;
    // On Linux NAME_MAX is 255, so the longest name allowed is 243 bytes: ".lib" takes 4 more and
    // 8 remain for the temporary suffix. One byte more is refused. The name with a zero byte needs
    // the s suffix, as a plain literal would end at "nul" and be valid. The bytes of "Ünïcode"
    // above 127 must not be taken for control characters, though 0x7f is one.
    const std::pair<std::string, bool> cases[] = {
        {"Holiday 2026", true},
        {"my.lib.v2", true},
        {"..x", true},
        {"Ünïcode", true},
        {std::string(NAME_MAX - 12, 'n'), true},  // with ".lib" and the temporary file's suffix
        {"", false},
        {".", false},
        {"..", false},
        {"../../outside", false},
        {"/tmp/x", false},
        {"..\\up", false},
        {"tab\there", false},
        {"nul\0inside"s, false},
        {"del\x7f", false},
        {std::string(NAME_MAX - 11, 'n'), false},
    };
    for (const auto& [name, valid] : cases) {
        if (valid) {
            EXPECT_NO_THROW(checkLibraryName(name)) << name;
        } else {
            EXPECT_THROW(checkLibraryName(name), PackageError) << name;
        }
    }
    try {
        checkLibraryName("a/b");
        ADD_FAILURE() << "a/b taken";
    } catch (const PackageError& e) {
        // Compared in full, because the message must quote the name as it was given.
        EXPECT_EQ(std::string(e.what()),
                  "the library name \"a/b\" may not contain a folder separator or control character");
    }
}

TEST(Package, BadInputGivesAClearErrorOrAnInvalidDescription) {
    test::TempDir dir;
    const Picture sheet = test::patterned(24, 24);
    writePackage(dir / "good.lib", sheet, {1, 24, 1}, kPassword);
    const auto good = test::fileBytes(dir / "good.lib");

    // Hand-made members for the peer-built packages.
    fs::create_directory(dir / "m");
    // Each call overwrites the same member file, and zipPackage packs whatever is there at that
    // moment. The order of the steps below therefore decides what each archive holds.
    const auto writeText = [&](const std::string& name, const std::string& text) {
        test::writeBytes(dir / ("m/" + name), std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    test::writeBytes(dir / "m/library.bmp", encodeBmp(sheet));
    writeText("library.txt", "[Data]\r\nSize=1\r\nWidth=24\r\nCount=1\r\n");
    zipPackage(dir / "no-txt.lib", dir / "m", {"library.bmp"}, kPassword);
    zipPackage(dir / "no-bmp.lib", dir / "m", {"library.txt"}, kPassword);
    writeText("library.txt", "\x01junk\xff\r\n[Data\r\nCount=lots\r\n");
    zipPackage(dir / "junk-txt.lib", dir / "m", {"library.bmp", "library.txt"}, kPassword);
    // Both values are plain numbers, but their product is 10,000,000,000 pixels a side, more than
    // 32 bits hold.
    writeText("library.txt", "[Data]\r\nSize=100000\r\nWidth=100000\r\nCount=1\r\n");
    zipPackage(dir / "huge-txt.lib", dir / "m", {"library.bmp", "library.txt"}, kPassword);
    // Wrong in two ways: no pictures, and 4 tiles of 24 pixels need 96 where the sheet has 24.
    writeText("library.txt", "[Data]\r\nSize=4\r\nWidth=24\r\nCount=0\r\n");
    zipPackage(dir / "count0.lib", dir / "m", {"library.bmp", "library.txt"}, kPassword);
    // Puts a good description back, so that the bitmap is the only fault in the next two archives.
    writeText("library.txt", "[Data]\r\nSize=1\r\nWidth=24\r\nCount=1\r\n");
    writeText("library.bmp", "BM this is no bitmap at all");
    zipPackage(dir / "not-bmp.lib", dir / "m", {"library.bmp", "library.txt"}, kPassword);
    auto hugeBmp = encodeBmp(sheet);
    // A BMP header keeps width at byte 18 and height at byte 22, four bytes each, lowest first.
    // Setting only the third byte gives 0x00010000. The file itself stays small, so the refusal
    // must come from the declared size.
    for (int i = 0; i < 4; ++i) hugeBmp[18 + i] = hugeBmp[22 + i] = i == 2 ? 0x01 : 0;  // 65536 x 65536
    test::writeBytes(dir / "m/library.bmp", hugeBmp);
    zipPackage(dir / "huge-bmp.lib", dir / "m", {"library.bmp", "library.txt"}, kPassword);

    test::writeBytes(dir / "empty.lib", {});
    // A zip archive has its directory at the end, so half a file has lost it and is not recognised
    // as an archive at all.
    test::writeBytes(dir / "truncated.lib",
                     std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2));
    auto flipped = good;
    flipped[flipped.size() / 3] ^= 0x55;  // inside the sheet's data
    test::writeBytes(dir / "flipped.lib", flipped);
    test::writeBytes(dir / "text.lib", {'n', 'o', ' ', 'z', 'i', 'p'});
    fs::create_directory(dir / "folder.lib");
    // A link to itself, which opening fails on with the system's own error text.
    fs::create_symlink("loop.lib", dir / "loop.lib");

    struct Case {
        const char* file;
        const char* password;
        const char* error;  // nullptr: reads, with an invalid description
    };
    // A null password stands for the right one. The error is a part of the message that must
    // appear, so the rest of the wording may change.
    const Case cases[] = {
        {"empty.lib", nullptr, "not a zip archive"},
        {"text.lib", nullptr, "not a zip archive"},
        {"truncated.lib", nullptr, "not a zip archive"},
        {"flipped.lib", nullptr, "damaged"},
        {"good.lib", "wrong password", "wrong password"},
        {"no-txt.lib", nullptr, "library.txt"},
        {"no-bmp.lib", nullptr, "library.bmp"},
        {"not-bmp.lib", nullptr, "tile sheet cannot be read"},
        {"huge-bmp.lib", nullptr, "too large"},
        {"absent.lib", nullptr, "does not exist"},
        {"folder.lib", nullptr, "not a library package"},
        {"loop.lib", nullptr, "cannot open library package loop.lib: Too many levels of symbolic links"},
        {"junk-txt.lib", nullptr, nullptr},
        {"huge-txt.lib", nullptr, nullptr},
        {"count0.lib", nullptr, nullptr},
    };
    // Taken once all inputs are in place, so any difference at the end comes from reading.
    const auto before = test::folderEntries(dir.str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pw = c.password ? c.password : kPassword;
        // An unusable description is not an error: the read succeeds, but the sheet comes back
        // empty even though the bitmap in these archives is good. Callers have to check the
        // description before using the sheet.
        if (!c.error) {
            const PackageContents r = readPackage(dir / c.file, pw);
            EXPECT_FALSE(r.description.valid());
            EXPECT_TRUE(r.sheet.empty());
            continue;
        }
        try {
            readPackage(dir / c.file, pw);
            ADD_FAILURE() << "read";
        } catch (const PackageError& e) {
            const std::string what = e.what();
            EXPECT_FALSE(what.starts_with("Error: ")) << "the window and the command line add it: " << what;
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
        }
    }
    // Reading renames nothing and leaves nothing behind.
    EXPECT_EQ(test::folderEntries(dir.str()), before);
}

}  // namespace
}  // namespace vorlind
