// The marker segments of a JPEG stream, for the readers and the strip encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorlind {

// Walks the segments of a JPEG stream, stepping over each scan's data, and calls visit(marker,
// payload) for each segment with a length until it returns false or the stream ends. A damaged
// structure ends the walk (the decoder then reports the damage). True when the walk ended at the
// end-of-image marker, so false for a stream cut short.
template <typename Visit>
bool walkJpegSegments(std::span<const std::uint8_t> b, Visit visit) {
    std::size_t at = 2;
    while (at + 2 <= b.size()) {
        if (b[at] != 0xFF) return false;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        if (at + 4 > b.size()) return false;
        const std::size_t length = std::size_t{b[at + 2]} << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size()) return false;
        if (!visit(marker, b.subspan(at + 4, length - 2))) return false;
        at += 2 + length;
        if (marker != 0xDA) continue;
        // The scan's data runs to the next marker; 0xFF 0x00 is a stuffed byte, 0xFF 0xD0..D7 a restart.
        while (at + 1 < b.size()) {
            const auto* ff =
                static_cast<const std::uint8_t*>(std::memchr(b.data() + at, 0xFF, b.size() - at));
            if (!ff) return false;
            at = static_cast<std::size_t>(ff - b.data());
            if (at + 1 >= b.size()) return false;
            const std::uint8_t next = b[at + 1];
            if (next != 0 && (next < 0xD0 || next > 0xD7)) break;
            at += 2;
        }
    }
    return false;
}

}  // namespace vorlind
