// Fuzzes the conversion of the buffers a camera sends. The first 8 bytes describe the buffer as the
// device would: pixel format (byte 0, one of six), width and height (bytes 1-4), bytes per line (5-6),
// and the size the engine wants (byte 7: 8n x 4n pixels, 0 = full size); the rest is the buffer. So
// YUV and RGB buffers of every length and row pitch, and motion JPEG frames with and without their
// own Huffman tables, cut short or claiming huge sizes, all reach the converter. A motion JPEG frame is
// also decoded whole and cut into strips at its restart markers: the two must give the same picture,
// or the same error.
#include <cstddef>
#include <cstdint>

#include "pipeline/camera/format_names.h"
#include "pipeline/camera/frame_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlind::camera::fourcc;
    using vorlind::camera::FrameConverter;
    constexpr std::uint32_t kFormats[] = {fourcc('Y', 'U', 'Y', 'V'), fourcc('U', 'Y', 'V', 'Y'),
                                          fourcc('Y', 'V', 'Y', 'U'), fourcc('R', 'G', 'B', '3'),
                                          fourcc('B', 'G', 'R', '3'), fourcc('M', 'J', 'P', 'G')};
    if (size < 8) return 0;
    const auto u16 = [&](std::size_t i) { return static_cast<int>(data[i] | data[i + 1] << 8); };
    vorlind::camera::RawFrame frame;
    frame.pixelFormat = kFormats[data[0] % 6];
    frame.width = u16(1);
    frame.height = u16(3);
    frame.bytesPerLine = static_cast<std::size_t>(u16(5));
    frame.data = {data + 8, size - 8};

    if (frame.pixelFormat == kFormats[5]) {
        FrameConverter whole, strips;
        whole.setJpegStrips(1);
        strips.setJpegStrips(3);
        whole.setWantedSize(data[7] * 8, data[7] * 4);
        strips.setWantedSize(data[7] * 8, data[7] * 4);
        const auto a = whole.convert(frame);
        const auto b = strips.convert(frame);
        if (bool(a) != bool(b) || (a && !(*a == *b)) || (!a && whole.lastError() != strips.lastError()))
            __builtin_trap();
    }

    FrameConverter converter;
    converter.setWantedSize(data[7] * 8, data[7] * 4);
    const auto picture = converter.convert(frame);
    if (!picture) {
        if (converter.lastError().empty()) __builtin_trap();
        return 0;
    }
    if (picture->empty() || picture->width() > FrameConverter::kMaxSide ||
        picture->height() > FrameConverter::kMaxSide)
        __builtin_trap();
    const bool jpeg = frame.pixelFormat == kFormats[5];
    if (!jpeg && (picture->width() != frame.width || picture->height() != frame.height)) __builtin_trap();
    // The converter is used again for the next frame, as on the capture thread.
    (void)converter.convert(frame);
    return 0;
}
