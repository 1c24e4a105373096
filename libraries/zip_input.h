// Read access to a zip archive for minizip through one file descriptor and a small read cache.
//
// minizip reads its headers a few bytes at a time and seeks between the reads. Through stdio each of
// those costs a system call, so a damaged archive whose headers claim long extra fields made minizip
// spend tens of thousands of system calls on a few kilobytes. Here such reads are served from memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlind {

class ZipInput {
  public:
    // Opens `path` for reading; isOpen() says whether that worked, errorNumber() why not.
    explicit ZipInput(const std::string& path);
    ~ZipInput();
    ZipInput(const ZipInput&) = delete;
    ZipInput& operator=(const ZipInput&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int errorNumber() const { return errno_; }
    // The file's type and size as it was opened.
    bool isRegularFile() const { return regular_; }
    std::uint64_t size() const { return size_; }

    // A minizip reader (unzFile) over this input; null when minizip finds no archive. Close it
    // (unzClose) before this input goes away.
    void* openArchive();

  private:
    struct Access;  // minizip's callbacks
    std::size_t readAt(std::uint8_t* out, std::size_t n);

    int fd_ = -1;
    int errno_ = 0;
    bool regular_ = false;
    bool failed_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> cache_;  // the bytes from cacheStart_ on
    std::uint64_t cacheStart_ = 0;
};

}  // namespace vorlind
