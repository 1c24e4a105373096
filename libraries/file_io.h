// Whole-file reading and safe writing: a file is written under a temporary name in its own folder and
// renamed into place only when complete, so a failure never leaves a half-written file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mosaic/error.h"

namespace vorlind {

// Reads a whole regular file; FileError when it cannot be read, is no regular file (a named pipe is
// refused at once, without waiting for a writer) or holds more than maxBytes.
std::vector<std::uint8_t> readFileBytes(const std::string& path,
                                        std::uint64_t maxBytes = std::uint64_t{1} << 30);
// The same, but `look` is first given the file's first bytes (up to 64) and its size, before the rest
// is read; it may throw to stop the read.
std::vector<std::uint8_t> readFileBytes(
    const std::string& path, std::uint64_t maxBytes,
    const std::function<void(std::span<const std::uint8_t> head, std::uint64_t size)>& look);

// A new, empty file "<folder>/.<name>.XXXXXX" beside `target` (mode 0666 less the umask). It is
// removed when this object goes away, unless commit() has moved it to `target`. While this object
// lives it holds an exclusive flock on the file, so that removeStaleTemporaryFiles leaves it alone;
// the lock goes with the process, so a killed writer's file is stale at once.
class TempFileBeside {
  public:
    explicit TempFileBeside(std::string target);
    ~TempFileBeside();
    TempFileBeside(const TempFileBeside&) = delete;
    TempFileBeside& operator=(const TempFileBeside&) = delete;

    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    // Writes all bytes to the file (appending).
    void write(std::span<const std::uint8_t> bytes);
    // Flushes the file to disk and renames it to the target. With `replace` false an existing target
    // is kept and FileError thrown.
    void commit(bool replace);

  private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Whether `part` is what mkstemp and mkdtemp put in place of "XXXXXX": six letters or digits.
bool isRandomNamePart(std::string_view part);

// Removes the leftovers of interrupted writes from `folder`: files named ".<target>.XXXXXX" (XXXXXX
// six letters or digits) whose target name ends in `targetSuffix` and that no living writer holds.
// Returns how many were removed; a folder that cannot be read gives 0.
int removeStaleTemporaryFiles(const std::string& folder, std::string_view targetSuffix);

// The process's file mode mask, read without changing it (which would race with other threads
// creating files); 022 when it cannot be read.
unsigned currentUmask();

// Writes bytes to path through a TempFileBeside.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool replace = true);

}  // namespace vorlind
