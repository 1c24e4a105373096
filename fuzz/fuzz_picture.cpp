// Fuzzes the picture decoders (BMP above all, our own reader) with limits small enough to stay fast.
#include <cstddef>
#include <cstdint>

#include "libraries/picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorlind::DecodeLimits limits{4096, 4 * 1000 * 1000};
    try {
        const vorlind::Picture p = vorlind::decodePictureReduced({data, size}, 16, limits);
        if (p.width() > limits.maxSide || p.height() > limits.maxSide) __builtin_trap();
    } catch (const vorlind::PictureError&) {
    }
    return 0;
}
