// The virtual camera output driven through the fake driver's loopback nodes: finding the device,
// the format it is set to, the pixels of the frames written (converted back by the camera's own
// converter), the last picture repeated, and a slow or vanishing reader.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "fake_v4l2.h"
#include "pipeline/camera/frame_convert.h"
#include "pipeline/camera/v4l2_output.h"

namespace vorlind::camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::FakeMode;
using fake::FakeOutput;
using fake::FakeV4l2;

constexpr std::uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
// The fake names its nodes "video" plus the number, so this one is video3, the name the unplug
// test looks for in the failure message.
constexpr int kNode = 3;

// Waits until `done` holds; the limit only keeps a broken build from hanging.
bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    // The condition is tried before the clock, so one that already holds returns at once. The
    // condition is called again every millisecond, so it must be cheap and free of side effects.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Gives each test a private device folder and a fake driver over it. Cameras are locals of the
// test bodies, so they are gone before the destructor takes down the driver they were given.
class VirtualCameraOutput : public ::testing::Test {
  protected:
    // The process number and the test name keep tests that run side by side out of each other's
    // folders. The name can be read here because gtest builds the fixture while its test is
    // already current.
    VirtualCameraOutput()
        : dir_(fs::temp_directory_path() /
               ("vorlind-vcam-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // A killed run can leave a folder behind, and process numbers come round again, so the
        // folder is emptied before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fake_ = std::make_unique<FakeV4l2>(dir_);
    }
    ~VirtualCameraOutput() override {
        // Without this reset the driver would outlive its folder, because members are destroyed
        // only after the destructor's body has run.
        fake_.reset();
        fs::remove_all(dir_);
    }

    // Plugs the described device in at kNode and opens a camera on it, the way in for nearly every
    // test here. A device the camera refuses makes this throw DeviceError. Tests that call it in a
    // loop plug the same number again with another device.
    std::unique_ptr<VirtualCamera> start(int width, int height, double fps = 30, FakeOutput output = {}) {
        const fs::path node = fake_->plugOutput(kNode, std::move(output));
        return std::make_unique<VirtualCamera>(node, width, height, fps, *fake_);
    }

    // The last frame the reader got, as a picture.
    Picture lastPicture() {
        // A copy of the driver's figures, so the frame stays put while it is converted even if the
        // camera writes the next one meanwhile.
        const fake::OutputStats out = fake_->output(kNode);
        FrameConverter converter;
        const RawFrame raw{kYuyv, out.format.width, out.format.height, out.bytesPerLine, out.lastFrame};
        std::optional<Picture> picture = converter.convert(raw);
        EXPECT_TRUE(picture.has_value()) << converter.lastError();
        // A function that returns a value cannot use ASSERT, so a failed conversion is recorded
        // above and an empty picture is returned. Callers that check the size then stop there.
        return picture ? std::move(*picture) : Picture();
    }

    fs::path dir_;
    std::unique_ptr<FakeV4l2> fake_;
};

// The largest gap of the three channels, not their sum: {60, 120, 200} against {62, 119, 197}
// gives 3, which kRounding still allows.
int difference(Bgr a, Bgr b) {
    return std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r)});
}

// Studio-range 8-bit YUV there and back: a few levels either way.
constexpr int kRounding = 3;

// Each case becomes a node numbered 10 plus its place in the table, so "loopback" is video10 and
// "output by buffers only" is video13. The checks at the end rely on this, and the expected list
// must be changed along with the table.
TEST_F(VirtualCameraOutput, FindsOutputNodesByWhatTheyDoNotByName) {
    struct Case {
        const char* what;
        std::uint32_t caps;
        bool listed;
    };
    const Case cases[] = {
        {"loopback", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING, true},
        {"loopback without exclusive caps",
         V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, true},
        {"hardware codec", V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE, false},
        {"output by buffers only", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, false},
        {"loopback with a reader (exclusive caps)", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, false},
    };
    int number = 10;
    for (const Case& c : cases) {
        FakeOutput out;
        out.card = "Dummy video device";  // no name of ours
        out.caps = c.caps;
        fake_->plugOutput(number++, out);
    }
    // A plain webcam with a lower number than the others: if it were listed, it would come first
    // and the exact comparison below would fail.
    fake_->plug(2, fake::webcamVga());
    const std::vector<V4l2Node> nodes = listOutputNodes(dir_, *fake_);
    std::vector<std::string> listed;
    for (const V4l2Node& n : nodes) listed.push_back(n.path.filename().string());
    EXPECT_EQ(listed, (std::vector<std::string>{"video10", "video11"}));
    // The comparison above already decides the test; this loop adds which kind of device was
    // wrongly listed or missed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const bool found =
            std::find(listed.begin(), listed.end(), "video" + std::to_string(10 + i)) != listed.end();
        EXPECT_EQ(found, cases[i].listed) << cases[i].what;
    }
    // The checks below call front(), which is undefined on an empty list, so the test has to stop
    // here in that case.
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.front().name, "Dummy video device");
    EXPECT_EQ(nodes.front().bus, "platform:v4l2loopback-000");
}

// The size asked for is only a wish: the camera reports what the device settled on, and the
// driver's record must agree. Odd sides go down to the next even number (1441 to 1440), except
// that 1 becomes 2 and not 0, since a YUYV pair needs two pixels.
TEST_F(VirtualCameraOutput, SetsYuyvAtAnEvenSizeAndTheFrameRate) {
    struct Case {
        const char* what;
        int width, height;
        FakeOutput device;
        int deviceWidth, deviceHeight;
    };
    FakeOutput small;
    small.maxWidth = 1280;
    small.maxHeight = 720;
    FakeOutput held;
    // A held device keeps its own format and size whatever is asked, here 640 x 360 in answer to
    // 1440 x 1080.
    held.fixed = {kYuyv, 640, 360};
    FakeOutput yuyvLater;
    yuyvLater.formats = {V4L2_PIX_FMT_YUV420, kYuyv};
    const Case cases[] = {
        {"the output size", 1440, 1080, {}, 1440, 1080},
        {"odd sides made even", 1441, 1081, {}, 1440, 1080},
        {"a tiny output", 1, 1, {}, 2, 2},
        {"a device with a largest size", 1920, 1080, small, 1280, 720},
        {"a device whose format is held", 1440, 1080, held, 640, 360},
        {"YUYV not the device's default", 800, 600, yuyvLater, 800, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<VirtualCamera> camera = start(c.width, c.height, 25, c.device);
        EXPECT_EQ(camera->width(), c.deviceWidth);
        EXPECT_EQ(camera->height(), c.deviceHeight);
        EXPECT_EQ(camera->frameInterval(), 40ms);
        // Nothing is submitted in this test: the camera writes frames by itself, and two of them
        // are enough to check their size.
        ASSERT_TRUE(eventually([&] { return fake_->output(kNode).writes >= 2; }));
        // Ending the camera before the figures are read means no write can still be under way when
        // they are compared.
        camera.reset();
        const fake::OutputStats out = fake_->output(kNode);
        EXPECT_EQ(out.format.pixelFormat, kYuyv);
        EXPECT_EQ(out.format.width, c.deviceWidth);
        EXPECT_EQ(out.format.height, c.deviceHeight);
        EXPECT_EQ(out.badWrites, 0u) << "every write is one whole frame of the format";
        // The interval is set as a fraction with the rate in thousandths: 25 frames a second is
        // 1000/25000 of a second, the 40 ms checked above.
        EXPECT_EQ(out.timePerFrame.numerator, 1000u);
        EXPECT_EQ(out.timePerFrame.denominator, 25000u);
    }
}

TEST_F(VirtualCameraOutput, RefusesDevicesItCannotWrite) {
    struct Case {
        const char* what;
        FakeOutput device;
        const char* says;
    };
    FakeOutput noYuyv;
    noYuyv.formats = {V4L2_PIX_FMT_YUV420};
    FakeOutput heldI420;
    heldI420.fixed = {V4L2_PIX_FMT_YUV420, 640, 480};
    FakeOutput capture;
    capture.caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    const Case cases[] = {
        {"no YUYV offered", noYuyv, "takes no YUYV"},
        {"held at another format", heldI420, "takes no YUYV"},
        {"a camera, not an output", capture, "no virtual camera device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The returned camera is not kept. If opening succeeds against expectation, it is
            // destroyed at once and the next line reports the failure.
            start(640, 480, 30, c.device);
            ADD_FAILURE() << "opened";
        } catch (const DeviceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // When a constructor throws, the destructor of that object does not run, so the node must
        // be closed on the way out of the failed opening. Equal counts show that it was.
        const fake::Stats s = fake_->stats(kNode);
        EXPECT_EQ(s.opens, s.closes) << "the node is closed again";
    }
    // Number 99 was never plugged in, so this covers a path with no device behind it.
    EXPECT_THROW(VirtualCamera(dir_ / "video99", 640, 480, 30, *fake_), DeviceError);
}

// Colour blocks two pixels wide (YUYV shares the colour of a pixel pair).
Picture colourBlocks(int width, int height, const std::vector<Bgr>& colours) {
    // Every two rows the pattern moves on by one colour, so blocks differ from their neighbours
    // both across and down. Pixel (5, 3) gets colour 2 + 1 = 3. The list of colours must not be
    // empty, as its size is the divisor.
    Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.setPixel(x, y,
                       colours[static_cast<std::size_t>((x / 2 + y / 2) % static_cast<int>(colours.size()))]);
    return p;
}

TEST_F(VirtualCameraOutput, FramesConvertBackToTheOutputWithinRounding) {
    const std::vector<Bgr> colours = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {40, 60, 200},
                                      {30, 180, 60}, {200, 90, 20},   {90, 140, 210},  {16, 235, 128}};
    const Picture picture = colourBlocks(320, 240, colours);
    std::unique_ptr<VirtualCamera> camera = start(320, 240);
    camera->submit(picture);
    // Only submitted pictures count as written; repeats have their own count. Should a repeat
    // follow before the frame is read, it carries the same pixels.
    ASSERT_TRUE(eventually([&] { return camera->counts().written == 1; }));
    const Picture back = lastPicture();
    ASSERT_EQ(back.width(), 320);
    ASSERT_EQ(back.height(), 240);
    // Only the worst of the 76,800 pixels is kept, so a bad conversion gives one message instead
    // of thousands.
    int worst = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            worst = std::max(worst, difference(back.pixel(x, y), picture.pixel(x, y)));
    EXPECT_LE(worst, kRounding);
}

// Noise: every byte value, neighbours unrelated, so a wrong lane, pair or rounding shows.
Picture noise(int width, int height, unsigned seed) {
    Picture p(width, height);
    // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same picture on
    // every machine and a failure can be repeated.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x) p.row(y)[x] = static_cast<std::uint8_t>(random());
    return p;
}

// The frame as libyuv makes it from 32-bit pixels: the picture fitted into an opaque black canvas,
// scaled when its size differs from its rectangle's, then the whole canvas to YUYV.
std::vector<std::uint8_t> referenceFrame(const Picture& picture, int width, int height) {
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * 4 * height);
    // The canvas starts as zeros, which is black but transparent; the fourth byte of each pixel is
    // its alpha and is set to opaque here.
    for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = 255;
    const Rect r = fitInto(picture.width(), picture.height(), width, height);
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(picture.width()) * 4 * picture.height());
    libyuv::RGB24ToARGB(picture.data(), static_cast<int>(picture.stride()), argb.data(), picture.width() * 4,
                        picture.width(), picture.height());
    // The target pointer starts at the rectangle's corner while the stride stays that of the whole
    // canvas, so the picture lands inside its borders. For a rectangle at x = 80, y = 0 the offset
    // is 320 bytes.
    libyuv::ARGBScale(argb.data(), picture.width() * 4, picture.width(), picture.height(),
                      canvas.data() + (static_cast<std::size_t>(r.y) * width + r.x) * 4, width * 4, r.w, r.h,
                      libyuv::kFilterBilinear);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * 2 * height);
    libyuv::ARGBToYUY2(canvas.data(), width * 4, frame.data(), width * 2, width, height);
    return frame;
}

TEST(YuyvConversion, EveryRowConversionGivesTheBytesOfThe32BitPath) {
    // Widths around the vector steps (8 and 16 pixels): whole steps, steps and a tail, a tail alone.
    for (const int width : {2, 6, 16, 18, 32, 46, 1438}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Picture picture = noise(width, 3, static_cast<unsigned>(width));
        const std::vector<std::uint8_t> expected = referenceFrame(picture, width, 3);
        // Each conversion in the list is held to the same expected bytes, so the vector ones and
        // any plain one must agree exactly and not just within rounding.
        const std::vector<YuyvRowConversion> conversions = yuyvRowConversions();
        for (std::size_t k = 0; k < conversions.size(); ++k) {
            // One pixel pair beyond the row stays untouched.
            std::vector<std::uint8_t> frame(expected.size() + 4, 0xA5);
            // The last argument counts pixel pairs, not pixels: a width of 46 is passed as 23. The
            // rows lie without gaps, 2 bytes a pixel, as in the reference frame.
            for (int y = 0; y < 3; ++y)
                conversions[k](picture.row(y), frame.data() + static_cast<std::size_t>(y) * width * 2,
                               width / 2);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.begin())) << "conversion " << k;
            EXPECT_EQ(frame[expected.size()], 0xA5) << "conversion " << k << " writes past the row";
        }
    }
}

TEST(YuyvConversion, FramesAreTheBytesOfThe32BitPathWhateverCameBefore) {
    // One writer through changing sizes: its borders are written only when the rectangle moves, so a
    // border left from an earlier picture would show here.
    struct Case {
        const char* what;
        int width, height;
    };
    // The order matters, because each case starts from the frame the one before it left. After
    // "scaled down", for example, the bands above and below must give way to borders at the left
    // and right for the square picture.
    const Case cases[] = {
        {"the frame's size", 640, 360},
        {"narrower, unscaled height", 480, 360},
        {"wider, unscaled width (letterboxed)", 640, 270},
        {"the same rectangle again", 640, 270},
        {"scaled down", 1280, 640},
        {"scaled up, narrower", 300, 300},
        {"the frame's size again", 640, 360},
    };
    YuyvWriter writer(640, 360, 640 * 2);
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new seed for each case, so a frame left over from the case before cannot pass for the
        // new one.
        const Picture picture = noise(c.width, c.height, seed++);
        writer.convert(picture);
        const std::vector<std::uint8_t> expected = referenceFrame(picture, 640, 360);
        // std::equal reads as many bytes as the reference has, so a shorter frame has to stop the
        // test first.
        ASSERT_EQ(writer.frame().size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), writer.frame().begin()));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(writer.frame().data()) % 4096, 0u) << "page-aligned";
    }
}

TEST_F(VirtualCameraOutput, AHandedOverPictureMayBeReleasedOrChangedAtOnce) {
    std::unique_ptr<VirtualCamera> camera = start(320, 240);
    // Each picture is handed over while the writer is held inside a write, so it is converted only
    // after the caller has let go of it or changed it.
    std::uint64_t written = 0;
    // Relies on the camera repeating frames by itself: once writes are held, the next repeat
    // blocks and the writer is known to be busy. The picture is then submitted and the hold
    // lifted. An ASSERT in here leaves only this lambda, not the test.
    const auto handOver = [&](const std::function<void()>& submit) {
        fake_->faults(kNode, [](fake::Faults& f) { f.holdWrites = true; });
        ASSERT_TRUE(eventually([&] { return fake_->output(kNode).waitingWrites == 1; }));
        submit();
        fake_->faults(kNode, [](fake::Faults& f) { f.holdWrites = false; });
        ++written;
        ASSERT_TRUE(eventually([&] { return camera->counts().written == written; }));
    };

    // Shared: the caller lets go at once; the output keeps it until converted, then lets go too.
    const Picture picture = noise(320, 240, 7);
    // A weak pointer sees whether the picture still exists without keeping it alive. The only
    // strong reference is moved into submit, so from then on its life is up to the output.
    std::weak_ptr<const Picture> watch;
    handOver([&] {
        auto shared = std::make_shared<const Picture>(picture);
        watch = shared;
        camera->submit(std::move(shared));
    });
    EXPECT_EQ(fake_->output(kNode).lastFrame, referenceFrame(picture, 320, 240)) << "a shared picture";
    // Polled because letting go of the picture need not have happened by the time the written
    // count goes up.
    EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the output let go once it converted";

    // Copied: the caller overwrites its picture the moment the call returns, several times (the copy's
    // buffer is reused).
    Picture own;
    for (unsigned seed = 10; seed < 14; ++seed) {
        SCOPED_TRACE("picture " + std::to_string(seed));
        const Picture next = noise(320, 240, seed);
        const Picture after = noise(320, 240, seed + 100);
        // The output must show the first content although `own` holds the second before the writer
        // can move. Seeds 110 to 113 for the second set keep it different from every picture
        // submitted.
        handOver([&] {
            own = next;
            camera->submit(own);
            own = after;
        });
        EXPECT_EQ(fake_->output(kNode).lastFrame, referenceFrame(next, 320, 240));
    }
    EXPECT_EQ(camera->counts().dropped, 0u);
    EXPECT_EQ(fake_->output(kNode).badWrites, 0u);
}

TEST_F(VirtualCameraOutput, APictureOfAnotherSizeIsFittedWithItsShape) {
    const Bgr colour{60, 120, 200};
    struct Case {
        const char* what;
        int width, height;
        Rect inside;  // where the picture lands in the 640 x 360 frame
    };
    // The smaller of the two scale factors decides and the rest is shared out as borders. For 320
    // x 240 these are 2 and 1.5, so the picture becomes 480 x 360 with (640 - 480) / 2 = 80
    // columns of black on each side.
    const Case cases[] = {
        {"narrower (4:3)", 320, 240, {80, 0, 480, 360}},
        {"wider (2:1)", 1280, 640, {0, 20, 640, 320}},
        {"the same shape, larger", 1280, 720, {0, 0, 640, 360}},
    };
    FakeOutput held;
    held.fixed = {kYuyv, 640, 360};
    std::unique_ptr<VirtualCamera> camera = start(640, 360, 30, held);
    std::uint64_t written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitInto(c.width, c.height, 640, 360), c.inside);
        camera->submit(Picture(c.width, c.height, colour));
        ++written;
        ASSERT_TRUE(eventually([&] { return camera->counts().written == written; }));
        const Picture back = lastPicture();
        ASSERT_EQ(back.width(), 640) << "the size stays the device's";
        const Rect& r = c.inside;
        // Away from the edges (the scaler blends across them): the colour inside, black outside.
        for (int y = 0; y < 360; y += 7)
            for (int x = 0; x < 640; x += 5) {
                // Pixels near an edge are neither in nor out and go unchecked. For the 4:3 case,
                // columns 82 to 557 must have the colour, and columns below 79 or from 561 on must
                // be black.
                const bool in = x >= r.x + 2 && x < r.x + r.w - 2 && y >= r.y + 2 && y < r.y + r.h - 2;
                const bool out = x < r.x - 1 || x >= r.x + r.w + 1 || y < r.y - 1 || y >= r.y + r.h + 1;
                if (in) {
                    ASSERT_LE(difference(back.pixel(x, y), colour), kRounding) << x << "," << y;
                }
                if (out) {
                    ASSERT_LE(difference(back.pixel(x, y), Bgr{}), kRounding) << x << "," << y;
                }
            }
    }
    EXPECT_EQ(fake_->output(kNode).badWrites, 0u);
}

TEST_F(VirtualCameraOutput, RepeatsTheLastPictureWhenFramesStop) {
    // At 200 frames a second a repeat is due every 5 ms, which keeps the waits short.
    std::unique_ptr<VirtualCamera> camera = start(64, 48, 200);
    // Black until the first picture.
    ASSERT_TRUE(eventually([&] { return camera->counts().repeated >= 2; }));
    EXPECT_LE(difference(lastPicture().pixel(10, 10), Bgr{}), kRounding);
    const Bgr colour{200, 100, 50};
    camera->submit(Picture(64, 48, colour));
    ASSERT_TRUE(eventually([&] { return camera->counts().written == 1; }));
    const std::uint64_t repeatsBefore = camera->counts().repeated;
    const std::uint64_t writesBefore = fake_->output(kNode).writes;
    // No picture is waiting any more, so these three further writes can only be repeats of the one
    // already shown.
    ASSERT_TRUE(eventually([&] { return fake_->output(kNode).writes >= writesBefore + 3; }));
    const VirtualCameraCounts counts = camera->counts();
    EXPECT_EQ(counts.written, 1u);
    EXPECT_GE(counts.repeated, repeatsBefore + 3);
    EXPECT_LE(difference(lastPicture().pixel(30, 20), colour), kRounding);
}

TEST_F(VirtualCameraOutput, ASlowReaderCostsFramesNeverTheCaller) {
    std::unique_ptr<VirtualCamera> camera = start(64, 48);
    fake_->faults(kNode, [](fake::Faults& f) { f.holdWrites = true; });
    // The writer is held inside a write; the pictures handed over meanwhile replace each other.
    ASSERT_TRUE(eventually([&] { return fake_->output(kNode).waitingWrites == 1; }));
    const Bgr colours[] = {{10, 20, 200}, {10, 200, 20}, {200, 20, 10}};
    // The second picture pushes out the first and the third the second, so two are dropped and one
    // waits. The write being held is a repeat, which is why the written count is still 0.
    for (const Bgr& c : colours) camera->submit(Picture(64, 48, c));
    VirtualCameraCounts counts = camera->counts();
    EXPECT_EQ(counts.submitted, 3u);
    EXPECT_EQ(counts.dropped, 2u);
    EXPECT_EQ(counts.written, 0u);
    fake_->faults(kNode, [](fake::Faults& f) { f.holdWrites = false; });
    ASSERT_TRUE(eventually([&] { return camera->counts().written == 1; }));
    EXPECT_LE(difference(lastPicture().pixel(5, 5), colours[2]), kRounding) << "the newest is written";

    // A reader with no room (EAGAIN): that frame is lost, the next one goes.
    const std::uint64_t dropped = camera->counts().dropped;
    // Nothing is submitted while the device refuses these two writes, so it is repeats that are
    // lost, and they count as dropped too.
    fake_->faults(kNode, [](fake::Faults& f) { f.busyWrites = 2; });
    ASSERT_TRUE(eventually([&] { return camera->counts().dropped == dropped + 2; }));
    camera->submit(Picture(64, 48, colours[0]));
    // One picture from the first half and this one make 2. The refused writes must not have
    // stopped the output, which the check for a failure confirms.
    ASSERT_TRUE(eventually([&] { return camera->counts().written == 2; }));
    EXPECT_FALSE(camera->failure());
}

TEST_F(VirtualCameraOutput, ADeviceThatGoesAwayStopsTheOutputWithAReason) {
    std::unique_ptr<VirtualCamera> camera = start(64, 48);
    // Waits for a first write so that the device disappears under a running output and not while
    // it is starting.
    ASSERT_TRUE(eventually([&] { return fake_->output(kNode).writes >= 1; }));
    fake_->unplug(kNode);
    // No picture is submitted after the unplugging: the camera's own repeats are enough for it to
    // notice the loss.
    ASSERT_TRUE(eventually([&] { return camera->failure().has_value(); }));
    EXPECT_NE(camera->failure()->find("video3"), std::string::npos) << *camera->failure();
    camera->submit(Picture(64, 48));  // still taken, never waits
    // Ends the output before the counts are compared, so the node must be closed even though its
    // device has gone.
    camera.reset();
    const fake::Stats s = fake_->stats(kNode);
    EXPECT_EQ(s.opens, s.closes);
}

}  // namespace
}  // namespace vorlind::camera
