// FdIo: an AVIOContext over read(2), write(2) and lseek(2) on one descriptor.
#include "pipeline/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mosaic/error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vorlind::ff {

namespace {
constexpr int kBufferSize = 1 << 16;
}

// FFmpeg hands `this` back to the callbacks, so the object must stay at one address. If an
// allocation fails, ctx_ stays null and the destructor still closes the descriptor.
FdIo::FdIo(int fd, bool write) : fd_(fd), sink_(fd < 0 && write) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return;
    ctx_ = avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, this, write ? nullptr : &FdIo::readPacket,
                              write ? &FdIo::writePacket : nullptr, &FdIo::seek);
    // The buffer belongs to the context only once that exists.
    if (!ctx_) av_free(buffer);
}

FdIo::~FdIo() {
    if (ctx_) {
        // FFmpeg may have replaced the buffer given at the start, so the context's current one is
        // freed, and before the context, which does not free it. Flushing is left to close().
        av_freep(&ctx_->buffer);
        avio_context_free(&ctx_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int FdIo::close() {
    // The flush runs writePacket, so it must come while the descriptor is open and before error_
    // is read.
    if (ctx_ && ctx_->write_flag) avio_flush(ctx_);
    int rc = error_;
    if (fd_ >= 0) {
        // An earlier read or write error takes precedence over a failed close. The descriptor is
        // forgotten either way, so the destructor cannot close a number that has since been
        // reused.
        if (::close(fd_) != 0 && rc == 0) rc = AVERROR(errno);
        fd_ = -1;
    }
    return rc;
}

int FdIo::readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<FdIo*>(opaque);
    const ssize_t n = retryOnSignal([&] { return ::read(io->fd_, buf, static_cast<std::size_t>(size)); });
    if (n > 0) return static_cast<int>(n);
    // The end of the file is a normal result and is not kept in error_.
    if (n == 0) return AVERROR_EOF;
    if (io->error_ == 0) io->error_ = AVERROR(errno);
    return AVERROR(errno);
}

int FdIo::writePacket(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<FdIo*>(opaque);
    if (io->sink_) {
        io->pos_ += size;
        // The size is the furthest position written: after 100 bytes, a seek to 10 and a write of
        // 20 leave pos_ at 30 and size_ at 100.
        if (io->pos_ > io->size_) io->size_ = io->pos_;
        return size;
    }
    if (!writeAll(io->fd_, buf, static_cast<std::size_t>(size))) {
        const int rc = AVERROR(errno);
        if (io->error_ == 0) io->error_ = rc;
        return rc;
    }
    return size;
}

std::int64_t FdIo::seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<FdIo*>(opaque);
    // AVSEEK_FORCE is a flag mixed into whence; left in, it would defeat the comparisons below and
    // reach lseek.
    whence &= ~AVSEEK_FORCE;
    if (io->sink_) {
        if (whence == AVSEEK_SIZE) return io->size_;
        const std::int64_t base = whence == SEEK_CUR ? io->pos_ : whence == SEEK_END ? io->size_ : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
        // A position past the end is accepted; size_ grows only with the next write.
        if (base + offset < 0) return AVERROR(EINVAL);
        io->pos_ = base + offset;
        return io->pos_;
    }
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(io->fd_, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t r = ::lseek(io->fd_, offset, whence);
    return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

int openRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int e = errno;
        throw FileError(e == ENOENT ? "file not found: " + path
                                    : "cannot open " + path + ": " + std::strerror(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("not a regular file: " + path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace vorlind::ff

namespace vorlind {

bool readAllAt(int fd, void* buf, std::size_t n, std::int64_t at) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        // pread leaves the descriptor's file position alone, and a short read just continues the
        // loop.
        const ssize_t r = retryOnSignal([&] { return ::pread(fd, p, n, at); });
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

bool writeAll(int fd, const void* buf, std::size_t n, std::int64_t at) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t r = retryOnSignal([&] { return at < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, at); });
        // A zero result sets no errno, and writePacket would turn a stale 0 into a success code.
        if (r == 0) errno = EIO;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        // A negative offset must stay negative, so that later rounds keep using write at the
        // file's own position.
        if (at >= 0) at += r;
    }
    return true;
}

}  // namespace vorlind
