// Fuzzes the picture decoders as the libraries call them: JPEG (TurboJPEG, and the first-scans path for
// progressive pictures wanted at 1/8), PNG (libpng) and BMP, recognised by their first bytes, with a
// JPEG's EXIF orientation applied. The wanted short side, and whether a JPEG cut short is refused,
// vary with the input's length, so that full and reduced JPEG decoding both run, both ways.
#include <cstddef>
#include <cstdint>

#include "libraries/picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorlind::DecodeLimits limits{
        .maxSide = 4096, .maxPixels = 4 * 1000 * 1000, .refuseCutShort = (size / 4) % 2 == 1};
    const int minShortSide = static_cast<int>(size % 4) * 8;  // 0 is full size
    try {
        const vorlind::Picture p = vorlind::decodePictureReduced({data, size}, minShortSide, limits);
        if (p.empty() || p.width() > limits.maxSide || p.height() > limits.maxSide ||
            std::int64_t{p.width()} * p.height() > limits.maxPixels)
            __builtin_trap();
    } catch (const vorlind::PictureError&) {
    }
    return 0;
}
