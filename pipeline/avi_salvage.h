// An AVI file whose writing stopped half-way (a full disk, a file size limit): cut back to the frames
// that reached it whole and given the index that players seek by.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlind {

struct SalvagedAvi {
    std::int64_t frames = 0;  // frames the file holds
    bool indexed = false;     // the index is written; without it, readers scan the data
};

// `fd`: the file, open for reading and writing, as the AVI muxer left it while it was still in its
// first RIFF list. `keyFrames`: for each frame with data, in order, whether it is a key frame.
// Frames at the end are given up only as far as the index needs their room. A file that is not
// such an AVI is left as it is, with frames = -1.
SalvagedAvi salvageAvi(int fd, const std::vector<bool>& keyFrames);

}  // namespace vorlind
