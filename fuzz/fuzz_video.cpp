// Fuzzes opening a video file and decoding its first few frames, from a small file in memory.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/memory_file.h"
#include "pipeline/video_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorlind::fuzz::MemoryFile file;
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    vorlind::VideoReader reader;
    // Mid-stream size changes up to 8K made many inputs take seconds each; the limit's handling is the
    // same at a smaller size.
    reader.setMaxFramePixels(1024 * 1024);
    try {
        reader.open(file.hold(data, size));
    } catch (const vorlind::Error&) {
        return 0;
    }
    if (reader.width() <= 0 || reader.height() <= 0) __builtin_trap();
    vorlind::Picture picture;
    std::int64_t timestamp = 0;
    for (int i = 0; i < 4 && reader.read(picture, timestamp); ++i)
        if (picture.empty()) __builtin_trap();
    return 0;
}
