// Damaged packages through the whole load: every kind gives its one clear error and leaves the library
// in use as it was, or falls back to "CD covers" when only the description is unusable, or loads when
// the damage is harmless; no load leaves a file anywhere. Also wrong passwords by the thousand and a
// member that inflates far beyond its declared size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "libraries/catalogue.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

using test::bytesOf;
using test::ZipEntry;

const std::string kPassword = kLibraryPasswordDefault;

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Every file and folder under `root` with its size, for "nothing appeared, nothing changed".
std::vector<std::string> treeListing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string line = fs::relative(e.path(), root).string();
        if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t digest(const Picture& p) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the rows' pixels
    for (int y = 0; y < p.height(); ++y)
        for (std::size_t i = 0; i < static_cast<std::size_t>(p.width()) * 3; ++i)
            h = (h ^ p.row(y)[i]) * 1099511628211ull;
    return h ^ (static_cast<std::uint64_t>(p.width()) << 32) ^ static_cast<std::uint64_t>(p.height());
}

// What identifies the library in use.
struct InUse {
    int tileWidth, tileHeight, tileCount, sheetSize;
    std::uint64_t loaded, working;
    std::vector<std::int32_t> order;
    friend bool operator==(const InUse&, const InUse&) = default;
};

InUse inUse(const MosaicState& s) {
    return {s.tileWidth,           s.tileHeight,        s.tileCount,  s.sheetSize,
            digest(s.loadedSheet), digest(s.tileSheet), s.index.order};
}

const Picture& goodSheet() {
    static const Picture sheet = test::patterned(48, 48, 5);
    return sheet;
}

std::string description(int size, int width, int count) {
    return formatDescription({size, width, count});
}

ZipEntry sheetMember(const std::vector<std::uint8_t>& bmp, const std::string& password = kPassword) {
    return test::makeMember("library.bmp", bmp, password);
}

ZipEntry textMember(const std::string& text, const std::string& password = kPassword) {
    return test::makeMember("library.txt", bytesOf(text), password);
}

// The members of a good package, as our writer makes them.
std::vector<ZipEntry> goodEntries(const fs::path& scratch) {
    const std::string path = (scratch / "good.lib").string();
    writePackage(path, goodSheet(), {2, 24, 3}, kPassword);
    auto entries = test::parseZip(test::fileBytes(path));
    fs::remove(path);
    return entries;
}

// A data folder with a Data folder, a resource folder with four small built-in sheets, and a private
// temporary folder that TEMP and TMPDIR point at while the fixture lives.
struct LoadFixture {
    test::TempDir root;
    std::string data = root / "data";
    std::string resources = root / "res";
    std::string temp = root / "tmp";
    std::optional<ScopedEnv> tempEnv, tmpdirEnv;

    LoadFixture() {
        fs::create_directories(data + "/Data");
        fs::create_directories(resources + "/libraries");
        fs::create_directories(temp);
        for (int i = 0; i < kBuiltInLibraries; ++i)
            writePictureFile(resources + "/libraries/" + kBuiltInSheetFiles[i],
                             Picture(48, 48, Bgr{static_cast<std::uint8_t>(60 * i), 128, 200}));
        tempEnv.emplace("TEMP", temp);
        tmpdirEnv.emplace("TMPDIR", temp);
    }
    std::string packageFile(const std::string& name) const { return packagePath(data, name); }
};

enum class Outcome { error, fallsBack, loads };

struct Row {
    std::string name;
    std::vector<std::uint8_t> package;
    Outcome outcome;
    std::string message;  // a part of the error's text
    Picture sheet;        // for loads: the sheet expected in use
    PackageDescription d;
};

TEST(DamagedPackage, EachKindGivesItsErrorOrFallbackAndLeavesNoFile) {
    LoadFixture f;
    const auto good = goodEntries(f.root.path());
    ASSERT_EQ(good.size(), 2u);
    const ZipEntry& bmp = good[0];
    const ZipEntry& txt = good[1];
    ASSERT_EQ(bmp.name, "library.bmp");
    ASSERT_EQ(txt.name, "library.txt");
    const auto zip = [](const std::vector<ZipEntry>& e) { return test::buildZip(e); };
    const auto goodBmp = encodeBmp(goodSheet());
    const auto withSheet = [&](const std::vector<std::uint8_t>& sheetBytes) {
        return zip({sheetMember(sheetBytes), txt});
    };
    const auto withText = [&](const std::string& text) { return zip({bmp, textMember(text)}); };
    // A BMP of the good sheet with one header field changed.
    const auto bmpWith = [&](std::size_t at, std::uint32_t value, int width) {
        auto b = goodBmp;
        width == 2 ? test::put16(b, at, value) : test::put32(b, at, value);
        return b;
    };

    std::vector<Row> rows;
    const auto error = [&](std::string name, std::vector<std::uint8_t> package, std::string message) {
        rows.push_back({std::move(name), std::move(package), Outcome::error, std::move(message), {}, {}});
    };
    const auto fallsBack = [&](std::string name, std::vector<std::uint8_t> package) {
        rows.push_back({std::move(name), std::move(package), Outcome::fallsBack, {}, {}, {}});
    };
    const auto loads = [&](std::string name, std::vector<std::uint8_t> package, Picture sheet,
                           PackageDescription d) {
        rows.push_back({std::move(name), std::move(package), Outcome::loads, {}, std::move(sheet), d});
    };

    // ---- The archive.
    test::ZipLayout layout;
    const auto goodZip = test::buildZip(good, &layout);
    loads("the good package itself", goodZip, goodSheet(), {2, 24, 3});
    error("empty file", {}, "not a zip archive");
    error("text, not a zip", bytesOf("[Data]\r\nSize=2\r\n"), "not a zip archive");
    error("cut inside the central directory",
          std::vector<std::uint8_t>(goodZip.begin(), goodZip.begin() + layout.centralOffset + 30),
          "not a zip archive");
    {
        auto z = goodZip;
        test::put32(z, layout.endRecordOffset + 16, 0xFFFFFF00);  // central directory offset
        error("central directory offset past the end", z, "not a zip archive");
        z = goodZip;
        test::put16(z, layout.endRecordOffset + 8, 3);   // entries on this disk
        test::put16(z, layout.endRecordOffset + 10, 3);  // entries in all
        error("end record counts a third member", z, "damaged");
        z = goodZip;
        test::put32(z, layout.centralOffset, 0x02014b51);  // first central signature
        error("central entry without its signature", z, "damaged");
    }
    error("no members at all", zip({}), "damaged");
    error("no library.txt", zip({bmp}), "holds no library.txt");
    error("no library.bmp", zip({txt}), "holds no library.bmp");
    // Other members are ignored: they are never extracted anywhere, so their names cannot escape, and
    // other zip tools may add such files.
    loads("an extra member", zip({bmp, txt, test::makeMember("readme.txt", bytesOf("hello"), kPassword)}),
          goodSheet(), {2, 24, 3});
    loads("extra members with escaping names",
          zip({test::makeMember("../escaped.txt", bytesOf("x"), ""), bmp, txt,
               test::makeMember(f.root / "absolute.txt", bytesOf("x"), ""),
               test::makeMember("..\\back.txt", bytesOf("x"), kPassword)}),
          goodSheet(), {2, 24, 3});
    error("library.txt twice", zip({bmp, txt, textMember(description(1, 24, 1))}), "library.txt twice");
    error("library.bmp twice", zip({bmp, sheetMember(encodeBmp(Picture(48, 48))), txt}), "library.bmp twice");
    for (const char* renamed : {"../library.txt", "/library.txt", "..\\library.txt", "Data/library.txt"}) {
        ZipEntry moved = txt;
        moved.name = renamed;
        error(std::string("description named ") + renamed, zip({bmp, moved}), "holds no library.txt");
    }
    {
        ZipEntry e = bmp;
        e.uncompressedSize = 0xFFFFFFFF;
        error("sheet declares 4 GB", zip({e, txt}), "library.bmp is too large");
        e = bmp;
        e.compressedSize = 0xFFFFFFF0;
        error("sheet's stored data declared 4 GB", zip({e, txt}), "library.bmp is too large");
        e = bmp;
        e.compressedSize += 40000;  // within what a sheet may take, beyond the end of the file
        error("sheet's stored data beyond the end of the file", zip({e, txt}), "damaged");
        // A real sheet of 200 x 200 pixels where the description promises 48 x 48.
        error("sheet larger than the description implies",
              zip({sheetMember(encodeBmp(test::patterned(200, 200))), txt}),
              "is refused: library.bmp is too large for its 2 x 2 cells of 24 pixels");
        e = txt;
        e.uncompressedSize = 200 * 1024;
        error("description declares 200 KiB", zip({bmp, e}), "library.txt is too large");
    }
    {
        // The description's entry points at the sheet's local header and data (both names have 11
        // characters, so the headers agree on the name's length).
        ZipEntry alias = bmp;
        alias.name = "library.txt";
        alias.sharesDataOf = 0;
        error("members share their data", zip({bmp, alias}), "overlap");
    }
    {
        ZipEntry e = bmp;
        e.crc ^= 0x5A;  // the low byte: the password check byte still matches
        error("CRC mismatch", zip({e, txt}), "damaged archive");
        e = bmp;
        e.data[e.data.size() / 2] ^= 0x20;
        error("a stored byte flipped", zip({e, txt}), "damaged archive");
        e = txt;
        e.data.resize(e.data.size() - 3);
        e.compressedSize -= 3;
        error("description's data cut short", zip({bmp, e}), "damaged");
    }
    error("another password",
          zip({sheetMember(goodBmp, "other"), textMember(description(2, 24, 3), "other")}), "wrong password");
    error("members in clear", zip({sheetMember(goodBmp, ""), textMember(description(2, 24, 3), "")}),
          "library.txt is not encrypted");
    error("sheet in clear", zip({sheetMember(goodBmp, ""), txt}), "library.bmp is not encrypted");
    {
        // AES in the zip manner: method 99 and an extra field 0x9901 naming the real method.
        ZipEntry e = bmp;
        e.method = 99;
        e.extra = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0};
        error("AES-encrypted sheet", zip({e, txt}), "encryption this program cannot read");
        e = bmp;
        e.method = 12;  // bzip2
        error("sheet compressed with bzip2", zip({e, txt}), "unknown compression");
    }
    {
        // Declares 5000 bytes, inflates to a whole 200 x 200 BMP.
        ZipEntry e = sheetMember(encodeBmp(test::patterned(200, 200)));
        e.uncompressedSize = 5000;
        error("sheet inflates beyond its declared size", zip({e, textMember(description(2, 60, 3))}),
              "damaged archive");
        e = bmp;
        e.uncompressedSize += 100;
        error("sheet inflates to less than declared", zip({e, txt}), "damaged archive");
    }

    // ---- The tile sheet (library.bmp), each with a matching CRC.
    error("sheet of 7 bits a pixel", withSheet(bmpWith(28, 7, 2)), "7 bits");
    error("sheet of 24 bits run-length coded", withSheet(bmpWith(30, 1, 4)), "RLE8 compression");
    error("sheet of 2 planes", withSheet(bmpWith(26, 2, 2)), "planes");
    error("sheet rows wider than its data", withSheet(bmpWith(18, 4000, 4)), "cut short");
    {
        auto cut = goodBmp;
        cut.resize(cut.size() - 100);
        error("sheet file cut short", withSheet(cut), "cut short");
    }
    error("sheet pixels beyond its end", withSheet(bmpWith(10, 0x00100000, 4)), "cut short");
    error("sheet header of unknown size", withSheet(bmpWith(14, 20, 4)), "unknown header");
    error("sheet is no BMP", withSheet(bytesOf("GIF89a not a bitmap at all")), "not a BMP");
    error("sheet 65536 rows tall", withSheet(bmpWith(22, 65536, 4)), "too large");
    {
        // Top-down rows and 32 bits a pixel are ordinary BMPs: they load.
        auto topDown = bmpWith(22, static_cast<std::uint32_t>(-48), 4);
        std::vector<std::uint8_t> rowsFlipped(topDown.begin(), topDown.begin() + 54);
        for (int y = 0; y < 48; ++y)
            rowsFlipped.insert(rowsFlipped.end(), goodBmp.begin() + 54 + (47 - y) * 144,
                               goodBmp.begin() + 54 + (48 - y) * 144);
        loads("sheet stored top-down", withSheet(rowsFlipped), goodSheet(), {2, 24, 3});
        auto wide = bmpWith(28, 32, 2);
        wide.resize(54);
        for (int y = 47; y >= 0; --y)
            for (int x = 0; x < 48; ++x) {
                const Bgr p = goodSheet().pixel(x, y);
                wide.insert(wide.end(), {p.b, p.g, p.r, 0});
            }
        loads("sheet of 32 bits a pixel", withSheet(wide), goodSheet(), {2, 24, 3});
    }

    // ---- The description (library.txt): unusable values fall back to "CD covers", silently.
    fallsBack("description without Count", withText("[Data]\r\nSize=2\r\nWidth=24\r\n"));
    fallsBack("description without its section", withText("Size=2\r\nWidth=24\r\nCount=3\r\n"));
    fallsBack("description with a word for a number",
              withText("[Data]\r\nSize=two\r\nWidth=24\r\nCount=3\r\n"));
    fallsBack("description with a negative Size", withText(description(-2, 24, 3)));
    fallsBack("description with Width overflowing 32 bits",
              withText("[Data]\r\nSize=2\r\nWidth=99999999999\r\nCount=3\r\n"));
    fallsBack("description with Count 0", withText(description(2, 24, 0)));
    fallsBack("description with a sheet side beyond the bound", withText(description(1000, 60, 3)));
    fallsBack("description of binary junk", withText(std::string("\0\xff\x01[Data\x00]=\r\n", 12)));
    fallsBack("description empty", withText(""));
    // The described grid must lie within the stored sheet, and tiles be no wider than 256 pixels: a
    // description claiming more would make the load take memory the package does not hold.
    fallsBack("description's grid wider than the sheet", withText(description(4, 24, 16)));
    fallsBack("description's grid taller than the sheet",
              zip({sheetMember(encodeBmp(test::patterned(72, 48))), textMember(description(3, 24, 5))}));
    // Tiles wider than the builder makes, and grids or sheets larger than the tiles need, are refused
    // with the reason: a package of a few hundred kilobytes could otherwise take gigabytes.
    error("description of 1000-pixel tiles on a 1 x 1 sheet",
          zip({sheetMember(encodeBmp(Picture(1, 1))), textMember(description(16, 1000, 4))}),
          "is refused: its tiles are 1000 pixels wide, more than the 60");
    const Picture wideSheet = test::patterned(61, 61, 3);
    error("description of tiles wider than 60 pixels",
          zip({sheetMember(encodeBmp(wideSheet)), textMember(description(1, 61, 1))}),
          "is refused: its tiles are 61 pixels wide");
    const Picture widestSheet = test::patterned(120, 120, 3);
    loads("description of 60-pixel tiles, the widest",
          zip({sheetMember(encodeBmp(widestSheet)), textMember(description(2, 60, 3))}), widestSheet,
          {2, 60, 3});
    error("description of a grid larger than its tiles need",
          zip({sheetMember(encodeBmp(Picture(72, 72))), textMember(description(6, 12, 3))}),
          "is refused: its grid of 6 x 6 cells is larger than its 3 tiles need (2 x 2)");
    loads("description counts more tiles than cells", withText(description(2, 24, 9)), goodSheet(),
          {2, 24, 9});
    error("sheet larger than the grid of a smaller tile width", withText(description(2, 12, 4)),
          "is refused: its tile sheet of 48 x 48 pixels is larger than the 24 x 24 its 2 x 2 cells of 12 "
          "pixels "
          "need");

    ASSERT_GE(rows.size(), 25u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        test::writeBytes(f.packageFile("case" + std::to_string(i)), rows[i].package);
    const std::string before = "in use before";
    writePackage(f.packageFile(before), test::patterned(36, 36, 9), {3, 12, 8}, kPassword);

    LibraryCatalogue catalogue(f.data, f.resources, kPassword);
    catalogue.listLibraries();
    const auto positionOf = [&](const std::string& name) {
        const auto& names = catalogue.names();
        return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    MosaicState cdCovers;
    catalogue.loadLib(0, cdCovers);
    const auto listingBefore = treeListing(f.root.path());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        MosaicState s;
        catalogue.loadLib(positionOf(before), s);
        const InUse previous = inUse(s);
        const int position = positionOf("case" + std::to_string(i));
        try {
            const LoadResult r = catalogue.loadLib(position, s);
            switch (row.outcome) {
                case Outcome::error:
                    ADD_FAILURE() << "loaded; expected an error containing \"" << row.message << "\"";
                    break;
                case Outcome::fallsBack:
                    EXPECT_TRUE(r.fellBack);
                    EXPECT_EQ(r.position, 0);
                    EXPECT_EQ(inUse(s), inUse(cdCovers));
                    break;
                case Outcome::loads:
                    EXPECT_FALSE(r.fellBack);
                    EXPECT_EQ(r.position, position);
                    EXPECT_EQ(s.loadedSheet, row.sheet);
                    EXPECT_EQ((PackageDescription{s.sheetSize, s.tileWidth, s.tileCount}), row.d);
                    break;
            }
        } catch (const LibraryError& e) {
            const std::string what = e.what();
            EXPECT_EQ(row.outcome, Outcome::error) << what;
            EXPECT_FALSE(what.starts_with("Error: ")) << "the window and the command line add it: " << what;
            EXPECT_NE(what.find(row.message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_EQ(inUse(s), previous);
        }
    }
    // Loading extracts nothing: no file appeared or changed anywhere, the temporary folder included.
    EXPECT_EQ(treeListing(f.root.path()), listingBefore);
    EXPECT_TRUE(fs::is_empty(f.temp));
}

TEST(DamagedPackage, NoneOfTenThousandWrongPasswordsIsAccepted) {
    test::TempDir dir;
    const std::string path = dir / "p.lib";
    writePackage(path, test::patterned(24, 24), {1, 24, 1}, kPassword);
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> length(1, 24), character(0x20, 0x7E);
    int passedTheCheckByte = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string password(static_cast<std::size_t>(length(random)), ' ');
        for (char& c : password) c = static_cast<char>(character(random));
        if (password == kPassword) continue;
        try {
            readPackage(path, password);
            ADD_FAILURE() << "accepted the password " << password;
        } catch (const PackageError& e) {
            const std::string what = e.what();
            ASSERT_NE(what.find("wrong password"), std::string::npos) << what;
            // About one in 256 gets past the one-byte check; the member's CRC must stop those.
            if (what.find("damaged archive") != std::string::npos) ++passedTheCheckByte;
        }
    }
    EXPECT_GT(passedTheCheckByte, 0);
    EXPECT_NO_THROW(readPackage(path, kPassword));
}

TEST(DamagedPackage, DeclaredSizesNeverDecideTheMemoryTaken) {
    test::TempDir dir;
    const auto txt = [](const std::string& text) {
        return test::makeMember("library.txt", bytesOf(text), kPassword);
    };
    // 64 MiB of zeros deflate to about 64 KiB; the entry says 4096 bytes.
    ZipEntry bomb =
        test::makeMember("library.bmp", std::vector<std::uint8_t>(std::size_t{64} << 20, 0), kPassword);
    bomb.uncompressedSize = 4096;
    // A small sheet claiming 900 MB, under a description that is unusable and so sets no bound.
    ZipEntry claim = test::makeMember("library.bmp", encodeBmp(test::patterned(24, 24)), kPassword);
    claim.uncompressedSize = 900'000'000;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
    };
    const Case cases[] = {
        // The description allows a sheet large enough for the stored data to be read and inflated.
        {"inflates far beyond its declared size", test::buildZip({bomb, txt(description(2, 60, 1))})},
        {"declares far more than it holds", test::buildZip({claim, txt(description(0, 24, 1))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "p.lib";
        test::writeBytes(path, c.package);
        const long long grown = test::peakGrowth([&] {
            try {
                readPackage(path, kPassword);
            } catch (const PackageError& e) {
                if (std::string(e.what()).find("damaged archive") != std::string::npos) return;
            }
            ::_exit(2);
        });
        ASSERT_GE(grown, 0) << "not refused as damaged";
        EXPECT_LT(grown, 50LL << 20);
    }
}

}  // namespace
}  // namespace vorlind
