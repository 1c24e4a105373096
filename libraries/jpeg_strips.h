// JPEG encoding in horizontal strips on several threads. Each strip is a whole band of MCU rows,
// encoded on its own with a restart marker after every MCU row, and the strips' scan data is joined
// under one header. Restart markers reset only the entropy coder, so the joined file decodes to the
// same pixels as one encoder's output with the same settings; it is a few hundred bytes larger.
#pragma once

#include <cstdint>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

// Rows per strip are a multiple of this: eight MCU rows of 16 pixels, so that the restart markers'
// numbers (0 to 7, in turn) run on from one strip to the next without rewriting.
inline constexpr int kJpegStripRows = 8 * 16;

// Baseline JPEG, 4:2:0, at `quality` with the DCT TurboJPEG uses for it, in `strips` strips (at most
// one per kJpegStripRows rows; 1 encodes the whole picture in one piece, with the same markers).
// Encodes on the process's worker pool. Throws PictureError.
std::vector<std::uint8_t> encodeJpegInStrips(const Picture& picture, int quality, int strips);

}  // namespace vorlind
