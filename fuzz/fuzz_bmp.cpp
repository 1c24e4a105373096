// Fuzzes our own BMP reader, with limits small enough to stay fast.
#include <cstddef>
#include <cstdint>

#include "libraries/picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorlind::DecodeLimits limits{.maxSide = 4096, .maxPixels = 4 * 1000 * 1000};
    try {
        const vorlind::Picture p = vorlind::decodeBmp({data, size}, limits);
        if (p.empty() || p.width() > limits.maxSide || p.height() > limits.maxSide ||
            std::int64_t{p.width()} * p.height() > limits.maxPixels)
            __builtin_trap();
    } catch (const vorlind::PictureError&) {
    }
    return 0;
}
