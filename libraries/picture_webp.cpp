// WebP pictures through libwebp; an animation through its demuxer, which composes the first frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <vector>

#include "libraries/picture_formats.h"

namespace vorlind {

namespace {

// Decodes a WebP to a BGR picture with transparent parts composed onto black. decodeWebp reads the
// header first and checks the size, then sends an animation to decodeFirstFrame, which composes
// the full canvas and reduces it afterwards. A still picture is scaled inside the decoder: an
// opaque one is written straight into the result, a transparent one passes through a premultiplied
// buffer and copyPremultiplied.
std::string statusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "a feature the decoder lacks";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "data ends early";
        default:
            return "bad data";
    }
}

// Premultiplied BGRA rows, which are the colours composed onto black, to the picture.
void copyPremultiplied(const std::uint8_t* bgra, int stride, Picture& pic) {
    for (int y = 0; y < pic.height(); ++y) {
        // The stride is in bytes, and widening before the multiplication keeps the offset of a
        // large picture from overflowing int. The alpha byte is dropped: red 200 at alpha 128
        // arrives as about 100, already its value on black.
        const std::uint8_t* src = bgra + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* dst = pic.row(y);
        for (int x = 0; x < pic.width(); ++x, src += 4, dst += 3)
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    }
}

Picture decodeFirstFrame(std::span<const std::uint8_t> bytes, int minShortSide, int w, int h,
                         const DecodeLimits& limits) {
    if (limits.reserve) limits.reserve(std::int64_t{w} * h * (4 + 4 + 3));  // canvas, previous frame, ours
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) throw PictureError("cannot start the WebP decoder");
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    // This only points at the caller's bytes, which must stay in place as long as the decoder
    // lives.
    const WebPData data{bytes.data(), bytes.size()};
    struct Deleter {
        void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
    };
    const std::unique_ptr<WebPAnimDecoder, Deleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) throw PictureError("damaged WebP picture: bad animation");
    WebPAnimInfo info;
    // The reservation, the picture and the copy's stride all rest on w and h from the header, so a
    // canvas of another size is refused before it is read.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || static_cast<int>(info.canvas_width) != w ||
        static_cast<int>(info.canvas_height) != h)
        throw PictureError("damaged WebP picture: bad animation");
    // The canvas belongs to the decoder and goes away with it, so it is copied out and not freed
    // here.
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
        throw PictureError("damaged WebP picture: the first frame cannot be decoded");
    Picture pic;  // every pixel is written below
    pic.reshape(w, h);
    copyPremultiplied(canvas, w * 4, pic);
    return reduceByBlocks(std::move(pic), reductionFactor(w, h, minShortSide));
}

}  // namespace

Picture decodeWebp(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw PictureError("cannot start the WebP decoder");
    const VP8StatusCode header = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    if (header != VP8_STATUS_OK) throw PictureError("damaged WebP picture: " + statusText(header));
    const int w = config.input.width, h = config.input.height;
    checkDeclaredSize(w, h, limits, "WebP");
    if (config.input.has_animation) return decodeFirstFrame(bytes, minShortSide, w, h, limits);

    // libwebp scales while decoding, averaging the pixels each output pixel covers.
    const int f = reductionFactor(w, h, minShortSide);
    // Rounded up so that a partial block at the edge still gets a pixel: a width of 1001 with f =
    // 4 gives 251.
    const int ow = (w + f - 1) / f, oh = (h + f - 1) / f;
    const bool alpha = config.input.has_alpha != 0;
    if (limits.reserve) {
        // Ours, the premultiplied rows for a transparent picture, the alpha plane, and a lossless
        // picture's whole ARGB buffer inside the decoder.
        const std::int64_t full = std::int64_t{w} * h;
        // For a lossless transparent picture of 1000 x 1000 with f = 2 this is 1,750,000 +
        // 1,000,000 + 4,000,000 bytes. The last two terms follow the full size, whatever the
        // output scale.
        limits.reserve(std::int64_t{ow} * oh * (alpha ? 7 : 3) + (alpha ? full : 0) +
                       (config.input.format == 2 ? full * 4 : 0));
    }
    if (f > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = ow;
        config.options.scaled_height = oh;
    }
    Picture pic;  // every pixel is written or the picture is refused
    pic.reshape(ow, oh);
    std::vector<std::uint8_t> premultiplied;
    // The decoder writes into the buffers set below and does not own them, so freeing its output
    // later leaves them intact.
    config.output.is_external_memory = 1;
    if (alpha) {
        // Premultiplied colours are the colours composed onto black.
        premultiplied.resize(static_cast<std::size_t>(ow) * oh * 4);
        config.output.colorspace = MODE_bgrA;
        config.output.u.RGBA.rgba = premultiplied.data();
        config.output.u.RGBA.stride = ow * 4;
        config.output.u.RGBA.size = premultiplied.size();
    } else {
        config.output.colorspace = MODE_BGR;
        config.output.u.RGBA.rgba = pic.data();
        config.output.u.RGBA.stride = static_cast<int>(pic.stride());
        config.output.u.RGBA.size = pic.byteSize();
    }
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    // Comes before the status test so that it also runs when decoding failed.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw PictureError("damaged WebP picture: " + statusText(status));
    if (alpha) copyPremultiplied(premultiplied.data(), ow * 4, pic);
    return pic;
}

}  // namespace vorlind
