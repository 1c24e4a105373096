// Checks of the built-in pictures: the four library sheets are square baseline
// JPEGs of the right size whose every cell holds a picture of its own, and the
// logo, pointer picture and demo movie have the form the program expects.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kTile = 24;

std::vector<unsigned char> readFile(const std::string& relative) {
    std::ifstream in(std::string(VORLIND_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top to bottom
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Decodes a JPEG; a failure is reported through gtest and leaves width 0.
Decoded decode(const std::vector<unsigned char>& jpeg) {
    Decoded out;
    std::unique_ptr<void, TjDeleter> tj(tjInitDecompress());
    if (!tj) {
        ADD_FAILURE() << "tjInitDecompress failed";
        return out;
    }
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (jpeg.empty() ||
        tjDecompressHeader3(tj.get(), jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace) != 0) {
        ADD_FAILURE() << "not a readable JPEG: " << tjGetErrorStr2(tj.get());
        return out;
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    if (tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) {
        ADD_FAILURE() << "decoding failed: " << tjGetErrorStr2(tj.get());
        return out;
    }
    out.width = w;
    out.height = h;
    out.rgb = std::move(rgb);
    return out;
}

// The start-of-frame marker of a JPEG: its kind (0xC0 = baseline), sample
// precision and number of components; {-1, -1, -1} when there is none.
struct Frame {
    int marker = -1;
    int precision = -1;
    int components = -1;
};

Frame startOfFrame(const std::vector<unsigned char>& j) {
    size_t i = 2;  // after SOI
    while (i + 9 < j.size()) {
        if (j[i] != 0xFF) return {};
        const int marker = j[i + 1];
        const size_t length = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {marker, j[i + 4], j[i + 9]};
        i += 2 + length;
    }
    return {};
}

// Mean absolute difference of two cells (c1, r1) and (c2, r2) of a sheet.
double cellDifference(const Decoded& s, int c1, int r1, int c2, int r2) {
    long sum = 0;
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            const unsigned char* a = s.at(c1 * kTile + x, r1 * kTile + y);
            const unsigned char* b = s.at(c2 * kTile + x, r2 * kTile + y);
            for (int k = 0; k < 3; ++k) sum += std::abs(int(a[k]) - int(b[k]));
        }
    return double(sum) / (kTile * kTile * 3);
}

// Largest spread of one colour channel inside a cell: 0 for a flat cell.
int cellRange(const Decoded& s, int c, int r) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            const unsigned char* p = s.at(c * kTile + x, r * kTile + y);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], int(p[k]));
                hi[k] = std::max(hi[k], int(p[k]));
            }
        }
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

struct SheetCase {
    const char* file;
    int pixels;
    int cells;  // cells a side: Round(sqrt(TileCount + 1))
};

void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.file;
}

const SheetCase kSheets[] = {
    {"resources/libraries/cd-covers.jpg", 864, 36},
    {"resources/libraries/rainbow.jpg", 744, 31},
    {"resources/libraries/food.jpg", 840, 35},
    {"resources/libraries/paintings.jpg", 744, 31},
};

class LibrarySheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(LibrarySheet, IsASquareBaselineJpegOfTheRightSize) {
    const SheetCase& c = GetParam();
    const auto jpeg = readFile(c.file);
    ASSERT_FALSE(jpeg.empty()) << c.file;
    const Frame f = startOfFrame(jpeg);
    EXPECT_EQ(f.marker, 0xC0) << "not baseline";
    EXPECT_EQ(f.precision, 8);
    EXPECT_EQ(f.components, 3);
    const Decoded s = decode(jpeg);
    EXPECT_EQ(s.width, c.pixels);
    EXPECT_EQ(s.height, c.pixels);
    EXPECT_EQ(c.cells * kTile, c.pixels);
}

TEST_P(LibrarySheet, EveryCellHoldsAPictureUnlikeItsNeighbours) {
    const SheetCase& c = GetParam();
    const Decoded s = decode(readFile(c.file));
    ASSERT_EQ(s.width, c.pixels);
    ASSERT_EQ(s.height, c.pixels);
    // JPEG noise alone moves a repeated cell by about one level; distinct
    // pictures differ by far more.
    constexpr double kMinDifference = 3.0;
    constexpr int kMinRange = 5;
    for (int col = 0; col < c.cells; ++col)
        for (int row = 0; row < c.cells; ++row) {
            EXPECT_GE(cellRange(s, col, row), kMinRange) << "flat cell at column " << col << ", row " << row;
            if (col + 1 < c.cells) {
                EXPECT_GE(cellDifference(s, col, row, col + 1, row), kMinDifference)
                    << "cell at column " << col << ", row " << row << " repeats its right neighbour";
            }
            if (row + 1 < c.cells) {
                EXPECT_GE(cellDifference(s, col, row, col, row + 1), kMinDifference)
                    << "cell at column " << col << ", row " << row << " repeats the one below";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, LibrarySheet, ::testing::ValuesIn(kSheets), [](const auto& info) {
    std::string n = info.param.file;
    n = n.substr(n.rfind('/') + 1);
    n = n.substr(0, n.find('.'));
    std::erase(n, '-');
    return n;
});

TEST(BuiltInPictures, LogoIs800By600) {
    const auto jpeg = readFile("resources/logo.jpg");
    EXPECT_EQ(startOfFrame(jpeg).marker, 0xC0);
    const Decoded logo = decode(jpeg);
    EXPECT_EQ(logo.width, 800);
    EXPECT_EQ(logo.height, 600);
}

TEST(BuiltInPictures, BurstIs360SquareOnWhiteWithColourAtTheCentre) {
    const auto jpeg = readFile("resources/burst.jpg");
    EXPECT_EQ(startOfFrame(jpeg).marker, 0xC0);
    const Decoded b = decode(jpeg);
    ASSERT_EQ(b.width, 360);
    ASSERT_EQ(b.height, 360);
    // The ground is white: the four corners.
    for (const auto& [x, y] : {std::pair{2, 2}, {357, 2}, {2, 357}, {357, 357}})
        for (int k = 0; k < 3; ++k) EXPECT_GE(b.at(x, y)[k], 245) << x << "," << y;
    // A ring around the centre crosses streaks of several colours.
    int coloured = 0;
    for (int a = 0; a < 360; a += 5) {
        const double t = a * 3.14159265358979 / 180;
        const unsigned char* p = b.at(180 + int(80 * std::cos(t)), 180 + int(80 * std::sin(t)));
        const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        coloured += spread > 80;
    }
    EXPECT_GT(coloured, 36) << "few coloured streaks around the centre";
}

TEST(BuiltInPictures, MovieIsAnAsfFile) {
    const auto movie = readFile("resources/movie.wmv");
    static const unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    ASSERT_GE(movie.size(), 16u);
    EXPECT_TRUE(std::equal(std::begin(kAsfHeader), std::end(kAsfHeader), movie.begin()));
}

}  // namespace
