// FFmpeg input and output on a file descriptor that the program opened itself. FFmpeg then never
// resolves a path: no protocol prefixes ("pipe:", "file:"), no URL syntax, and no second open that
// could reach another file than the one checked. Also the whole-buffer reads and writes on a
// descriptor that the recorder's own file work uses.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace vorlind {

// Calls `io` (one read or write of the system's) again for as long as a signal interrupts it; returns
// its last result, with errno as it left it.
template <class Io>
auto retryOnSignal(Io io) {
    decltype(io()) r;
    do r = io();
    while (r < 0 && errno == EINTR);
    return r;
}

// Reads exactly `n` bytes at offset `at`; false with errno set on an error, or when the file ends first.
bool readAllAt(int fd, void* buf, std::size_t n, std::int64_t at);
// Writes all `n` bytes at offset `at`, or at the file's position when `at` is negative; false with
// errno set when a write fails (EIO when the system writes nothing without saying why).
bool writeAll(int fd, const void* buf, std::size_t n, std::int64_t at = -1);

}  // namespace vorlind

namespace vorlind::ff {

class FdIo {
  public:
    // Takes `fd` (closed with this object). fd -1 with `write`: a sink that keeps nothing, only the
    // position and size, for trial recordings.
    FdIo(int fd, bool write);
    ~FdIo();
    FdIo(const FdIo&) = delete;
    FdIo& operator=(const FdIo&) = delete;

    // The context to set as a format context's pb (with AVFMT_FLAG_CUSTOM_IO); null when out of memory.
    AVIOContext* get() const { return ctx_; }
    // Flushes what FFmpeg buffered and closes the descriptor; 0 or an AVERROR (also a failed write).
    int close();
    // The first write or read error seen, as an AVERROR; 0 while none.
    int error() const { return error_; }

  private:
    static int readPacket(void* opaque, std::uint8_t* buf, int size);
    static int writePacket(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    int fd_;
    bool sink_;
    std::int64_t pos_ = 0, size_ = 0;  // sink only
    int error_ = 0;
    AVIOContext* ctx_ = nullptr;
};

// Opens an existing regular file for reading without waiting on a named pipe or a device; FileError
// otherwise. The check is made on the descriptor that is then read, not on the path.
int openRegularFile(const std::string& path);

// The name FFmpeg is given for a local path (for its logs and its guess by extension): "file:" in
// front, so that no part of the name is ever taken for a protocol.
inline std::string localName(const std::string& path) {
    return "file:" + path;
}

}  // namespace vorlind::ff
