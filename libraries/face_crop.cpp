/*
 * Finds faces with an OpenCV cascade and cuts a guest picture down to one square tile. A detector
 * loads its cascade once, at construction, and reuses its reduced and grey images from call to
 * call, so one detector cannot serve two threads at once. Detection runs on those images and maps
 * its boxes back to picture pixels; guestTileOf hands them, largest first, to guestSquare, which
 * looks only at the first.
 */
#include "libraries/face_crop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "libraries/builder.h"
#include "mosaic/error.h"
#include "mosaic/guest_tiles.h"
#include "mosaic/resample.h"

namespace vorlind {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string cascadeFolder() {
    for (const char* folder : {"/usr/share/opencv4", "/usr/share/opencv"})
        if (isFile(std::string(folder) + "/haarcascades/haarcascade_frontalface_alt2.xml")) return folder;
    return {};
}

namespace {

std::string cascade(const char* name) {
    const std::string folder = cascadeFolder();
    // With no cascade folder the path still points into /usr/share/opencv4, so that FaceDetector's
    // error can name a file.
    return (folder.empty() ? std::string("/usr/share/opencv4") : folder) + "/" + name;
}

}  // namespace

std::string defaultCascade() {
    return cascade("haarcascades/haarcascade_frontalface_alt2.xml");
}

std::string presenceCascade() {
    return cascade("lbpcascades/lbpcascade_frontalface.xml");
}

struct FaceDetector::Impl {
    cv::CascadeClassifier cascade;
    cv::Mat grey, small;
};

FaceDetector::FaceDetector(const std::string& cascadeFile) : impl_(std::make_unique<Impl>()) {
    bool loaded = false;
    try {
        // OpenCV may report a bad cascade by returning false or by throwing; both end in the one
        // FileError below.
        loaded = isFile(cascadeFile) && impl_->cascade.load(cascadeFile);
    } catch (const cv::Exception&) {
        loaded = false;
    }
    if (!loaded)
        throw FileError("cannot read the face detector's cascade " + cascadeFile +
                        " (the package opencv-data provides it)");
}

FaceDetector::~FaceDetector() = default;

std::vector<Rect> FaceDetector::detect(const Picture& picture, const FaceSearch& search) {
    if (picture.empty()) return {};
    // The picture's rows as they are: three bytes a pixel, blue first, as OpenCV's own order.
    const cv::Mat bgr(picture.height(), picture.width(), CV_8UC3, const_cast<std::uint8_t*>(picture.data()),
                      picture.stride());
    // A picture 1600 wide gets the scale 0.4, so a box found at x = 100 goes back to 250, and the
    // default minFace of 40 means 100 picture pixels.
    const double scale =
        picture.width() > kFaceDetectWidth ? double(kFaceDetectWidth) / picture.width() : 1.0;
    if (scale < 1.0) {
        cv::resize(bgr, impl_->small, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::cvtColor(impl_->small, impl_->grey, cv::COLOR_BGR2GRAY);
    } else {
        cv::cvtColor(bgr, impl_->grey, cv::COLOR_BGR2GRAY);
    }
    cv::equalizeHist(impl_->grey, impl_->grey);
    std::vector<cv::Rect> found;
    const int minFace = std::max(search.minFace, 20);
    impl_->cascade.detectMultiScale(impl_->grey, found, 1.15, 4, 0, cv::Size(minFace, minFace));
    std::vector<Rect> faces;
    for (const cv::Rect& r : found) {
        const auto back = [scale](int v) { return static_cast<int>(std::lround(v / scale)); };
        Rect f{back(r.x), back(r.y), back(r.width), back(r.height)};
        // Position and width are rounded apart and may overshoot the edge: in a picture 1000 wide,
        // x = 8 and width 632 become 13 and 988, clipped here to 987.
        f.w = std::min(f.w, picture.width() - f.x);
        f.h = std::min(f.h, picture.height() - f.y);
        if (f.w > 0 && f.h > 0) faces.push_back(f);
    }
    // Faces of equal area keep the classifier's order, so the same boxes give the same crop.
    std::stable_sort(faces.begin(), faces.end(),
                     [](const Rect& a, const Rect& b) { return a.w * a.h > b.w * b.h; });
    return faces;
}

Picture guestTileOf(const Picture& picture, FaceDetector* detector, bool* faceFound) {
    std::vector<Rect> faces;
    if (detector) faces = detector->detect(picture);
    if (faceFound) *faceFound = !faces.empty();
    // detect finds nothing in an empty picture, so faceFound is already false; the caller still
    // gets a tile of the usual size.
    if (picture.empty()) return Picture(kGuestTileSize, kGuestTileSize);
    return resampleFastLinearArea(picture, guestSquare(picture.width(), picture.height(), faces),
                                  kGuestTileSize, kGuestTileSize);
}

}  // namespace vorlind
