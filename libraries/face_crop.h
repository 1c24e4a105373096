// The face crop of a guest picture: a square around the largest face a cascade detector finds on a
// copy of the picture at most kFaceDetectWidth pixels wide, or the centred square when it finds none.
// The detector is OpenCV's cascade classifier with the cascades of the system's OpenCV data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libraries/guest_library.h"
#include "mosaic/picture.h"

namespace vorlind {

// Pictures are searched for faces on a copy this wide (narrower pictures as they are).
inline constexpr int kFaceDetectWidth = 640;

// The folder of the system's cascades (with haarcascades/ and lbpcascades/), empty when there is none.
std::string cascadeFolder();
// The cascade of the face crop, chosen by measurement (bench_face_detect): of the frontal-face cascades
// the one that finds the one face of a photograph with the fewest false faces.
std::string defaultCascade();
// The cascade that watches the live picture for a face in front of the camera: the fastest, on large
// faces only (kPresenceMinFace), within a few milliseconds a frame.
std::string presenceCascade();
inline constexpr int kPresenceMinFace = 80;

struct FaceSearch {
    int minFace = 40;  // the smallest face looked for, in pixels of the reduced copy
};

class FaceDetector {
  public:
    // Loads the cascade; FileError when it cannot be read.
    explicit FaceDetector(const std::string& cascadeFile = defaultCascade());
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // The faces of `picture`, in its own pixels, largest first. Not to be called from two threads at
    // once.
    std::vector<Rect> detect(const Picture& picture, const FaceSearch& search = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The guest tile of a picture: the square around its largest face (or the centred square), reduced as
// the builder reduces a picture to a tile, kGuestTileSize pixels. `detector` null: the centred square.
Picture guestTileOf(const Picture& picture, FaceDetector* detector, bool* faceFound = nullptr);

}  // namespace vorlind
