// Fuzzes the WebP reader (libwebp, animations through its demuxer), with limits small enough to stay fast.
// The wanted short side varies with the input's length, so that full and reduced decoding both run.
#include <cstddef>
#include <cstdint>

#include "libraries/picture_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorlind::DecodeLimits limits{.maxSide = 4096, .maxPixels = 4 * 1000 * 1000};
    const int minShortSide = static_cast<int>(size % 4) * 8;  // 0 is full size
    try {
        const vorlind::Picture p = vorlind::decodeWebp({data, size}, minShortSide, limits);
        if (p.empty() || p.width() > limits.maxSide || p.height() > limits.maxSide ||
            std::int64_t{p.width()} * p.height() > limits.maxPixels)
            __builtin_trap();
    } catch (const vorlind::PictureError&) {
    }
    return 0;
}
