// ZipInput: minizip's file access through pread and a read cache.
#include "libraries/zip_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorlind {

namespace {
constexpr std::size_t kCacheBytes = 64 * 1024;
}

ZipInput::ZipInput(const std::string& path) {
    // Not blocking: a pipe or device named like a package must not stall the reader (it is refused
    // below as no regular file).
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        errno_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        errno_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
}

ZipInput::~ZipInput() {
    if (fd_ >= 0) ::close(fd_);
}

struct ZipInput::Access {
    static voidpf open(voidpf opaque, const void*, int mode) {
        return (mode & ZLIB_FILEFUNC_MODE_WRITE) ? nullptr : opaque;
    }
    static uLong read(voidpf, voidpf stream, void* buf, uLong size) {
        return static_cast<uLong>(
            static_cast<ZipInput*>(stream)->readAt(static_cast<std::uint8_t*>(buf), size));
    }
    static uLong write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<ZipInput*>(stream)->position_; }
    // Seeking only moves the position: a position past the end reads nothing.
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* in = static_cast<ZipInput*>(stream);
        switch (origin) {
            case ZLIB_FILEFUNC_SEEK_SET:
                in->position_ = offset;
                return 0;
            case ZLIB_FILEFUNC_SEEK_CUR:
                in->position_ += offset;
                return 0;
            case ZLIB_FILEFUNC_SEEK_END:
                in->position_ = in->size_ + offset;
                return 0;
            default:
                return -1;
        }
    }
    static int close(voidpf, voidpf) { return 0; }  // the descriptor belongs to the ZipInput
    static int testError(voidpf, voidpf stream) { return static_cast<ZipInput*>(stream)->failed_ ? 1 : 0; }
};

void* ZipInput::openArchive() {
    if (fd_ < 0 || !regular_) return nullptr;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &Access::open;
    functions.zread_file = &Access::read;
    functions.zwrite_file = &Access::write;
    functions.ztell64_file = &Access::tell;
    functions.zseek64_file = &Access::seek;
    functions.zclose_file = &Access::close;
    functions.zerror_file = &Access::testError;
    functions.opaque = this;
    position_ = 0;
    failed_ = false;
    return unzOpen2_64("", &functions);
}

std::size_t ZipInput::readAt(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && position_ < size_) {
        const std::uint64_t cacheEnd = cacheStart_ + cache_.size();
        if (position_ >= cacheStart_ && position_ < cacheEnd) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n - done, cacheEnd - position_));
            std::memcpy(out + done, cache_.data() + (position_ - cacheStart_), take);
            done += take;
            position_ += take;
            continue;
        }
        // Large reads (member data) go straight to the caller; small ones refill the cache.
        const bool direct = n - done >= kCacheBytes;
        std::uint8_t* target = out + done;
        std::size_t want = n - done;
        if (!direct) {
            cache_.resize(kCacheBytes);
            target = cache_.data();
            want = kCacheBytes;
        }
        ssize_t got;
        do {
            got = ::pread(fd_, target, want, static_cast<off_t>(position_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) failed_ = true;
        if (!direct) {
            cache_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            cacheStart_ = position_;
        }
        if (got <= 0) break;  // the end of the file (it may have shrunk) or an error
        if (direct) {
            done += static_cast<std::size_t>(got);
            position_ += static_cast<std::uint64_t>(got);
        }
    }
    return done;
}

}  // namespace vorlind
