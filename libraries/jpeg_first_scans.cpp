// Progressive JPEG at 1/8 scale from its DC scans, through the libjpeg API in buffered-image mode.
#include "libraries/jpeg_first_scans.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs <cstddef> and <cstdio> before it.
#include <jpeglib.h>

namespace vorlind {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that the library's pointer leads back here
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void quiet(j_common_ptr) {}

// Owns the decompressor; libjpeg reports errors by longjmp, so the frames that call setjmp below hold
// only trivially destructible locals.
struct Reader {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    bool created = false;
    bool tooManyScans = false;
    ~Reader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Reads the header and starts a buffered 1/8-scale decompression. 1: progressive, ready;
// 0: not progressive; -1: error.
int start(Reader& r, std::span<const std::uint8_t> bytes) {
    r.cinfo.err = jpeg_std_error(&r.err.pub);
    r.err.pub.error_exit = errorExit;
    r.err.pub.output_message = quiet;
    if (setjmp(r.err.jump)) return -1;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    jpeg_mem_src(&r.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&r.cinfo, TRUE);
    if (!r.cinfo.progressive_mode) return 0;
    r.cinfo.scale_num = 1;
    r.cinfo.scale_denom = 8;
    r.cinfo.out_color_space = JCS_EXT_BGR;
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
        JSAMPROW row = pic->row(static_cast<int>(r.cinfo.output_scanline));
        jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_output(&r.cinfo);
    return true;
}

}  // namespace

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
    if (!decodeInto(r, &pic))
        throw PictureError(r.tooManyScans ? "unsupported JPEG picture: more than " +
                                                std::to_string(kMaxJpegScans) + " scans"
                                          : std::string("damaged JPEG picture: ") + r.err.message);
    return pic;
}

}  // namespace vorlind
