// The program's face finder: the face module, loaded the first time a guest picture is taken.
#include <stdexcept>

#include "cli/face_finder.h"
#include "cli/module_entry.h"

namespace vorlind::cli {

std::vector<Rect> findFaces(const Picture& picture) {
    std::string why;
    const auto entry =
        reinterpret_cast<FaceEntry>(moduleEntry(VORLIND_CLI_FACES_MODULE_PATH, kFaceEntryName, why));
    if (!entry) throw std::runtime_error("the face detector cannot be loaded: " + why);
    constexpr int kMaxFaces = 16;
    int boxes[4 * kMaxFaces];
    std::string error;
    const int n =
        entry(picture.data(), picture.width(), picture.height(), picture.stride(), boxes, kMaxFaces, error);
    if (n < 0) throw std::runtime_error(error);
    std::vector<Rect> faces;
    for (int i = 0; i < n; ++i)
        faces.push_back({boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]});
    return faces;
}

}  // namespace vorlind::cli
