// The faces of a picture, for the guest commands: found by the face module, which the program loads
// from its own library folder only when a guest picture is taken, so that no other command loads the
// face detector's libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind::cli {

// The module's entry: the faces of a picture of w x h pixels (rows `stride` bytes apart, blue, green,
// red), largest first, as x, y, width, height into `boxes` (room for maxBoxes); their number, or -1 with
// the reason in `error`.
using FaceEntry = int (*)(const std::uint8_t* pixels, int w, int h, std::size_t stride, int* boxes,
                          int maxBoxes, std::string& error);
inline constexpr const char* kFaceEntryName = "vorlind_cli_faces";

// The faces of `picture`, largest first; std::runtime_error when the module or its detector cannot be
// loaded.
std::vector<Rect> findFaces(const Picture& picture);

}  // namespace vorlind::cli
