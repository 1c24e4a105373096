// Progressive JPEG at 1/8 scale from its DC scans, through the libjpeg API in buffered-image mode.
#include "libraries/jpeg_first_scans.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs <cstddef> and <cstdio> before it.
#include <jpeglib.h>

#include "libraries/jpeg_errors.h"

namespace vorlind {

namespace {

using jpeg::ErrorManager;

// Owns the decompressor; libjpeg reports errors by longjmp, so the frames that call setjmp below hold
// only trivially destructible locals.
struct Reader {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    bool created = false;
    bool tooManyScans = false;
    std::vector<std::uint8_t> cmykRow;  // one row of CMYK output, for CMYK and YCCK pictures
    ~Reader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Reads the header and starts a buffered 1/8-scale decompression. 1: progressive, ready;
// 0: not progressive; -1: error.
int start(Reader& r, std::span<const std::uint8_t> bytes) {
    r.cinfo.err = jpeg::useErrorManager(r.err);
    if (setjmp(r.err.jump)) return -1;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    jpeg_mem_src(&r.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&r.cinfo, TRUE);
    if (!r.cinfo.progressive_mode) return 0;
    r.cinfo.scale_num = 1;
    r.cinfo.scale_denom = 8;
    // CMYK (YCCK converted) comes as CMYK and is turned into BGR row by row.
    const bool cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
    r.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    r.cinfo.buffered_image = TRUE;
    r.cinfo.dct_method = JDCT_ISLOW;
    r.cinfo.do_block_smoothing = FALSE;  // the block means alone, as a full decode at this scale gives them
    jpeg_calc_output_dimensions(&r.cinfo);
    return 1;
}

bool haveAllBlockMeans(const jpeg_decompress_struct& c) {
    for (int i = 0; i < c.num_components; ++i)
        if (c.coef_bits[c.comp_info[i].component_index][0] < 0) return false;
    return true;
}

// Reads the scans up to the one that completes the DC coefficients of every component, then draws them.
bool decodeInto(Reader& r, Picture* pic) {
    if (setjmp(r.err.jump)) return false;
    jpeg_start_decompress(&r.cinfo);
    for (;;) {
        const int got = jpeg_consume_input(&r.cinfo);
        if (got == JPEG_REACHED_EOI || got == JPEG_SUSPENDED) break;
        if (got != JPEG_SCAN_COMPLETED) continue;
        if (r.cinfo.input_scan_number > kMaxJpegScans) {
            r.tooManyScans = true;
            return false;
        }
        if (haveAllBlockMeans(r.cinfo)) break;
    }
    jpeg_start_output(&r.cinfo, r.cinfo.input_scan_number);
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        const int y = static_cast<int>(r.cinfo.output_scanline);
        JSAMPROW row = r.cmykRow.empty() ? pic->row(y) : r.cmykRow.data();
        jpeg_read_scanlines(&r.cinfo, &row, 1);
        if (!r.cmykRow.empty()) cmykToBgr(row, pic->row(y), pic->width(), r.cinfo.saw_Adobe_marker);
    }
    jpeg_finish_output(&r.cinfo);
    return true;
}

}  // namespace

void cmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int n, bool inverted) {
    const unsigned flip = inverted ? 0 : 255;
    for (int x = 0; x < n; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3] ^ flip;  // 255 - K for plain samples, K' as stored for inverted ones
        for (int c = 0; c < 3; ++c)
            bgr[2 - c] = static_cast<std::uint8_t>(((cmyk[c] ^ flip) * k + 127) / 255);
    }
}

Picture decodeProgressiveEighth(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    Reader r;
    const int s = start(r, bytes);
    if (s < 0) throw PictureError(std::string("damaged JPEG picture: ") + r.err.message);
    if (s == 0) return Picture();
    const std::int64_t w = r.cinfo.image_width, h = r.cinfo.image_height;
    if (w <= 0 || h <= 0) throw PictureError("damaged JPEG picture: no pixels");
    if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxPixels)
        throw PictureError("picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    Picture pic(static_cast<int>(r.cinfo.output_width), static_cast<int>(r.cinfo.output_height));
    if (r.cinfo.out_color_space == JCS_CMYK) r.cmykRow.resize(std::size_t{r.cinfo.output_width} * 4);
    if (!decodeInto(r, &pic))
        throw PictureError(r.tooManyScans ? "unsupported JPEG picture: more than " +
                                                std::to_string(kMaxJpegScans) + " scans"
                                          : std::string("damaged JPEG picture: ") + r.err.message);
    return pic;
}

}  // namespace vorlind
