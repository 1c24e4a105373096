// Whole-file reading and temp-then-rename writing.
#include "libraries/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vorlind {

namespace {

// Reads whole files under a size limit and writes files so that the target name appears only once
// the content is complete. A write goes to a hidden temporary file in the target's folder, which
// commit() flushes, closes and renames; without a successful commit the destructor deletes it. A
// lock held on the open temporary file lets removeStaleTemporaryFiles() tell files still being
// written from those left by a killed process. System call failures on these paths mostly surface
// as FileError with the errno text.
std::string errnoText(int e) {
    return std::strerror(e);
}

// Closes its descriptor on every way out, exceptions included. It must not be copied, as each copy
// would close the same descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Gives a folder that can be joined or opened in every case: "a/b.lib" gives "a", "/b.lib" gives
// "/", and a bare "b.lib" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames without replacing an existing target: renameat2 where the file system supports it, else a
// hard link (which fails on an existing target) and removal of the old name.
int renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These codes mean that the kernel or file system lacks the operation. Any other, such as
    // EEXIST, is a real failure and stays in errno for commit() to report.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    // The target is in place by now, so this counts as success even if the old name could not be
    // removed.
    return 0;
}

}  // namespace

// Reads the mask from /proc because umask() can only report it by setting a new one, which would
// briefly affect files created by other threads. If the file or its line is missing, 022 is used,
// which turns mode 0666 into 0644.
unsigned currentUmask() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (!f) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
    return mask & 0777;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path, std::uint64_t maxBytes) {
    // The empty function tests false in the full version, so no head is read.
    return readFileBytes(path, maxBytes, {});
}

std::vector<std::uint8_t> readFileBytes(
    const std::string& path, std::uint64_t maxBytes,
    const std::function<void(std::span<const std::uint8_t> head, std::uint64_t size)>& look) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer, perhaps for ever; on a regular
    // file the flag changes nothing.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) throw FileError("cannot open " + path + ": " + errnoText(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw FileError("cannot read " + path + ": " + errnoText(errno));
    // The check is made on the open descriptor, so it concerns the very file that is read below. A
    // folder can be opened read-only and is turned away here.
    if (!S_ISREG(st.st_mode)) throw FileError("not a file: " + path);
    // A file of exactly maxBytes is accepted. Checking before the buffer is allocated keeps a huge
    // file from claiming memory.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw FileError("file too large: " + path);
    if (look) {
        std::uint8_t head[64];
        ssize_t n = 0;
        // pread leaves the file position alone, so the loop below still starts at byte 0.
        do n = ::pread(f.fd, head, sizeof head, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) throw FileError("cannot read " + path + ": " + errnoText(errno));
        // The span is shorter than 64 bytes for a small file and empty for an empty one. The
        // callback runs before the buffer is allocated, so it can still stop the read by throwing.
        look(std::span<const std::uint8_t>(head, static_cast<std::size_t>(n)),
             static_cast<std::uint64_t>(st.st_size));
    }
    // The size is fixed here: bytes appended to the file later are not read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError("cannot read " + path + ": " + errnoText(errno));
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    // Drops the zero bytes left at the end when the file turned out shorter than its reported
    // size.
    bytes.resize(done);
    return bytes;
}

TempFileBeside::TempFileBeside(std::string target) : target_(std::move(target)) {
    // Staying in the target's folder keeps the later rename within one file system. For "/d/a.lib"
    // the pattern is "/d/.a.lib.XXXXXX", and mkostemp replaces the X's in place.
    std::string pattern = folderOf(target_) + "/." + baseOf(target_) + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileError("cannot create a file in " + folderOf(target_) + ": " + errnoText(errno));
    path_ = pattern;
    // Marks the file as in use (see removeStaleTemporaryFiles).
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // mkostemp makes the file private; give it the usual mode of a new file.
    ::fchmod(fd_, 0666 & ~currentUmask());
}

TempFileBeside::~TempFileBeside() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

void TempFileBeside::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError("cannot write " + target_ + ": " + errnoText(errno));
        // write() may take only part of the data, so the next round continues after the bytes
        // accepted so far.
        done += static_cast<std::size_t>(n);
    }
}

void TempFileBeside::commit(bool replace) {
    if (fd_ >= 0) {
        // Flushing before the rename keeps a system crash from leaving the target name on
        // incomplete data.
        const int syncResult = ::fsync(fd_);
        // close() may overwrite errno, so the fsync error is saved first.
        const int syncErrno = errno;
        const int closeResult = ::close(fd_);
        // Cleared before any throw, so that the destructor does not close the descriptor again.
        fd_ = -1;
        if (syncResult != 0 || closeResult != 0)
            throw FileError("cannot write " + target_ + ": " +
                            errnoText(syncResult != 0 ? syncErrno : errno));
    }
    const int r = replace ? std::rename(path_.c_str(), target_.c_str())
                          : renameNoReplace(path_.c_str(), target_.c_str());
    if (r != 0) {
        if (errno == EEXIST) throw FileError(target_ + " already exists");
        throw FileError("cannot write " + target_ + ": " + errnoText(errno));
    }
    // From here the destructor leaves the path alone; any earlier throw makes it delete the
    // temporary file.
    committed_ = true;
}

namespace {

// ".<target>.XXXXXX" with a target ending in `suffix`.
bool isTemporaryName(std::string_view name, std::string_view suffix) {
    constexpr std::size_t kTail = 7;  // ".XXXXXX"
    // The last test rejects a name with nothing between the leading dot and the tail, which an
    // empty suffix would otherwise let through. With ".lib", ".a.lib.Ab12Cd" has 13 characters,
    // above the minimum of 12, and its target is "a.lib".
    if (name.size() < 1 + suffix.size() + kTail || name.front() != '.' || name.size() == 1 + kTail)
        return false;
    const std::string_view tail = name.substr(name.size() - kTail);
    if (tail.front() != '.' || !isRandomNamePart(tail.substr(1))) return false;
    const std::string_view target = name.substr(1, name.size() - 1 - kTail);
    return target.size() >= suffix.size() && target.substr(target.size() - suffix.size()) == suffix;
}

}  // namespace

bool isRandomNamePart(std::string_view part) {
    // The cast matters because isalnum is undefined for negative char values, which bytes outside
    // ASCII can have.
    return part.size() == 6 && std::all_of(part.begin(), part.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

int removeStaleTemporaryFiles(const std::string& folder, std::string_view targetSuffix) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (!isTemporaryName(e->d_name, targetSuffix)) continue;
        const std::string path = folder + "/" + e->d_name;
        // O_NOFOLLOW makes a symbolic link fail to open, so it is skipped, and O_NONBLOCK avoids
        // waiting on a named pipe.
        Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
        struct stat st {};
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A living writer holds the lock; a killed one left it free.
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // The lock taken above is held until f closes at the end of this round, after the removal.
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

// If writing or committing throws, tmp's destructor removes the partial file and an existing
// target keeps its old content.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
    TempFileBeside tmp(path);
    tmp.write(bytes);
    tmp.commit(replace);
}

}  // namespace vorlind
