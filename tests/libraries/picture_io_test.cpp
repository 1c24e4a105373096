// Picture decoding and encoding: round trips, the BMP variants, reduced JPEG decoding, and bad input.
#include "libraries/picture_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace vorlind {
namespace {

using test::patterned;

// Stores the low byte first, as BMP headers need: put32(v, 0, 0x00FF0000) leaves 00 00 FF 00. It
// overwrites bytes in place and never grows the vector, so at + 4 must already lie within v.
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}
// Same byte order and precondition as put32, for a two-byte field; bits of x above the lowest 16
// are dropped.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = x & 0xFF;
    v[at + 1] = (x >> 8) & 0xFF;
}

// A BMP with a 40-byte information header, the given palette and raw rows (already padded).
std::vector<std::uint8_t> craftBmp(int w, int h, int bpp, std::uint32_t compression,
                                   const std::vector<std::uint8_t>& palette,
                                   const std::vector<std::uint8_t>& rows) {
    // 14 bytes of file header and 40 of information header come before the palette, so a 16-byte
    // palette puts the first row at 70. Fields not written below stay zero, including the count of
    // palette colours, so only this offset shows how short the palette is.
    const std::size_t offset = 54 + palette.size();
    std::vector<std::uint8_t> b(offset, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 10, static_cast<std::uint32_t>(offset));
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(w));
    // A negative height wraps to its two's complement form, -2 becoming 0xFFFFFFFE, which is how a
    // BMP marks rows stored top-down.
    put32(b, 22, static_cast<std::uint32_t>(h));
    put16(b, 26, 1);
    put16(b, 28, static_cast<std::uint32_t>(bpp));
    put32(b, 30, compression);
    std::copy(palette.begin(), palette.end(), b.begin() + 54);
    b.insert(b.end(), rows.begin(), rows.end());
    // The file size has to be written after the rows are appended, since b.size() is not final
    // before that.
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    return b;
}

TEST(Bmp, RoundTripKeepsEveryPixelForAllRowPaddings) {
    // Rows are padded to a multiple of four bytes: widths 1, 2, 3 and 4 need 1, 2, 3 and 0 bytes
    // of padding, and 17 gives 51 bytes plus 1.
    for (int w : {1, 2, 3, 4, 5, 17}) {
        const Picture p = patterned(w, 3, w);
        const auto bytes = encodeBmp(p);
        EXPECT_EQ(bytes.size(), 54 + Picture::strideFor(w) * 3) << w;
        EXPECT_EQ(bytes[28], 24);
        // Bottom-up: the first stored row is the picture's last.
        EXPECT_EQ(bytes[54], p.pixel(0, 2).b);
        EXPECT_EQ(decodeBmp(bytes), p) << "width " << w;
    }
}

TEST(Bmp, ReadsTopDownPaletteAndMaskedVariants) {
    const Bgr red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255};
    // A negative h asks for top-down storage, while expected is listed from the top row whichever
    // way the rows are stored.
    struct Case {
        const char* name;
        int w, h, bpp;
        std::uint32_t compression;
        std::vector<std::uint8_t> palette, rows;
        std::vector<Bgr> expected;  // row 0 first
    };
    // In "palette 8" the first stored row 3 2 1 is the lower one, white blue green, and its fourth
    // byte is padding. In "rle8 run past the row's end" the run of 5 fills the 3 pixels of the
    // lower row and the surplus is dropped, not carried into the next row. In "rle4 data ending
    // early" 3, 0x12 gives indices 1 2 1; the literal block of 5 that follows lacks data and is
    // dropped whole, so the fourth pixel is entry 0, red.
    const std::vector<Case> cases = {
        // 2 x 2, 24 bits, negative height: rows stored top-down.
        {"top-down 24",
         2,
         -2,
         24,
         0,
         {},
         {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0},
         {red, green, blue, white}},
        // 8 bits with a palette of four colours; bottom-up.
        {"palette 8",
         3,
         2,
         8,
         0,
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0},
         {3, 2, 1, 0, 0, 1, 2, 0},
         {red, green, blue, white, blue, green}},
        // 1 bit, two colours.
        {"palette 1",
         3,
         1,
         1,
         0,
         {0, 0, 0, 0, 255, 255, 255, 0},
         {0b10100000, 0, 0, 0},
         {white, Bgr{}, white}},
        // 4 bits.
        {"palette 4", 2, 1, 4, 0, {0, 0, 255, 0, 255, 0, 0, 0}, {0x10, 0, 0, 0}, {blue, red}},
        // 32 bits BGRX.
        {"32 plain", 2, 1, 32, 0, {}, {0, 0, 255, 9, 255, 255, 255, 9}, {red, white}},
        // 16 bits, 5-5-5.
        {"16 plain", 2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}, {red, blue}},
        // Run-length coded data that a careless reader would follow out of the picture; pixels it does
        // not reach take palette entry 0.
        {"rle8 run past the row's end",
         3,
         2,
         8,
         1,
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0},
         {5, 1, 0, 0, 1, 2, 0, 1},
         {blue, red, red, green, green, green}},
        {"rle8 move beyond the picture",
         2,
         2,
         8,
         1,
         {0, 0, 255, 0, 0, 255, 0, 0},
         {1, 1, 0, 2, 200, 200, 2, 1},
         {red, red, green, red}},
        {"rle4 data ending early",
         4,
         1,
         4,
         2,
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0},
         {3, 0x12, 0, 5, 0x22},
         {green, blue, green, red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = decodeBmp(craftBmp(c.w, c.h, c.bpp, c.compression, c.palette, c.rows));
        // The size checks stop the test on failure because the loop below reads pixels at
        // positions that exist only when the size is right.
        ASSERT_EQ(p.width(), c.w);
        ASSERT_EQ(p.height(), std::abs(c.h));
        // Index i maps to column i % w and row i / w: with w = 3, entry 4 is pixel (1, 1).
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(p.pixel(static_cast<int>(i) % c.w, static_cast<int>(i) / c.w), c.expected[i]) << i;
    }
}

// RLE4 and RLE8 pictures against ImageMagick's reading; see fixtures/README.md.
TEST(Bmp, RunLengthCodedPicturesReadAsAnOrdinaryReaderDoes) {
    // The expected side is itself decoded by readPictureFile, so a fault in PNG reading would also
    // show up here.
    for (const char* name : {"rle4", "rle8", "photo-rle8"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(VORLIND_SOURCE_DIR) + "/tests/libraries/fixtures/" + name;
        EXPECT_EQ(readPictureFile(base + ".bmp"), readPictureFile(base + ".im.png"));
    }
}

TEST(Bmp, MaskedThirtyTwoBitsFollowTheMasks) {
    // BI_BITFIELDS with red in the low byte: masks follow the 40-byte header.
    std::vector<std::uint8_t> masks(12);
    put32(masks, 0, 0x000000FF);
    put32(masks, 4, 0x0000FF00);
    put32(masks, 8, 0x00FF0000);
    // The masks go in as the palette because both sit straight after the header at offset 54,
    // which puts the pixel at 66. Bytes 10, 20, 30 are then red, green, blue; a reader ignoring
    // the masks would take 10 for blue.
    const auto bmp = craftBmp(1, 1, 32, 3, masks, {10, 20, 30, 0});
    EXPECT_EQ(decodeBmp(bmp).pixel(0, 0), (Bgr{30, 20, 10}));
}

// Builds just the signature and a valid IHDR chunk, with no image data after it, so the size can
// be refused only from the header.
std::vector<std::uint8_t> pngWithHugeHeader() {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // PNG numbers are big-endian: 00 01 86 A0 is 100000. The 8 and 2 after them mean 8 bits per
    // channel, RGB.
    const std::uint8_t ihdr[13] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0};  // 100000 x 100000
    b.insert(b.end(), ihdr, ihdr + 13);
    // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes, starting
    // after the 8-byte signature and 4-byte length. With a wrong checksum the file could be
    // refused as damaged before its size is looked at.
    const uLong crc = crc32(crc32(0, nullptr, 0), b.data() + 12, 17);
    for (int i = 3; i >= 0; --i) b.push_back((crc >> (8 * i)) & 0xFF);
    return b;
}

TEST(Decode, BadInputGivesAClearErrorBeforeAllocating) {
    const Picture small = patterned(8, 8);
    // Each bad file starts as a valid encoding and gets one kind of damage, so the message
    // expected below can be tied to that damage.
    auto truncatedBmp = encodeBmp(small);
    truncatedBmp.resize(truncatedBmp.size() - 10);
    auto hugeBmp = encodeBmp(small);
    // The pixel data stays that of an 8 x 8 picture, so this file is also far too short. Expecting
    // "too large" fixes the order: the limits are checked before the data length.
    put32(hugeBmp, 18, 200000);
    put32(hugeBmp, 22, 200000);
    auto rleBmp = encodeBmp(small);
    // Only the compression field changes; the depth stays at 24 bits, which RLE8 cannot describe.
    put32(rleBmp, 30, 1);
    auto jpegInBmp = encodeBmp(small);
    put32(jpegInBmp, 30, 4);
    const auto topDownRle = craftBmp(2, -2, 8, 1, {}, {2, 0, 0, 1});
    auto badPng = encodePng(small);
    // The signature and IHDR take 33 bytes, so the header survives and the cut falls in the next
    // chunk.
    badPng.resize(40);
    auto jpegHeaderOnly = encodeJpeg(small);
    // Enough bytes remain for the data to be recognised as JPEG, so the error must be about damage
    // and not kNotAPicture.
    jpegHeaderOnly.resize(4);

    // message need only occur somewhere in the error text, which leaves room for wording around
    // it.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty", {}, kNotAPicture},
        {"text", {'h', 'e', 'l', 'l', 'o'}, kNotAPicture},
        {"BM and nothing", {'B', 'M', 0, 0}, "not a BMP picture"},
        {"bmp cut short", truncatedBmp, "cut short"},
        {"bmp claims 200000 x 200000", hugeBmp, "too large"},
        {"bmp of 24 bits run-length coded", rleBmp, "RLE8 compression with 24 bits"},
        {"bmp compressed otherwise", jpegInBmp, "unsupported BMP picture: compression 4"},
        {"bmp run-length coded top-down", topDownRle, "compressed rows stored top-down"},
        {"png claims 100000 x 100000", pngWithHugeHeader(), "too large"},
        {"png cut short", badPng, "damaged PNG"},
        {"jpeg start only", jpegHeaderOnly, "damaged JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodePicture(c.bytes);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Decode, LimitsApplyToEveryFormat) {
    const Picture p = patterned(40, 30);
    // 40 x 30 is 1200 pixels, within maxPixels, so only the side of 40 against 32 can cause the
    // refusal.
    const DecodeLimits tight{.maxSide = 32, .maxPixels = 10000};
    for (const auto& bytes : {encodeBmp(p), encodePng(p), encodeJpeg(p)})
        EXPECT_THROW(decodePicture(bytes, tight), PictureError);
    // The reverse case: both sides are well under 1000, and only the 1200 pixels exceed a limit.
    const DecodeLimits fewPixels{.maxSide = 1000, .maxPixels = 1000};
    for (const auto& bytes : {encodeBmp(p), encodePng(p), encodeJpeg(p)})
        EXPECT_THROW(decodePicture(bytes, fewPixels), PictureError);
}

// Every row width pads the picture's rows differently; one pixel has no left neighbour to filter by.
TEST(Png, RoundTripIsExact) {
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {13, 7}, {300, 40}}) {
        const Picture p = patterned(w, h, 5);
        EXPECT_EQ(decodePicture(encodePng(p)), p) << w << " x " << h;
    }
}

TEST(Png, TransparentPixelsComposeOntoBlackAndGreyBecomesColour) {
    // 2 x 1 RGBA: opaque white, fully transparent red.
    const std::uint8_t rgba[8] = {255, 255, 255, 255, 255, 0, 0, 0};
    // libpng's simplified interface expects the structure zeroed and its version set before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // is why buf is cut to it after the call.
    png_alloc_size_t size = 1024;
    std::vector<std::uint8_t> buf(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, buf.data(), &size, 0, rgba, 0, nullptr));
    buf.resize(size);
    const Picture p = decodePicture(buf);
    EXPECT_EQ(p.pixel(0, 0), (Bgr{255, 255, 255}));
    // The stored colour is red, so black here shows that alpha was applied and not merely dropped.
    EXPECT_EQ(p.pixel(1, 0), (Bgr{0, 0, 0}));

    const std::uint8_t grey[2] = {10, 200};
    png_image g{};
    g.version = PNG_IMAGE_VERSION;
    g.width = 2;
    g.height = 1;
    g.format = PNG_FORMAT_GRAY;
    // The first call left size at the length of its own file, so the capacity must be set again
    // before the second.
    size = 1024;
    buf.assign(size, 0);
    ASSERT_TRUE(png_image_write_to_memory(&g, buf.data(), &size, 0, grey, 0, nullptr));
    buf.resize(size);
    const Picture q = decodePicture(buf);
    EXPECT_EQ(q.pixel(0, 0), (Bgr{10, 10, 10}));
    EXPECT_EQ(q.pixel(1, 0), (Bgr{200, 200, 200}));
}

TEST(Jpeg, RoundTripIsCloseAndKeepsChannelOrder) {
    // One flat colour keeps the JPEG loss small, and the blue and red values lie 190 apart, so
    // swapped channels would miss the tolerance of 4 by far.
    Picture p(32, 16, Bgr{200, 40, 10});  // mostly blue
    const Picture q = decodePicture(encodeJpeg(p, 95));
    ASSERT_EQ(q.width(), 32);
    ASSERT_EQ(q.height(), 16);
    const Bgr c = q.pixel(10, 8);
    EXPECT_NEAR(c.b, 200, 4);
    EXPECT_NEAR(c.g, 40, 4);
    EXPECT_NEAR(c.r, 10, 4);
}

TEST(Jpeg, ReducedDecodingPicksTheSmallestScaleKeepingTheShortSide) {
    const auto jpeg = encodeJpeg(patterned(800, 600));
    struct Case {
        int minShort, w, h;
    };
    // The scales are 1, 1/2, 1/4 and 1/8. For 96, a quarter leaves a short side of 150 but an
    // eighth only 75, so a quarter wins; 75 is met exactly by an eighth. A minimum of 1 still
    // stops at an eighth, and 5000 gives the full size, never an enlargement.
    for (const Case& c : {Case{96, 200, 150}, Case{75, 100, 75}, Case{1, 100, 75}, Case{600, 800, 600},
                          Case{5000, 800, 600}, Case{300, 400, 300}}) {
        const Picture p = decodePictureReduced(jpeg, c.minShort);
        EXPECT_EQ(p.width(), c.w) << c.minShort;
        EXPECT_EQ(p.height(), c.h) << c.minShort;
    }
    // BMPs come at full size.
    EXPECT_EQ(decodePictureReduced(encodeBmp(patterned(80, 60)), 8).width(), 80);
}

TEST(Png, ReducedDecodingTakesTheMeanOfBlocksKeepingTheShortSide) {
    const Picture full = patterned(80, 60, 3);
    // 60 / 8: blocks of 7 x 7, the last column of blocks 3 wide and the last row 4 high.
    const Picture p = decodePictureReduced(encodePng(full), 8);
    // Partial blocks at the edges count as pixels: 80 / 7 rounds up to 12 and 60 / 7 to 9.
    ASSERT_EQ(p.width(), 12);
    ASSERT_EQ(p.height(), 9);
    // Recomputes a block's mean independently from the full picture. Adding half the pixel count
    // before dividing rounds to nearest, so the edge block of 3 x 4 adds 6 before dividing by 12.
    const auto mean = [&](int x0, int y0, int w, int h, int c) {
        int sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) sum += full.row(y)[3 * x + c];
        return (sum + w * h / 2) / (w * h);
    };
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(p.row(0)[c], mean(0, 0, 7, 7, c));
        // Block (5, 4) starts at pixel (35, 28), seven times its own position; the next check
        // takes the corner block, which must be divided by its 12 real pixels and not by 49.
        EXPECT_EQ(p.row(4)[3 * 5 + c], mean(35, 28, 7, 7, c));
        EXPECT_EQ(p.row(8)[3 * 11 + c], mean(77, 56, 3, 4, c));
    }
    // Short enough already: full size.
    EXPECT_EQ(decodePictureReduced(encodePng(full), 40).width(), 80);
}

std::string fixture(const std::string& name) {
    return std::string(VORLIND_SOURCE_DIR) + "/tests/libraries/fixtures/" + name;
}

// CMYK and YCCK JPEGs (print work, some cameras) against another reader's result: ImageMagick's reading
// of Adobe's inverted form (*.im.png), and for a plain CMYK file without Adobe's marker the picture that
// was encoded (ImageMagick takes every CMYK file for inverted). See fixtures/README.md.
TEST(Jpeg, CmykAndYcckPicturesReadAsAnOrdinaryReaderDoes) {
    struct Case {
        const char* file;
        const char* expected;
        int minShortSide;  // 0: full size; 8: the 1/8 scale of a progressive file's first scans
        int worst;         // largest difference of one channel
        double mean;       // mean difference over all channels
    };
    // The plain file gets the widest tolerance because it is compared with the picture before
    // encoding, so JPEG loss counts as difference; the others are compared with another decoding
    // of the same file.
    const Case cases[] = {
        {"cmyk-adobe.jpg", "cmyk-adobe.im.png", 0, 1, 0.5},
        {"ycck-adobe.jpg", "ycck-adobe.im.png", 0, 1, 0.5},
        {"cmyk-adobe-progressive.jpg", "cmyk-adobe-progressive.im.png", 0, 1, 0.5},
        {"cmyk-adobe-progressive.jpg", "cmyk-adobe-progressive.eighth.im.png", 8, 4, 1.0},
        {"cmyk-plain.jpg", "cmyk-plain.source.png", 0, 12, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Picture expected = readPictureFile(fixture(c.expected));
        const Picture got = c.minShortSide
                                ? decodePictureReduced(test::fileBytes(fixture(c.file)), c.minShortSide)
                                : readPictureFile(fixture(c.file));
        // Sizes must agree before the loops, which index both pictures with got's bounds.
        ASSERT_EQ(got.width(), expected.width());
        ASSERT_EQ(got.height(), expected.height());
        int worst = 0;
        double total = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width() * 3; ++x) {
                // Compares channel bytes, three per pixel, and so leaves any padding at the end of
                // a row out of the result.
                const int d = std::abs(got.row(y)[x] - expected.row(y)[x]);
                worst = std::max(worst, d);
                total += d;
            }
        // The two limits catch different faults: worst finds a few badly wrong pixels, the mean a
        // slight shift over the whole picture.
        EXPECT_LE(worst, c.worst) << "mean " << total / (got.width() * got.height() * 3);
        EXPECT_LE(total / (got.width() * got.height() * 3), c.mean);
    }
}

TEST(Jpeg, DataEndingEarlyStillGivesAPicture) {
    auto jpeg = encodeJpeg(patterned(64, 64));
    // Unlike the four-byte JPEG in the bad input test, enough remains here for a picture to be
    // made, and missing image data alone must not cause an error.
    jpeg.resize(jpeg.size() * 2 / 3);
    const Picture p = decodePicture(jpeg);
    EXPECT_EQ(p.width(), 64);
}

TEST(PictureFile, WritesByExtensionAndLeavesNothingOnFailure) {
    test::TempDir dir;
    const Picture p = patterned(9, 5);
    // The mixed case shows that extensions are matched without regard to case.
    for (const char* name : {"a.bmp", "b.PNG", "c.jpg", "d.JPEG"}) {
        writePictureFile(dir / name, p);
        const Picture q = readPictureFile(dir / name);
        // Only the width is checked for all four, since JPEG does not return exact pixels; the BMP
        // and PNG files are compared in full below.
        EXPECT_EQ(q.width(), 9) << name;
    }
    EXPECT_EQ(readPictureFile(dir / "a.bmp"), p);
    EXPECT_EQ(readPictureFile(dir / "b.PNG"), p);
    EXPECT_THROW(writePictureFile(dir / "e.gif", p), PictureError);
    // The missing folder is not created on the way; writing into it is an error.
    EXPECT_THROW(writePictureFile(dir / "missing/f.bmp", p), PictureError);
    // Comparing the whole listing means that a partial or temporary file left by either failed
    // write would show up.
    EXPECT_EQ(test::folderEntries(dir.str()),
              (std::vector<std::string>{"a.bmp", "b.PNG", "c.jpg", "d.JPEG"}));
}

// The one reading of an extension that the writer, the library builder and the command line share.
TEST(PictureFile, FormatForExtensionReadsTheLastPartsExtension) {
    // Only the text after the last dot of the last path part counts: "dir/e.tar.png" is PNG, while
    // the dot in "pictures.png/h" belongs to a folder. A bare "bmp" has no dot and so no
    // extension.
    const struct {
        const char* path;
        PictureFormat format;
    } cases[] = {
        {"a.bmp", PictureFormat::bmp},
        {"b.PNG", PictureFormat::png},
        {"c.jpg", PictureFormat::jpeg},
        {"d.JpEg", PictureFormat::jpeg},
        {"dir/e.tar.png", PictureFormat::png},
        {"f.png.gif", PictureFormat::unknown},
        {"g.jpe", PictureFormat::unknown},
        {"pictures.png/h", PictureFormat::unknown},
        {"pictures.png/", PictureFormat::unknown},
        {"bmp", PictureFormat::unknown},
        {"", PictureFormat::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(formatForExtension(c.path), c.format) << c.path;
}

TEST(PictureFile, ErrorNamesTheFile) {
    test::TempDir dir;
    // The extension promises a JPEG but the content is plain text, so reading fails on the bytes
    // and the error has to carry the path.
    test::writeBytes(dir / "x.jpg", {'n', 'o', 'p', 'e'});
    try {
        readPictureFile(dir / "x.jpg");
        FAIL();
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("x.jpg"), std::string::npos);
    }
    // A file that cannot be opened raises the same exception type as one that cannot be decoded,
    // so callers need a single handler.
    EXPECT_THROW(readPictureFile(dir / "absent.png"), PictureError);
}

}  // namespace
}  // namespace vorlind
