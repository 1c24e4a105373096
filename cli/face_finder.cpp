// The guest commands' face finder: one detector, made the first time a guest picture is taken.
#include "cli/face_finder.h"

#include "libraries/face_crop.h"

namespace vorlind::cli {

std::vector<Rect> findFaces(const Picture& picture) {
    static FaceDetector detector;
    return detector.detect(picture);
}

}  // namespace vorlind::cli
