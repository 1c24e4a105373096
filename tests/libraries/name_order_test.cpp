// The order of folder listings: package names and builder pictures by name, case-insensitive, numbers by
// value, the same on every machine.
#include "libraries/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "libraries/builder.h"
#include "libraries/catalogue.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Checks the natural ordering at two levels: sortNatural on plain lists, then the picture and
// package listings built over real folders. Each list is written in its expected order and
// scrambled, or created on disk out of order, before the result is compared whole. The second test
// also loads a package by its place in the sorted list, so a change of order there changes which
// library an index means.
TEST(NameOrder, IgnoresCaseAndReadsNumbersByValue) {
    struct Case {
        const char* name;
        std::vector<std::string> sorted;
    };
    // Ties need a second rule, or the result would depend on the input order. img007 and img7 are
    // both 7, so the bytes decide and '0' comes before '7'; img08 is 8 and follows both.
    const Case cases[] = {
        {"case", {"apple", "Banana", "cherry", "DATE"}},
        {"numbers", {"photo1.jpg", "photo2.jpg", "Photo10.jpg", "photo11.jpg", "photo100.jpg"}},
        {"leading zeros tie on bytes", {"img007", "img7", "img08"}},
        {"numbers beyond 64 bits", {"a99999999999999999999", "a100000000000000000000"}},
        {"digits before letters", {"2 go", "10 go", "go"}},
        {"same name in two cases", {"HOLIDAY", "Holiday", "holiday"}},
        {"a name before its longer forms, punctuation before digits", {"x", "x.jpg", "x1"}},
        {"bytes above ASCII after letters", {"zebra", "\xc3\x84pfel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from each rotation of the reversed list, so a sort that leaves ties as it found
        // them fails in at least one round.
        for (int rotation = 0; rotation < static_cast<int>(c.sorted.size()); ++rotation) {
            std::vector<std::string> names = c.sorted;
            std::reverse(names.begin(), names.end());
            std::rotate(names.begin(), names.begin() + rotation, names.end());
            sortNatural(names);
            EXPECT_EQ(names, c.sorted);
        }
    }
}

TEST(NameOrder, PackagesAndBuilderPicturesComeSorted) {
    test::TempDir root;
    const std::string data = root / "data";
    fs::create_directories(data + "/Data");
    const std::string pictures = root / "pictures";
    fs::create_directories(pictures);
    // Created in an order unlike the sorted one; directory order on Linux follows neither.
    for (const char* name : {"photo10.jpg", "Photo2.JPG", "b.png", "A.bmp", "photo1.jpeg"})
        test::writeBytes(pictures + "/" + name, {0});
    for (const char* name : {"Trip 10", "trip 9", "Birds", "UPPER"})
        writePackage(packagePath(data, name), test::patterned(24, 24), {2, 12, 1}, kLibraryPasswordDefault);
    // The capital extension makes the listing and findPackage match it regardless of case.
    fs::rename(packagePath(data, "UPPER"), packageFolder(data) + "/UPPER.LIB");

    std::vector<std::string> expected;
    for (const char* name : {"A.bmp", "b.png", "photo1.jpeg", "Photo2.JPG", "photo10.jpg"})
        expected.push_back(pictures + "/" + name);
    // The files hold one zero byte each, so collecting them cannot depend on decoding them.
    EXPECT_EQ(collectPictures(pictures), expected);

    const std::vector<std::string> names = {"Birds", "trip 9", "Trip 10", "UPPER"};
    EXPECT_EQ(listPackageNames(data), names);
    // A package named in capitals loads from the list and by its name.
    LibraryCatalogue catalogue(data, root / "res", kLibraryPasswordDefault);
    catalogue.listLibraries();
    // The index below relies on this: packages follow the built-in libraries, and UPPER is at
    // place 3 counted from 0.
    ASSERT_EQ(catalogue.names().back(), "UPPER");
    MosaicState s;
    EXPECT_FALSE(catalogue.loadLib(kBuiltInLibraries + 3, s).fellBack);
    EXPECT_EQ(s.tileWidth, 12);
    EXPECT_EQ(findPackage(data, "UPPER"), packageFolder(data) + "/UPPER.LIB");
}

}  // namespace
}  // namespace vorlind
