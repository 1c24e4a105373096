// Frame dispatch: the frame cut, the output types, the camera and file sequences, the idle logo and
// the text frame.
#include "pipeline/dispatch.h"

#include <gtest/gtest.h>

#include "mosaic/resample.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

using namespace std::chrono_literals;
using test::gradient;
using test::solidTileState;

// Feeds made-up frames to the dispatcher and checks the picture it puts out, together with the
// frame count, motion phase and idle timer it keeps. The fixture builds a tile state and a
// dispatcher working on that same state; its tests set params, pass camera or file frames with
// explicit times, and then read the output. Flat grey frames land on exact tiles, so a single
// pixel tells which tile was chosen. The idle tests add motion detection and a logo, and time
// advances only through the timestamps they pass.
struct CutCase {
    int w, h;
    float ratio;
    Rect expected;
};

TEST(ReformatFrame, KeepsTheCentredRectangleWithHalvesToEven) {
    // At 16:9 a 640-pixel width keeps 640 * 9 / 16 = 360 rows, so (480 - 360) / 2 = 60 rows go at
    // the top. At 4:3 a 720-pixel height keeps 960 columns, so (1280 - 960) / 2 = 160 go at the
    // left.
    const CutCase cases[] = {
        {640, 480, 16.0f / 9.0f, {0, 60, 640, 360}},
        {640, 480, 4.0f / 3.0f, {0, 0, 640, 480}},
        {640, 480, 1.6f, {0, 40, 640, 400}},
        {1280, 720, 4.0f / 3.0f, {160, 0, 960, 720}},
        // Bounds at exactly .5: 2.5 -> 2, 4.5 -> 4; 3.5 -> 4, 5.5 -> 6.
        {7, 1, 2.0f, {2, 0, 2, 1}},
        {9, 1, 2.0f, {4, 0, 2, 1}},
        {1, 7, 0.5f, {0, 2, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reformatRect(c.w, c.h, c.ratio), c.expected) << c.w << "x" << c.h << " at " << c.ratio;
    }
}

TEST(ReformatFrame, CutsThePixelsOfTheKeptRows) {
    Picture p = gradient(640, 480);
    // reformatFrame cuts in place, so the uncut pixels are kept here for comparison.
    const Picture original = p;
    reformatFrame(p, false, 16.0f / 9.0f);
    ASSERT_EQ(p.width(), 640);
    ASSERT_EQ(p.height(), 360);
    EXPECT_EQ(p.pixel(5, 0), original.pixel(5, 60));
    // The last kept row is 60 + 359 = 419, which shows that the rows are cut and not scaled.
    EXPECT_EQ(p.pixel(639, 359), original.pixel(639, 419));

    // With true as the second argument the frame keeps its own shape and the ratio is ignored.
    Picture untouched = original;
    reformatFrame(untouched, true, 16.0f / 9.0f);
    EXPECT_EQ(untouched, original);
}

// The casts keep only the low 8 bits, so levels must lie within 0 to 255.
constexpr Bgr grey(int v) {
    return Bgr{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
}

// A library of 64 solid grey 24-pixel tiles, levels 0, 4, ..., 252, so that every level that is a
// multiple of 4 has its exact tile. 36 tiles across at 4:3 give 864 x 648 and a 36 x 27 grid.
std::vector<Bgr> greyRamp() {
    std::vector<Bgr> colours;
    for (int v = 0; v < 256; v += 4) colours.push_back(grey(v));
    return colours;
}
const std::vector<Bgr> kTileColours = greyRamp();

class DispatchTest : public ::testing::Test {
  protected:
    DispatchTest() : state(solidTileState(kTileColours, 24, 8, 36, 4.0f / 3.0f)), dispatch(state, t0) {
        params.mosaic.distance = 0;
        params.mosaic.smooth = false;
    }

    FrameDispatch::Clock::time_point at(std::chrono::milliseconds ms) const { return t0 + ms; }

    // Members are built in the order of declaration, and dispatch takes both state and t0, so
    // these two must stay above it. A fixed start time keeps the results independent of how fast
    // the machine runs.
    FrameDispatch::Clock::time_point t0{std::chrono::hours(1)};
    MosaicState state;
    FrameDispatch dispatch;
    DispatchParams params;
};

// The pixel positions used in the tests below rest on these numbers: 864 / 36 = 24 and 648 / 27 =
// 24, so cells are 24 pixels square.
TEST_F(DispatchTest, GeometryOfTheFixture) {
    ASSERT_EQ(state.geometry.mosaicWidth, 864);
    ASSERT_EQ(state.geometry.mosaicHeight, 648);
    ASSERT_EQ(state.geometry.tilesX, 36);
    ASSERT_EQ(state.geometry.tilesY, 27);
}

TEST_F(DispatchTest, EveryCameraFrameIsCutFromItsFullSample) {
    params.sourceRatio = false;
    params.videoRatio = 16.0f / 9.0f;
    params.outputType = OutputType::None;
    // The second pass shows that the first cut leaves nothing behind: that frame too is 360 rows
    // high and starts at source row 60.
    for (int i = 0; i < 2; ++i) {
        dispatch.cameraFrame(gradient(640, 480), params, nullptr, at(i * 40ms));
        EXPECT_EQ(dispatch.cameraPicture().width(), 640);
        EXPECT_EQ(dispatch.cameraPicture().height(), 360);
        EXPECT_EQ(dispatch.cameraPicture().pixel(0, 0), gradient(640, 480).pixel(0, 60));
    }
    // Frames are counted even though OutputType::None makes no picture.
    EXPECT_EQ(dispatch.frameRate().frameCount(), 2);
}

TEST_F(DispatchTest, NoneNeverChangesTheOutput) {
    params.outputType = OutputType::None;
    // A picture with content goes in first, so that a cleared or redrawn output would be noticed.
    dispatch.output() = gradient(864, 648);
    const Picture before = dispatch.output();
    for (int i = 0; i < 3; ++i) {
        const auto r = dispatch.cameraFrame(Picture(320, 240, Bgr{9, 9, 9}), params, nullptr, at(i * 40ms));
        // handled says that the frame came from the active source, not that an output was made;
        // outputMade() tells the latter.
        EXPECT_TRUE(r.handled);
        EXPECT_FALSE(dispatch.outputMade());
    }
    EXPECT_EQ(dispatch.output(), before);
}

TEST_F(DispatchTest, PixelatedShowsOneBlockPerCell) {
    params.outputType = OutputType::Pixelated;
    // The frame is a quarter of the output each way, so one 24-pixel cell covers 6 x 6 frame
    // pixels.
    dispatch.cameraFrame(gradient(216, 162), params, nullptr, at(0ms));
    const Picture& out = dispatch.output();
    ASSERT_EQ(out.width(), 864);
    ASSERT_EQ(out.height(), 648);
    // Integer division finds the corner of a cell: x = 50 gives 50 / 24 * 24 = 48. The steps 7 and
    // 5 share no factor with 24, so the samples reach every offset within a cell.
    for (int y = 0; y < 648; y += 7)
        for (int x = 0; x < 864; x += 5)
            ASSERT_EQ(out.pixel(x, y), out.pixel(x / 24 * 24, y / 24 * 24)) << x << "," << y;
    // Neighbouring blocks show different cells of the frame.
    EXPECT_NE(out.pixel(0, 0), out.pixel(24, 0));
    EXPECT_NE(out.pixel(0, 0), out.pixel(0, 24));
    // Output (24, 24) is the corner of cell (1, 1), which shows the frame at 24 / 4 = 6 both ways.
    EXPECT_EQ(out.pixel(24, 24), gradient(216, 162).pixel(6, 6));
}

TEST_F(DispatchTest, MirrorTypesMirrorTheActiveSourcesFrame) {
    // The frame has the size of the output, so the result can be compared pixel for pixel without
    // any scaling.
    const Picture frame = gradient(864, 648);
    struct Case {
        OutputType type;
        void (*mirror)(Picture&);
    } cases[] = {{OutputType::FlipH, mirrorHorizontal}, {OutputType::FlipV, mirrorVertical}};
    for (const auto& c : cases) {
        params.outputType = c.type;
        // fileFrame only handles a frame while the file is the active source.
        params.fileSource = true;
        const auto r = dispatch.fileFrame(frame, params, at(0ms));
        EXPECT_TRUE(r.handled);
        Picture expected = frame;
        c.mirror(expected);
        EXPECT_EQ(dispatch.output(), expected);
    }
}

TEST_F(DispatchTest, ACameraFrameWhileTheFileIsActiveChangesNothing) {
    params.outputType = OutputType::FlipH;
    params.fileSource = true;
    dispatch.fileFrame(gradient(864, 648), params, at(0ms));
    const Picture output = dispatch.output();
    const int counted = dispatch.frameRate().frameCount();

    const auto r = dispatch.cameraFrame(Picture(640, 480, Bgr{1, 2, 3}), params, nullptr, at(40ms));
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(dispatch.output(), output);
    // Still empty, because no camera frame has been accepted in this test. The unchanged count
    // below keeps the measured rate that of the active source.
    EXPECT_TRUE(dispatch.cameraPicture().empty());
    EXPECT_EQ(dispatch.frameRate().frameCount(), counted);
}

TEST_F(DispatchTest, SourceRatioIsTheFramesOwnWhenAMosaicOfItFits) {
    struct Case {
        int width, height;
        std::optional<float> ratio;
    } cases[] = {
        {320, 240, 4.0f / 3.0f},  {1280, 720, 16.0f / 9.0f},
        {200, 600, 1.0f / 3.0f},   // 36 tiles across, 108 rows: tall but drawable
        {2000, 10, std::nullopt},  // no tile row
        {10, 2000, std::nullopt},  // rows beyond any screen
        {0, 240, std::nullopt},
    };
    // With square tiles the rows are 36 * height / width: 320 x 240 gives 27, 200 x 600 gives 108,
    // 2000 x 10 gives 0.36 / 2 = 0.18 and so no row, and 10 x 2000 gives 7200.
    for (const Case& c : cases)
        EXPECT_EQ(fittingSourceRatio(state, 36, c.width, c.height), c.ratio) << c.width << "x" << c.height;
}

TEST_F(DispatchTest, FileFramesAreCutButNotComparedAndTheCameraIsIgnoredTheOtherWay) {
    params.outputType = OutputType::None;
    params.sourceRatio = false;
    params.videoRatio = 16.0f / 9.0f;
    params.dynamicMotion = true;
    EXPECT_FALSE(dispatch.fileFrame(gradient(640, 480), params, at(0ms)).handled);  // camera is active

    // Cut to the chosen ratio as a camera frame is, so that a file of another shape is not stretched.
    params.fileSource = true;
    dispatch.fileFrame(gradient(640, 480), params, at(0ms));
    EXPECT_EQ(dispatch.filePicture().width(), 640);
    EXPECT_EQ(dispatch.filePicture().height(), 360);
    EXPECT_EQ(dispatch.filePicture().pixel(0, 0), gradient(640, 480).pixel(0, 60));
    EXPECT_EQ(dispatch.motion().phase(), -1);
    // Only the accepted file frame counts; the one refused at the start does not.
    EXPECT_EQ(dispatch.frameRate().frameCount(), 1);
}

TEST_F(DispatchTest, MosaicFollowsTheFrameAndItsFlips) {
    // Left half dark, right half light: the mosaic shows the dark tile left and the light one right.
    Picture frame(64, 48, grey(220));
    // The edge at 32 of 64 pixels falls after cell 18 of 36, so no cell mixes the two greys. Both
    // levels are multiples of 4 and have an exact tile.
    fillRect(frame, {0, 0, 32, 48}, grey(40));
    dispatch.cameraFrame(frame, params, nullptr, at(0ms));
    ASSERT_EQ(dispatch.output().width(), 864);
    EXPECT_EQ(dispatch.output().pixel(10, 10), grey(40));
    EXPECT_EQ(dispatch.output().pixel(850, 600), grey(220));

    params.flipH = true;
    dispatch.cameraFrame(frame, params, nullptr, at(40ms));
    EXPECT_EQ(dispatch.output().pixel(10, 10), grey(220));
    EXPECT_EQ(dispatch.output().pixel(850, 600), grey(40));

    // Top half dark, bottom half light, flipped top to bottom.
    params.flipH = false;
    params.flipV = true;
    Picture tall(64, 48, grey(220));
    // Half of 27 rows is 13.5, so the middle row of cells straddles the edge; the checks look at
    // the first and the last row instead.
    fillRect(tall, {0, 0, 64, 24}, grey(40));
    dispatch.cameraFrame(tall, params, nullptr, at(80ms));
    EXPECT_EQ(dispatch.output().pixel(10, 10), grey(220));
    EXPECT_EQ(dispatch.output().pixel(10, 640), grey(40));
}

TEST_F(DispatchTest, AMosaicWithoutTheCameraPictureKeptIsTheSame) {
    // A second engine on the same tiles, which lets its camera picture go once the output is cut.
    MosaicState otherState = solidTileState(kTileColours, 24, 8, 36, 4.0f / 3.0f);
    // Each dispatcher has a state of its own, so neither can draw on what the other left behind.
    FrameDispatch other(otherState, t0);
    other.setKeepCameraPicture(false);
    Picture frame(64, 48, grey(220));
    fillRect(frame, {0, 0, 32, 48}, grey(40));
    // The flipped pass starts after the second engine has let its picture go, so it must manage
    // with the new frame alone.
    for (const bool flip : {false, true}) {
        params.flipH = flip;
        dispatch.cameraFrame(frame, params, nullptr, at(0ms));
        other.cameraFrame(frame, params, nullptr, at(0ms));
        EXPECT_EQ(other.output(), dispatch.output()) << "flipped " << flip;
        EXPECT_FALSE(dispatch.cameraPicture().empty());
        EXPECT_TRUE(other.cameraPicture().empty());
    }
}

TEST_F(DispatchTest, TextFrameIsTheOutputAt120PixelsWide) {
    // 16:9 output 864 x 486: the text frame is 120 x Round(67.5) = 120 x 68.
    state = solidTileState(kTileColours, 24, 8, 36, 16.0f / 9.0f);
    params.mosaic.text = true;
    Picture seenTextFrame;
    // Set after the state is replaced, since the assignment would overwrite the callback. It
    // copies the text frame while dispatch is still at work on the output, and fills the output
    // with a marker colour that the last check finds again.
    state.textMosaic = [&](Picture& out) {
        seenTextFrame = dispatch.textFrame();
        out.fill(Bgr{7, 7, 7});
    };
    dispatch.cameraFrame(Picture(320, 180, Bgr{10, 20, 30}), params, nullptr, at(0ms));
    ASSERT_EQ(seenTextFrame.width(), 120);
    ASSERT_EQ(seenTextFrame.height(), 68);
    EXPECT_EQ(seenTextFrame.pixel(60, 30), (Bgr{10, 20, 30}));
    EXPECT_EQ(dispatch.output().pixel(0, 0), (Bgr{7, 7, 7}));
}

// Number of cells of the output whose centre pixel is black: no grey tile of the ramp above 0 is.
int blackCells(const Picture& out, const MosaicGeometry& g) {
    // Sampling the middle keeps clear of the cell borders: a cell 24 wide is read at offset 12.
    const int cw = g.mosaicWidth / g.tilesX, ch = g.mosaicHeight / g.tilesY;
    int n = 0;
    for (int y = 0; y < g.tilesY; ++y)
        for (int x = 0; x < g.tilesX; ++x) n += out.pixel(x * cw + cw / 2, y * ch + ch / 2) == grey(0);
    return n;
}

TEST_F(DispatchTest, StaticMotionOnAStillSceneDrawsEveryCellAfterAGeometryChange) {
    // A still scene of greys 80..140: many cells lie within the gate's threshold of any one of them.
    Picture scene(160, 120);
    // The level rises by at most one from column to column, starting at 80, so no part of the
    // scene calls for the black tile and a black cell means one that was not drawn.
    for (int x = 0; x < 160; ++x) fillRect(scene, {x, 0, 1, 120}, grey(80 + x * 60 / 160));
    params.mosaic.staticMotion = true;
    struct Step {
        int tilesAcross;  // 0: no geometry change before the frame
        bool camera;
    };
    // Each grid gets a frame right after it is set up and at least one more without a change. The
    // switch to 48 tiles also moves from camera to file, so both sources meet a new grid.
    const Step steps[] = {{0, true}, {0, true}, {24, true}, {0, true}, {48, false}, {0, false}, {0, false}};
    auto t = 0ms;
    for (const Step& step : steps) {
        // The same still scene follows the change, so cells judged unchanged by what the old grid
        // showed would be left undrawn.
        if (step.tilesAcross > 0) setMosaicValues(state, step.tilesAcross, dispatch.output());
        params.fileSource = !step.camera;
        if (step.camera)
            dispatch.cameraFrame(scene, params, nullptr, at(t += 100ms));
        else
            dispatch.fileFrame(scene, params, at(t += 100ms));
        EXPECT_EQ(blackCells(dispatch.output(), state.geometry), 0)
            << state.geometry.tilesX << " tiles across, frame at " << t.count() << " ms";
    }
}

// A still camera scene in dynamic motion: frames every 100 ms from t0.
class IdleTest : public DispatchTest {
  protected:
    // The logo's grey 120 has an exact tile and differs from the scene's 40 and the moving frame's
    // 220, so one output pixel tells which of them is shown.
    IdleTest() {
        params.dynamicMotion = true;
        params.idleTimeout = 3;
        dispatch.setLogo(Picture(40, 30, grey(120)));
    }
    FrameResult still(std::chrono::milliseconds t) {
        // The scene is read at each call, so a test may alter it between frames.
        return dispatch.cameraFrame(scene, params, nullptr, at(t));
    }
    Picture scene{64, 48, grey(40)};
};

TEST_F(IdleTest, MosaicFollowsUntilTheTimeOutThenShowsTheLogo) {
    params.logoWhenIdle = true;
    for (auto t = 0ms; t < 4000ms; t += 100ms) {
        still(t);
        EXPECT_TRUE(dispatch.outputMade()) << t.count();
        EXPECT_EQ(dispatch.output().pixel(100, 100), grey(40)) << t.count();
        // Whole seconds are counted, so the frame at 3900 ms still reads 3. The time-out of 3 must
        // be exceeded, not just reached: the logo comes at 4000 ms with a count of 4.
        EXPECT_LE(dispatch.idleTimer().idleSeconds(), 3u);
    }
    still(4000ms);
    EXPECT_EQ(dispatch.idleTimer().idleSeconds(), 4u);
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(120));
    EXPECT_EQ(dispatch.output().width(), 864);

    still(10min);
    EXPECT_TRUE(dispatch.outputMade()) << "the logo is made into a mosaic at every frame";
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(120));

    // Movement: live at once, the count starts again.
    dispatch.cameraFrame(Picture(64, 48, grey(220)), params, nullptr, at(10min + 100ms));
    EXPECT_EQ(dispatch.idleTimer().idleSeconds(), 0u);
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(220));
}

TEST_F(IdleTest, ACameraStartAfterAPauseCountsTheIdleSecondsAfresh) {
    params.logoWhenIdle = true;
    for (auto t = 0ms; t <= 2000ms; t += 500ms) still(t);
    // Two seconds is below the time-out, so the pause begins while the scene is still live.
    ASSERT_EQ(dispatch.idleTimer().idleSeconds(), 2u);
    // The camera pauses for 30 s with the timer running, then starts again (which clears the count).
    dispatch.idleTimer().clearSeconds();
    // The first frame after the clear sets the new start. From 32000 ms on, 32999 is 999 ms and
    // reads 0, 33000 reads 1, and 36000 reads 4, which is past the time-out.
    still(32000ms);
    EXPECT_EQ(dispatch.idleTimer().idleSeconds(), 0u);
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(40)) << "the pause counted as idle time";
    still(32999ms);
    EXPECT_EQ(dispatch.idleTimer().idleSeconds(), 0u);
    still(33000ms);
    EXPECT_EQ(dispatch.idleTimer().idleSeconds(), 1u);
    still(36000ms);
    EXPECT_EQ(dispatch.idleTimer().idleSeconds(), 4u);
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(120));
}

TEST_F(IdleTest, WithoutTheLogoAnIdleSceneFreezesTheOutput) {
    for (auto t = 0ms; t <= 4000ms; t += 500ms) still(t);
    // Past the time-out no new output is made, yet output() goes on holding the last picture.
    EXPECT_FALSE(dispatch.outputMade());
    const Picture frozen = dispatch.output();
    // A change too small to count as movement at sensitivity 0 (threshold 0.9) keeps the freeze.
    params.motionSensitivity = 0;
    // This changes 4 of the 64 x 48 = 3072 pixels.
    fillRect(scene, {0, 0, 2, 2}, grey(200));
    still(5000ms);
    EXPECT_EQ(dispatch.output(), frozen);
}

TEST_F(IdleTest, NoMotionDetectionIsNeverIdle) {
    params.dynamicMotion = false;
    params.logoWhenIdle = true;
    // The later times lie far past the 3-second time-out, so a running idle timer would have
    // brought up the logo.
    for (auto t : {0ms, 5000ms, 600000ms}) {
        still(t);
        EXPECT_EQ(dispatch.output().pixel(100, 100), grey(40)) << t.count();
        EXPECT_EQ(dispatch.frameSimilarity(), 0.0);
        EXPECT_FALSE(dispatch.idleTimer().timerEnabled());
    }
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(40));
}

TEST_F(IdleTest, StaticMotionAlsoCompares) {
    params.dynamicMotion = false;
    params.mosaic.staticMotion = true;
    still(0ms);
    // The very first frame, with none before it, already reads as fully alike.
    EXPECT_EQ(dispatch.frameSimilarity(), 1.0);
    EXPECT_TRUE(dispatch.idleTimer().timerEnabled());
}

TEST_F(IdleTest, FileFramesStayLiveWhileTheCameraSceneIsIdle) {
    // By 5000 ms the camera scene is past its time-out, so a file frame that took over the idle
    // state would show the logo's 120 and not its own 220.
    for (auto t = 0ms; t <= 5000ms; t += 500ms) still(t);
    params.fileSource = true;
    params.logoWhenIdle = true;
    dispatch.fileFrame(Picture(64, 48, grey(220)), params, at(5100ms));
    EXPECT_EQ(dispatch.output().pixel(100, 100), grey(220));
}

}  // namespace
}  // namespace vorlind

namespace vorlind {
namespace {

TEST(DispatchWithoutLibrary, EmptyFramesAndNoGeometryDoNoHarm) {
    // Before a library is loaded the geometry is all zero; frames may also arrive empty.
    MosaicState state;
    createWorkBitmaps(state);
    FrameDispatch dispatch(state);
    // Runs through the output types by number; a new type needs the upper bound raised to be
    // covered here.
    for (int type = 0; type <= 4; ++type) {
        DispatchParams p;
        p.outputType = static_cast<OutputType>(type);
        // These settings bring in the ratio cut, the comparison and the text frame, so that empty
        // pictures and zero sizes meet those steps too.
        p.sourceRatio = false;
        p.dynamicMotion = true;
        p.mosaic.text = true;
        for (const Picture& frame : {Picture(), test::gradient(40, 30)}) {
            // An empty frame still counts as handled, because the camera is the active source by
            // default.
            EXPECT_TRUE(dispatch.cameraFrame(frame, p).handled) << type;
            EXPECT_TRUE(dispatch.output().empty()) << type;
        }
    }
}

}  // namespace
}  // namespace vorlind
