// AviFile: a recording's AVI file under its unfinished name until it is finished or salvaged.
#include "pipeline/avi_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "libraries/file_io.h"
#include "mosaic/error.h"
#include "pipeline/avi_encoding.h"
#include "pipeline/avi_salvage.h"
#include "pipeline/fd_io.h"

namespace vorlind {

namespace {

// "<stem>.unfinished-XXXXXX.avi" beside `target`, created new (never through an existing name or a
// link) with the usual mode of a new file. Returns the descriptor, or -1 with errno set.
int createUnfinishedFile(const std::filesystem::path& target, std::string& path) {
    // The file sits in the target's own folder because rename cannot move it across file systems.
    // For "clips/cam.avi" the pattern is "clips/cam.unfinished-XXXXXX.avi".
    std::string pattern =
        (target.parent_path() / (target.stem().string() + ".unfinished-XXXXXX.avi")).string();
    // The 4 is the length of ".avi", the suffix kept after the six X's. The call writes the name
    // it chose into `pattern`. It creates the file with mode 0600, hence the fchmod after it: a
    // umask of 022 gives 0644.
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) return -1;
    ::fchmod(fd, 0666 & ~currentUmask());
    path = pattern;
    return fd;
}

class AviFile final : public FrameSink {
  public:
    // Members are initialized in the order of their declaration, so tempPath_ is filled before
    // encoding_ reads it. The duplicate descriptor stays open for salvage after the encoding has
    // closed its own.
    AviFile(std::string finalPath, std::string tempPath, int fd, const AVCodec* codec, int fps, int encoders)
        : finalPath_(std::move(finalPath)),
          tempPath_(std::move(tempPath)),
          salvageFd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
          jpeg_(codec->id == AV_CODEC_ID_MJPEG),
          encoding_(codec, fps, 0, std::make_unique<ff::FdIo>(fd, true), tempPath_, std::max(encoders, 1)) {}
    // Unless finish or salvage has set finished_, the recording counts as abandoned and its file
    // is removed.
    ~AviFile() override {
        if (!finished_) ::unlink(tempPath_.c_str());
        if (salvageFd_ >= 0) ::close(salvageFd_);
    }
    void start(int width, int height) override { encoding_.start(width, height); }
    void add(const Picture& frame, std::int64_t index) override { encoding_.add(frame, index); }
    // When this is false the encoding has no JPEG compressors, and compress throws
    // std::out_of_range.
    bool compressesFramesAlone() const override { return jpeg_; }
    std::span<const std::uint8_t> compress(const Picture& frame, int worker) override {
        return encoding_.compressJpeg(frame, worker);
    }
    // `bytes` point into the worker's compressor, so they must be put before that worker
    // compresses again.
    void put(std::span<const std::uint8_t> bytes, std::int64_t index) override {
        encoding_.putJpeg(bytes, index);
    }
    // The index is written and the file closed before the rename, so the final name never shows a
    // half-written recording. If either step throws, finished_ stays false and salvage can still
    // run.
    void finish() override {
        encoding_.finish();
        if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
            throw RecordingError("cannot write " + finalPath_ + ": " + std::strerror(errno));
        finished_ = true;
    }
    std::int64_t salvage(std::string& where) override {
        if (salvageFd_ < 0) return 0;
        const SalvagedAvi kept = salvageAvi(salvageFd_, encoding_.keyFrames());
        // -1: past its first gigabyte, the file is kept as the muxer left it.
        const std::int64_t frames = kept.frames >= 0 ? kept.frames : encoding_.packets();
        // With no frame to keep, `where` is untouched and the destructor deletes the file.
        if (frames <= 0) return 0;
        // Set before the rename: if that fails, the frames stay under the unfinished name, which
        // `where` then reports.
        finished_ = true;
        where = std::rename(tempPath_.c_str(), finalPath_.c_str()) == 0 ? finalPath_ : tempPath_;
        return frames;
    }

  private:
    std::string finalPath_, tempPath_;
    int salvageFd_;  // the file as the encoding writes it, for salvage after a failure
    bool jpeg_;      // Motion JPEG: each frame compressed on its own
    AviEncoding encoding_;
    bool finished_ = false;
};

}  // namespace

// Only the last extension goes: "a.b.mov" becomes "a.b.avi", and "take.2" becomes "take.avi".
std::string aviFileName(const std::string& path) {
    std::filesystem::path p(path);
    p.replace_extension(".avi");
    return p.string();
}

std::unique_ptr<FrameSink> createAviFile(const std::string& path, const CodecInfo& codec, int framesPerSecond,
                                         int encoders) {
    const auto fail = [&](const std::string& why) {
        throw RecordingError("unable to create AVI file " + path + ": " + why);
    };
    std::string refusal;
    const std::optional<CodecInfo> usable = usableCodec(codec.encoder, refusal);
    // A usable codec with another encoder than the one asked for is refused, not substituted.
    const bool known = usable && usable->encoder == codec.encoder;
    const AVCodec* c = known ? avcodec_find_encoder_by_name(codec.encoder.c_str()) : nullptr;
    if (!c) fail("the codec \"" + codec.name + "\" is not available");
    const std::filesystem::path target(path);
    if (target.filename().empty()) fail("no file name");
    std::error_code ec;
    // Checked now because a rename onto a folder would fail only once the recording is over. An
    // error of the check itself counts as no folder.
    if (std::filesystem::is_directory(target, ec)) fail("a folder of that name exists");
    std::string tempPath;
    const int fd = createUnfinishedFile(target, tempPath);
    if (fd < 0) fail(std::strerror(errno));
    // When the constructor throws, ~AviFile does not run, so the new file is removed here.
    try {
        return std::make_unique<AviFile>(path, tempPath, fd, c, std::clamp(framesPerSecond, 1, 1000),
                                         std::max(encoders, 1));
    } catch (const std::exception& e) {
        ::unlink(tempPath.c_str());
        fail(e.what());
    }
    return nullptr;  // not reached: fail throws
}

}  // namespace vorlind
