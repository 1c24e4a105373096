// Cutting a motion JPEG frame at its restart markers into strips of whole MCU rows that decode on
// their own. A restart marker resets the entropy coder and the DC prediction, so the scan data
// between two markers needs nothing from before it: a strip is the frame's own header (same tables,
// its height in the frame header set to the strip's), the strip's intervals with their markers
// numbered from the first again, and an end marker.
//
// Only baseline (or extended sequential, 8-bit) Huffman frames with one scan of all components, a
// restart interval, and markers where they belong are cut; anything else is left to the whole decode,
// which also reports the damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlind::camera {

struct JpegRestartLayout {
    int width = 0, height = 0;
    int mcuWidth = 0, mcuHeight = 0;  // pixels of one MCU
    int mcusPerRow = 0, mcuRows = 0;
    int restartInterval = 0;  // MCUs between two markers
    // A component has fewer rows than the frame: the decoder's upsampling then looks at the chroma
    // row above and below, across the edge of an MCU row.
    bool verticalUpsampling = false;
    std::size_t heightAt = 0;           // offset of the two height bytes of the frame header
    std::size_t scanData = 0;           // first byte of the scan's data
    std::size_t scanEnd = 0;            // offset of the end marker after the scan
    std::vector<std::size_t> restarts;  // offset of each restart marker, in order

    // The first MCU row of every interval boundary that falls at the start of an MCU row, so where a
    // strip may begin (row 0 included).
    std::vector<int> cutRows() const;
};

// The layout of a frame that can be cut, or nothing.
std::optional<JpegRestartLayout> parseRestartLayout(std::span<const std::uint8_t> jpeg);

// The JPEG of MCU rows [firstRow, endRow) of the frame; both are rows of cutRows() (or endRow the
// frame's mcuRows). Replaces `out`'s contents.
void stripJpeg(std::span<const std::uint8_t> jpeg, const JpegRestartLayout& layout, int firstRow, int endRow,
               std::vector<std::uint8_t>& out);

}  // namespace vorlind::camera
