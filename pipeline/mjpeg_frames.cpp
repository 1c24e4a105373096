// Motion JPEG frames through the libjpeg API, into a buffer kept from frame to frame.
#include "pipeline/mjpeg_frames.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs <cstddef> and <cstdio> before it.
#include <jpeglib.h>

#include "libraries/jpeg_errors.h"

namespace vorlind {

namespace {

// One quantisation table for luma and chroma alike, in natural order: the MPEG intra matrix at
// quantiser 3, the quality recordings have always had (the tiles' edges stay crisp, about 40 dB).
constexpr unsigned int kQuantTable[DCTSIZE2] = {
    8,  6,  7,  8,  9,  10, 10, 12,  //
    6,  6,  8,  9,  10, 10, 12, 13,  //
    7,  8,  9,  10, 10, 12, 12, 14,  //
    8,  8,  9,  10, 10, 12, 13, 15,  //
    8,  9,  10, 10, 12, 13, 15, 18,  //
    9,  10, 10, 12, 13, 15, 18, 21,  //
    9,  10, 10, 12, 14, 17, 21, 25,  //
    10, 10, 13, 14, 17, 21, 25, 31,
};

// Rows handed to the library per call.
constexpr int kRowsPerCall = 16;

using jpeg::ErrorManager;

}  // namespace

struct MjpegFrames::State {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    jpeg_destination_mgr dest{};
    std::vector<std::uint8_t> out;  // grows to the largest picture so far, then stays
    std::size_t size = 0;

    State() {
        cinfo.err = jpeg::useErrorManager(err);
        // Creating the compressor fails only when out of memory.
        if (setjmp(err.jump))
            throw RecordingError(std::string("cannot start the JPEG encoder: ") + err.message);
        jpeg_create_compress(&cinfo);
        dest.init_destination = [](j_compress_ptr c) {
            State& s = *static_cast<State*>(c->client_data);
            s.dest.next_output_byte = s.out.data();
            s.dest.free_in_buffer = s.out.size();
        };
        dest.empty_output_buffer = [](j_compress_ptr c) -> boolean {
            // The buffer is full: twice the room, the bytes so far kept.
            State& s = *static_cast<State*>(c->client_data);
            const std::size_t used = s.out.size();
            s.out.resize(2 * used);
            s.dest.next_output_byte = s.out.data() + used;
            s.dest.free_in_buffer = s.out.size() - used;
            return TRUE;
        };
        dest.term_destination = [](j_compress_ptr c) {
            State& s = *static_cast<State*>(c->client_data);
            s.size = s.out.size() - s.dest.free_in_buffer;
        };
        cinfo.dest = &dest;
        cinfo.client_data = this;
    }
    ~State() { jpeg_destroy_compress(&cinfo); }
};

MjpegFrames::MjpegFrames() : s_(std::make_unique<State>()) {}
MjpegFrames::~MjpegFrames() = default;

std::span<const std::uint8_t> MjpegFrames::encode(const Picture& picture) {
    State& s = *s_;
    jpeg_compress_struct& c = s.cinfo;
    // A frame of mosaic tiles rarely takes more than a byte per pixel.
    const std::size_t guess = static_cast<std::size_t>(picture.width()) * picture.height() + 4096;
    if (s.out.size() < guess) s.out.resize(guess);
    // libjpeg reports errors by longjmp: from here on, only trivially destructible locals.
    if (setjmp(s.err.jump)) {
        jpeg_abort_compress(&c);
        throw RecordingError(std::string("cannot encode a JPEG frame: ") + s.err.message);
    }
    c.image_width = static_cast<JDIMENSION>(picture.width());
    c.image_height = static_cast<JDIMENSION>(picture.height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);  // YCbCr in 4:2:0, JFIF header, the accurate integer DCT
    jpeg_add_quant_table(&c, 0, kQuantTable, 100, TRUE);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].quant_tbl_no = 0;
    jpeg_start_compress(&c, TRUE);
    JSAMPROW rows[kRowsPerCall];
    while (c.next_scanline < c.image_height) {
        const int first = static_cast<int>(c.next_scanline);
        int n = 0;
        for (; n < kRowsPerCall && first + n < picture.height(); ++n)
            rows[n] = const_cast<JSAMPROW>(picture.row(first + n));  // read only
        jpeg_write_scanlines(&c, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_compress(&c);
    return {s.out.data(), s.size};
}

}  // namespace vorlind
