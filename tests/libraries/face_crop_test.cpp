// The face crop of guest pictures: the square around the largest face, the centred square without
// one, and the detector on real photographs (fetched by scripts/fetch-face-pictures.sh).
#include <gtest/gtest.h>

#include <filesystem>

#include "libraries/face_crop.h"
#include "libraries/picture_io.h"
#include "mosaic/error.h"
#include "mosaic/guest_tiles.h"
#include "mosaic/resample.h"

namespace vorlind {
namespace {

TEST(GuestSquare, AroundTheLargestFaceInsideThePicture) {
    struct Case {
        const char* what;
        int w, h;
        std::vector<Rect> faces;
        Rect square;
    };
    const Case cases[] = {
        {"no face: the centred square", 400, 300, {}, {50, 0, 300, 300}},
        {"no face, tall", 300, 401, {}, {0, 50, 300, 300}},
        // Twice the face, centred a tenth of the face above its middle.
        {"a face in the middle", 640, 480, {{280, 200, 80, 80}}, {240, 152, 160, 160}},
        {"the first (largest) face counts",
         640,
         480,
         {{280, 200, 80, 80}, {10, 10, 40, 40}},
         {240, 152, 160, 160}},
        {"near the left and top edge: moved inside", 640, 480, {{0, 0, 100, 100}}, {0, 0, 200, 200}},
        {"near the right and bottom edge", 640, 480, {{600, 440, 40, 40}}, {560, 400, 80, 80}},
        {"a face larger than half the picture: the short side",
         640,
         480,
         {{100, 50, 300, 300}},
         {10, 0, 480, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(guestSquare(c.w, c.h, c.faces), c.square);
    }
}

TEST(FaceDetector, MissingCascadeIsRefusedWithItsName) {
    try {
        FaceDetector d("/nonexistent/cascade.xml");
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/cascade.xml"), std::string::npos) << e.what();
    }
}

TEST(FaceDetector, FindsNoFaceInFlatOrNoisyPicturesAndFallsBackToTheCentre) {
    FaceDetector detector;
    Picture flat(800, 600, Bgr{90, 120, 200});
    Picture stripes(1280, 720);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, Bgr{static_cast<std::uint8_t>((x / 7) % 2 * 255), 60, 60});
    for (const Picture* p : {&flat, &stripes}) {
        bool found = true;
        const Picture tile = guestTileOf(*p, &detector, &found);
        EXPECT_FALSE(found);
        EXPECT_EQ(tile, resampleFastLinearArea(*p, guestSquare(p->width(), p->height(), {}), kGuestTileSize,
                                               kGuestTileSize));
    }
    EXPECT_TRUE(detector.detect(Picture()).empty());
}

// Real photographs from a Debian package; the test needs them fetched first.
std::string facePicture(const std::string& name) {
    const std::string path = std::string(VORLIND_SOURCE_DIR) + "/build/face-pictures/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

TEST(FaceDetector, CropsAroundTheFaceOfARealPhotograph) {
    const std::string footballer = facePicture("footballer.jpg"), notebook = facePicture("notebook.jpg");
    if (footballer.empty() || notebook.empty()) GTEST_SKIP() << "run scripts/fetch-face-pictures.sh first";
    FaceDetector detector;
    // The footballer's head lies at about (237, 85) of the 548 x 342 picture; the crowd's faces are
    // smaller. Enlarged, the picture is searched on its 640-wide copy: the same head.
    const Picture photo = readPictureFile(footballer);
    for (const int width : {548, 1096}) {
        SCOPED_TRACE(width);
        const Picture p = width == photo.width() ? photo : resampleBicubic(photo, width, width * 342 / 548);
        const double k = width / 548.0;
        const std::vector<Rect> faces = detector.detect(p, {24});
        ASSERT_FALSE(faces.empty());
        const Rect sq = guestSquare(p.width(), p.height(), faces);
        EXPECT_LE(sq.x, 230 * k);
        EXPECT_GE(sq.x + sq.w, 245 * k);
        EXPECT_LE(sq.y, 75 * k);
        EXPECT_GE(sq.y + sq.h, 100 * k);
        EXPECT_LE(sq.w, 160 * k);  // a head, not the whole picture
    }
    bool found = true;
    const Picture noFace = readPictureFile(notebook);
    guestTileOf(noFace, &detector, &found);
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace vorlind
