// HEIF pictures (HEIC with HEVC inside, AVIF with AV1) through libheif.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "libraries/picture_formats.h"

namespace vorlind {

namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

void check(const heif_error& e, const char* kind) {
    if (e.code == heif_error_Ok) return;
    if (e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype)
        throw PictureError(std::string("unsupported ") + kind + " picture: " + e.message);
    if (e.code == heif_error_Memory_allocation_error && e.subcode == heif_suberror_Security_limit_exceeded)
        throw PictureError(std::string("picture too large: ") + e.message);
    throw PictureError(std::string("damaged ") + kind + " picture: " + e.message);
}

}  // namespace

Picture decodeHeif(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits) {
    const char* kind = bytes.size() >= 12 && (std::memcmp(bytes.data() + 8, "avif", 4) == 0 ||
                                              std::memcmp(bytes.data() + 8, "avis", 4) == 0)
                           ? "AVIF"
                           : "HEIF";
    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) throw PictureError("cannot start the HEIF decoder");
    // libheif's own check of the sizes in the file: nothing wider or higher than our limit.
    heif_context_set_maximum_image_size_limit(context.get(), std::max(1, limits.maxSide));
    check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr),
          kind);

    heif_image_handle* raw = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &raw), kind);
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw);
    // The size after the file's rotation and crop; for a grid of tiles (as phones write), the whole grid.
    const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    checkDeclaredSize(w, h, limits, kind);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    if (limits.reserve) {
        // The decoder's planes (up to 16 bits a sample, with alpha), the interleaved picture, ours.
        const std::int64_t pixels = std::int64_t{w} * h;
        limits.reserve(pixels * (alpha ? 8 : 6) + pixels * (alpha ? 4 : 3) + pixels * 3);
    }

    // libheif applies the file's rotation and mirroring (irot, imir) and crop (clap): an EXIF orientation
    // a camera also writes describes the same turn and is not applied again.
    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) throw PictureError("cannot start the HEIF decoder");
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    check(
        heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()),
        kind);
    const std::unique_ptr<heif_image, ImageDeleter> image(decoded);
    const int dw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int dh = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || dw <= 0 || dh <= 0 ||
        heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != (alpha ? 32 : 24))
        throw PictureError(std::string("damaged ") + kind + " picture: no pixels");
    checkDeclaredSize(dw, dh, limits, kind);

    const bool premultiplied = heif_image_is_premultiplied_alpha(image.get()) != 0;
    Picture pic;  // every pixel is written below
    pic.reshape(dw, dh);
    for (int y = 0; y < dh; ++y) {
        const std::uint8_t* src = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* dst = pic.row(y);
        for (int x = 0; x < dw; ++x, dst += 3) {
            if (!alpha) {
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
                src += 3;
                continue;
            }
            // Composed onto black.
            const unsigned a = premultiplied ? 255 : src[3];
            for (int c = 0; c < 3; ++c) dst[2 - c] = static_cast<std::uint8_t>((src[c] * a + 127) / 255);
            src += 4;
        }
    }
    const int f = reductionFactor(dw, dh, minShortSide);
    return reduceByBlocks(std::move(pic), f);
}

}  // namespace vorlind
