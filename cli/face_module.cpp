// The face module's entry. Errors are handed back as text: the module's own copies of the error
// classes are not the program's.
#include <algorithm>
#include <exception>
#include <memory>

#include "cli/face_finder.h"
#include "libraries/face_crop.h"

// C linkage keeps the name unmangled, so it can be looked up as kFaceEntryName.
extern "C" __attribute__((visibility("default"))) int vorlind_cli_faces(const std::uint8_t* pixels, int w,
                                                                        int h, std::size_t stride, int* boxes,
                                                                        int maxBoxes, std::string& error) {
    try {
        // Made by the first call and kept for later ones. If construction throws, the catch below
        // reports it and the next call tries again.
        static vorlind::FaceDetector detector;
        vorlind::Picture p(w, h);
        // Copied row by row because `stride` may exceed the 3 * w bytes of pixels.
        for (int y = 0; y < h; ++y)
            std::copy_n(pixels + y * stride, 3 * static_cast<std::size_t>(w), p.row(y));
        const std::vector<vorlind::Rect> faces = detector.detect(p);
        // Faces beyond maxBoxes are dropped: 20 found with room for 16 returns 16.
        const int n = std::min(static_cast<int>(faces.size()), maxBoxes);
        for (int i = 0; i < n; ++i) {
            boxes[4 * i] = faces[i].x;
            boxes[4 * i + 1] = faces[i].y;
            boxes[4 * i + 2] = faces[i].w;
            boxes[4 * i + 3] = faces[i].h;
        }
        return n;
    } catch (const std::exception& e) {
        error = e.what();
        return -1;
    }
}
