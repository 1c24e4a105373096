// Salvaging an AVI file cut short: its chunks are walked from the start, the last frame that reached
// the file whole ends it, and the index (idx1) and the counts of the headers are written as the
// muxer would have written them at the end.
#include "pipeline/avi_salvage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/fd_io.h"

namespace vorlind {

namespace {

constexpr std::uint32_t kOpenSize = 0xFFFFFFFFu;  // a list's size while the muxer still writes it
constexpr std::uint32_t kKeyFrame = 0x10;         // AVIIF_KEYFRAME

struct Chunk {
    std::int64_t pos = 0;  // of its id
    char id[4] = {};
    std::uint32_t size = 0;
    std::int64_t end() const { return pos + 8 + size + (size & 1); }
    bool is(std::string_view four) const { return std::string_view(id, 4) == four; }
};

std::uint32_t le32(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void putLe32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void patchLe32(int fd, std::int64_t at, std::uint32_t v) {
    std::vector<unsigned char> b;
    putLe32(b, v);
    if (at > 0) writeAll(fd, b.data(), b.size(), at);
}

std::optional<Chunk> chunkAt(int fd, std::int64_t pos, std::int64_t limit) {
    unsigned char b[8];
    if (pos + 8 > limit || !readAllAt(fd, b, 8, pos)) return std::nullopt;
    Chunk c;
    c.pos = pos;
    std::memcpy(c.id, b, 4);
    c.size = le32(b + 4);
    return c;
}

std::string listType(int fd, const Chunk& list) {
    char t[4];
    return readAllAt(fd, t, 4, list.pos + 8) ? std::string(t, 4) : std::string();
}

// Where the headers keep the frame count: avih's total frames, the first stream's length, and the
// OpenDML total frames.
struct CountFields {
    std::int64_t avih = 0, strh = 0, dmlh = 0;
};

void findCounts(int fd, std::int64_t from, std::int64_t to, CountFields& f) {
    std::int64_t pos = from;
    while (const std::optional<Chunk> c = chunkAt(fd, pos, to)) {
        if (c->size == kOpenSize) return;
        if (c->is("avih") && f.avih == 0) f.avih = c->pos + 8 + 16;
        if (c->is("strh") && f.strh == 0) f.strh = c->pos + 8 + 32;
        if (c->is("dmlh") && f.dmlh == 0) f.dmlh = c->pos + 8;
        if (c->is("LIST")) findCounts(fd, c->pos + 12, c->end(), f);
        pos = c->end();
    }
}

// A frame of the first stream: "00dc" (compressed) or "00db" (uncompressed).
bool isFrame(const Chunk& c) {
    return c.is("00dc") || c.is("00db");
}

}  // namespace

SalvagedAvi salvageAvi(int fd, const std::vector<bool>& keyFrames) {
    SalvagedAvi out;
    out.frames = -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return out;
    const std::int64_t fileSize = st.st_size;
    unsigned char riff[12];
    // A file past its first RIFF list already has an index for that part: it stays as it is.
    if (!readAllAt(fd, riff, 12, 0) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "AVI ", 4) != 0 || le32(riff + 4) != kOpenSize)
        return out;
    CountFields counts;
    std::optional<Chunk> movi;
    std::int64_t pos = 12;
    while (const std::optional<Chunk> c = chunkAt(fd, pos, fileSize)) {
        if (c->is("LIST") && listType(fd, *c) == "movi") {
            movi = c;
            break;
        }
        if (c->size == kOpenSize) return out;
        if (c->is("LIST")) findCounts(fd, c->pos + 12, c->end(), counts);
        pos = c->end();
    }
    if (!movi || counts.avih == 0) return out;

    std::vector<Chunk> frames;
    std::int64_t dataEnd = movi->pos + 12;  // the end of the last whole chunk
    pos = dataEnd;
    while (const std::optional<Chunk> c = chunkAt(fd, pos, fileSize)) {
        if (pos + 8 + static_cast<std::int64_t>(c->size) > fileSize) break;  // cut off in the middle
        if (isFrame(*c)) frames.push_back(*c);
        dataEnd = pos = c->end();
    }

    const std::int64_t moviData = movi->pos + 8;  // the index counts from the list's type
    std::size_t n = frames.size();
    std::int64_t end = dataEnd;
    for (bool first = true;; first = false) {
        if (!first) end = n > 0 ? frames[n - 1].end() : movi->pos + 12;
        if (::ftruncate(fd, end) != 0) return out;
        std::vector<unsigned char> index = {'i', 'd', 'x', '1'};
        putLe32(index, static_cast<std::uint32_t>(16 * n));
        std::size_t key = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Chunk& c = frames[i];
            index.insert(index.end(), c.id, c.id + 4);
            const bool isKey = c.size > 0 && key < keyFrames.size() && keyFrames[key];
            if (c.size > 0) ++key;
            putLe32(index, isKey ? kKeyFrame : 0);
            putLe32(index, static_cast<std::uint32_t>(c.pos - moviData));
            putLe32(index, c.size);
        }
        if (writeAll(fd, index.data(), index.size(), end)) {
            out.indexed = true;
            patchLe32(fd, movi->pos + 4, static_cast<std::uint32_t>(end - moviData));
            end += static_cast<std::int64_t>(index.size());
            break;
        }
        const int e = errno;
        if (::ftruncate(fd, end) != 0) return out;
        // Room for the index, with a page or two more: the last frames make it, but the first stays.
        std::size_t keep = n;
        if (e == ENOSPC || e == EFBIG || e == EDQUOT) {
            const std::int64_t wanted = static_cast<std::int64_t>(index.size()) + 8192;
            while (keep > 1 && end - frames[keep - 1].end() < wanted) --keep;
        }
        if (keep == n) {
            // Kept without an index: readers scan the frames.
            patchLe32(fd, movi->pos + 4, static_cast<std::uint32_t>(end - moviData));
            break;
        }
        n = keep;
    }
    patchLe32(fd, 4, static_cast<std::uint32_t>(end - 8));
    for (const std::int64_t at : {counts.avih, counts.strh, counts.dmlh})
        patchLe32(fd, at, static_cast<std::uint32_t>(n));
    out.frames = static_cast<std::int64_t>(n);
    return out;
}

}  // namespace vorlind
