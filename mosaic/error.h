// The core's one way of reporting a failure: an exception derived from Error whose message says what
// went wrong with what, in the program's words, without a prefix. The window puts "Error: " before it,
// the command line "error: ". Expected outcomes (the end of a video, a lookup that finds nothing) are
// no errors and are returned as values; so is every per-frame result.
#pragma once

#include <stdexcept>

namespace vorlind {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The kinds callers tell apart.
// A file or folder that cannot be read or written (some callers fall back to a default on it).
struct FileError : Error {
    using Error::Error;
};
// A picture file that cannot be decoded or written.
struct PictureError : Error {
    using Error::Error;
};
// A library package that cannot be read or written, or a library name or builder input it refuses.
struct PackageError : Error {
    using Error::Error;
};
// A library of the catalogue that cannot be loaded.
struct LibraryError : Error {
    using Error::Error;
};
// A video file that cannot be played.
struct VideoError : Error {
    using Error::Error;
};
// A recording that cannot be started, written or finished, or a codec that cannot record.
struct RecordingError : Error {
    using Error::Error;
};
// A capture device that cannot be opened, started or set.
struct DeviceError : Error {
    using Error::Error;
};

}  // namespace vorlind
