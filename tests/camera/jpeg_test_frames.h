// Motion JPEG frames as cameras send them, made from the test's own JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlind::camera::test {

// The frame without its Huffman tables, as many webcams send motion JPEG: the decoder inserts the
// default tables.
inline std::vector<std::uint8_t> withoutHuffmanTables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const std::size_t length = 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + length);
        i += length;
    }
    out.insert(out.end(), jpeg.begin() + i, jpeg.end());
    return out;
}

}  // namespace vorlind::camera::test
