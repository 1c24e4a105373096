// Motion JPEG frames cut at their restart markers and decoded in strips: the picture must equal the
// whole frame's decode bit for bit, and a frame that cannot be cut, or is damaged, goes the whole way.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs <cstddef> and <cstdio> before it.
#include <jpeglib.h>

#include "jpeg_test_frames.h"
#include "pipeline/camera/format_names.h"
#include "pipeline/camera/frame_convert.h"
#include "pipeline/camera/jpeg_restart_strips.h"

namespace vorlind::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::withoutHuffmanTables;

constexpr std::uint32_t kMjpg = fourcc('M', 'J', 'P', 'G');

// Colour that changes strongly from row to row and across, so that chroma upsampled from the wrong
// neighbour row shows.
Picture pattern(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = p.row(y) + 3 * x;
            px[0] = static_cast<std::uint8_t>((x * 7 + y * 29) ^ (y * 3));
            px[1] = static_cast<std::uint8_t>((x * x + y * 5) & 0xFF);
            px[2] = static_cast<std::uint8_t>(((y / 3) & 1) ? 240 : 20 + x);
        }
    }
    return p;
}

struct Encoding {
    int lumaH = 2, lumaV = 2;  // luma sampling factors; chroma is 1 x 1 (4:2:0 here)
    int restartMcus = 0;       // restart interval in MCUs
    int restartRows = 0;       // or in MCU rows
    bool grey = false;
};

Bytes encode(const Picture& p, const Encoding& e) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(p.width());
    c.image_height = static_cast<JDIMENSION>(p.height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);  // the standard Huffman tables
    if (e.grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, 90, TRUE);
    c.comp_info[0].h_samp_factor = e.lumaH;
    c.comp_info[0].v_samp_factor = e.lumaV;
    c.restart_interval = static_cast<unsigned>(e.restartMcus);
    c.restart_in_rows = e.restartRows;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.row(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

RawFrame raw(const Bytes& data) {
    return {kMjpg, 0, 0, 0, std::span<const std::uint8_t>(data)};
}

// The same frame decoded whole and in up to `strips` strips gives the same result.
struct Outcome {
    std::optional<Picture> whole, split;
    std::string wholeError, splitError;
    int strips = 0;
};

Outcome decodeBothWays(const Bytes& jpeg, int strips, int wantW = 0, int wantH = 0) {
    FrameConverter whole, split;
    whole.setJpegStrips(1);
    split.setJpegStrips(strips);
    whole.setWantedSize(wantW, wantH);
    split.setWantedSize(wantW, wantH);
    Outcome o;
    o.whole = whole.convert(raw(jpeg));
    o.wholeError = whole.lastError();
    o.split = split.convert(raw(jpeg));
    o.splitError = split.lastError();
    o.strips = split.lastJpegStrips();
    EXPECT_EQ(whole.lastJpegStrips(), 1);
    return o;
}

TEST(JpegStrips, SplitDecodeEqualsWholeDecode) {
    const struct {
        const char* label;
        int w, h;
        Encoding enc;
        int strips;         // the most the converter may cut
        int wantDenom;      // decode at 1/n of the size
        bool cut;           // expected to be decoded in strips
        bool bare = false;  // without Huffman tables
    } cases[] = {
        {"1080p 4:2:0, a marker every row", 1920, 1080, {2, 2, 0, 1}, 4, 1, true},
        {"1080p 4:2:0, no Huffman tables", 1920, 1080, {2, 2, 0, 1}, 4, 1, true, true},
        {"1080p 4:2:0 at half size", 1920, 1080, {2, 2, 0, 1}, 3, 2, true},
        {"odd size 4:2:0, a marker every row", 77, 61, {2, 2, 0, 1}, 3, 1, true},
        {"odd size 4:2:0 at a quarter", 77, 61, {2, 2, 0, 1}, 3, 4, true},
        {"odd size 4:2:0 at an eighth", 201, 123, {2, 2, 0, 1}, 5, 8, true},
        {"odd size 4:2:2, every two rows", 75, 67, {2, 1, 0, 2}, 4, 1, true},
        {"4:2:2, no Huffman tables", 96, 40, {2, 1, 0, 1}, 2, 1, true, true},
        {"4:4:4, every three rows", 45, 33, {1, 1, 0, 3}, 2, 1, true},
        {"4:4:0 (vertical only), every row", 50, 70, {1, 2, 0, 1}, 3, 1, true},
        {"grey, every row", 50, 41, {1, 1, 0, 1, true}, 4, 1, true},
        {"one MCU row a strip", 48, 64, {2, 2, 0, 1}, 8, 1, true},
        {"interval of half a row", 128, 80, {2, 2, 4, 0}, 4, 1, true},
        // Three MCUs, four a row: every third row starts an interval.
        {"interval meets a row every 3 rows", 64, 112, {2, 2, 3, 0}, 4, 1, true},
        // Five MCUs, four a row: the first row start after 0 is past the frame's 4 rows.
        {"interval never at a row start", 64, 64, {2, 2, 5, 0}, 4, 1, false},
        {"no restart markers", 160, 96, {2, 2, 0, 0}, 4, 1, false},
        {"one strip allowed", 160, 96, {2, 2, 0, 1}, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes jpeg = encode(pattern(c.w, c.h), c.enc);
        if (c.bare) {
            const Bytes bare = withoutHuffmanTables(jpeg);
            ASSERT_LT(bare.size(), jpeg.size());
            jpeg = bare;
        }
        const int wantW = c.w / c.wantDenom, wantH = c.h / c.wantDenom;
        const Outcome o =
            decodeBothWays(jpeg, c.strips, c.wantDenom > 1 ? wantW : 0, c.wantDenom > 1 ? wantH : 0);
        ASSERT_TRUE(o.whole) << o.wholeError;
        ASSERT_TRUE(o.split) << o.splitError;
        EXPECT_EQ(o.strips > 1, c.cut) << o.strips;
        EXPECT_EQ(o.split->width(), (c.w + c.wantDenom - 1) / c.wantDenom);
        EXPECT_EQ(o.split->height(), (c.h + c.wantDenom - 1) / c.wantDenom);
        EXPECT_TRUE(*o.split == *o.whole);
    }
}

// A frame whose markers, header or data were damaged decodes, or fails, exactly as it does whole.
TEST(JpegStrips, DamagedFrameGivesWhatTheWholeDecodeGives) {
    const Bytes good = encode(pattern(96, 80), {2, 2, 0, 1});  // 5 MCU rows, a marker after each
    const auto layout = parseRestartLayout(good);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->restarts.size(), 4u);
    const std::size_t rst1 = layout->restarts[1];
    const std::size_t mid = (layout->restarts[1] + layout->restarts[2]) / 2;

    const auto edit = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const auto setHeight = [&](int h) {
        return edit([&](Bytes& b) {
            b[layout->heightAt] = static_cast<std::uint8_t>(h >> 8);
            b[layout->heightAt + 1] = static_cast<std::uint8_t>(h);
        });
    };
    const struct {
        const char* label;
        Bytes data;
    } cases[] = {
        {"a marker out of turn", edit([&](Bytes& b) { b[rst1 + 1] = 0xD5; })},
        {"a marker lost", edit([&](Bytes& b) { b.erase(b.begin() + rst1, b.begin() + rst1 + 2); })},
        {"scan data flipped", edit([&](Bytes& b) {
             for (std::size_t i = mid; i < mid + 6; ++i) b[i] = b[i] == 0xFF ? 0x12 : 0xFF ^ b[i] ^ 0x5A;
         })},
        {"bytes before a marker", edit([&](Bytes& b) {
             const Bytes junk{0x12, 0x34, 0x56};
             b.insert(b.begin() + rst1, junk.begin(), junk.end());
         })},
        {"an unknown marker in the scan", edit([&](Bytes& b) {
             const Bytes m{0xFF, 0xE1};
             b.insert(b.begin() + mid, m.begin(), m.end());
         })},
        {"cut in the scan, end marker kept", edit([&](Bytes& b) { b.erase(b.begin() + mid, b.end() - 2); })},
        {"cut before its end marker", Bytes(good.begin(), good.end() - 30)},
        {"header taller than the data", setHeight(112)},
        {"header shorter than the data", setHeight(48)},
        {"header height 0", setHeight(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NE(c.data, good);
        const Outcome o = decodeBothWays(c.data, 4);
        ASSERT_EQ(bool(o.split), bool(o.whole)) << o.splitError << " / " << o.wholeError;
        if (o.whole)
            EXPECT_TRUE(*o.split == *o.whole);
        else
            EXPECT_EQ(o.splitError, o.wholeError);
    }
    // Good frames after damaged ones still come in strips.
    FrameConverter converter;
    converter.setJpegStrips(4);
    for (const auto& c : cases) (void)converter.convert(raw(c.data));
    ASSERT_TRUE(converter.convert(raw(good))) << converter.lastError();
    EXPECT_EQ(converter.lastJpegStrips(), 4);
}

// Each strip is a JPEG of its own: it decodes alone without a warning into the frame's rows.
TEST(JpegStrips, StripIsAValidJpegOfItsRows) {
    const Picture p = pattern(40, 9 * 8);
    const Bytes jpeg = encode(p, {1, 1, 0, 1});  // 4:4:4: no upsampling across rows
    const auto layout = parseRestartLayout(jpeg);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->mcuRows, 9);
    EXPECT_EQ(layout->cutRows().size(), 9u);

    FrameConverter whole;
    whole.setJpegStrips(1);
    const auto picture = whole.convert(raw(jpeg));
    ASSERT_TRUE(picture);
    tjhandle h = tjInitDecompress();
    // Strips starting past marker 8 show that the markers are numbered from 0 again.
    for (const auto& [first, end] : {std::pair{0, 1}, std::pair{3, 9}, std::pair{2, 7}, std::pair{8, 9}}) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(end));
        Bytes strip;
        stripJpeg(jpeg, *layout, first, end, strip);
        const int rows = (end - first) * 8;
        Picture part(40, rows);
        ASSERT_EQ(tjDecompress2(h, strip.data(), static_cast<unsigned long>(strip.size()), part.data(), 40,
                                static_cast<int>(part.stride()), rows, TJPF_BGR, 0),
                  0)
            << tjGetErrorStr2(h);
        for (int y = 0; y < rows; ++y)
            ASSERT_TRUE(std::equal(part.row(y), part.row(y) + 120, picture->row(first * 8 + y))) << y;
    }
    tjDestroy(h);
}

}  // namespace
}  // namespace vorlind::camera
