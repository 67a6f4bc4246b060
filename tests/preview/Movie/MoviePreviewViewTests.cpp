// The OpenGL movie view read back from its framebuffer: letterboxing, the effect stack applied
// by the render thread, the frame at an exact seek time, and the effect stack's image inputs.
#include <QDir>

#include "DravelServer/Effects/CIFilterFactory.h"
#include "Movie/EffectStackRenderer.h"
#include "PreviewFixture.h"
#include "foundation/NotificationCenter.h"
#include "imaging/CIContext.h"
#include "imaging/PixelBuffer.h"

using namespace preview_test;
using platform::Time;
using platform::Value;

namespace {

// The pictures land in the build folder for looking at; the result of saving is not checked, so no
// test depends on it.
void saveScreenshot(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png");
}

// The top half changes colour from frame to frame while the bottom stays the same, so a pixel in
// the top half tells which frame is on screen.
Rgb top(int frame) {
    const auto c = fixtures::topColour(frame);
    return {c.r, c.g, c.b};
}
const Rgb kBottom{fixtures::kBottomColour.r, fixtures::kBottomColour.g, fixtures::kBottomColour.b};
const Rgb kBlack{0, 0, 0};

// The stack travels in the user info under kVideoPreviewFilterStackKey; a notice without that key
// means no stack.
void postStack(Value::Dictionary userInfo) {
    platform::NotificationCenter::defaultCenter().post(kVideoPreviewFilterChanged, {}, std::move(userInfo));
}

// The stack entry lists the effects, each with its name and a dictionary of attributes, which is
// empty here.
Value invertStack() {
    Value::Array stack{
        Value(Value::Dictionary{{"effect", Value("CIColorInvert")}, {"attributes", Value(Value::Dictionary{})}})};
    return Value(Value::Dictionary{{"stack", Value(std::move(stack))}});
}

using MoviePreviewViewTest = PreviewFixture;

TEST_F(MoviePreviewViewTest, A16By9FrameIsLetterboxedAndCentredIn4By3) {
    fixtures::MovieSpec spec;
    // 64 x 36 is scaled by 400 / 64 = 6.25 to 400 x 225, which leaves (300 - 225) / 2 = 37.5 above
    // and below.
    spec.width = 64;
    spec.height = 36;
    controller().setMovie(openMovie("wide.mov", spec), Time{0, 600, 0});
    const QImage image = showAt(1.0);
    saveScreenshot(image, "preview-letterboxed");
    ASSERT_EQ(image.width(), 400);
    ASSERT_EQ(image.height(), 300);
    // The frame fills 400 x 225 from y = 37.5: black bars above and below.
    for (int x : {5, 200, 395}) {
        // Rows 33 and 267 lie 4.5 pixels outside the edges at 37.5 and 262.5, so blending at the
        // edge does not reach them; rows 60 and 240 lie in the upper and lower half of the frame.
        EXPECT_TRUE(near(image, x, 10, kBlack, 2));
        EXPECT_TRUE(near(image, x, 33, kBlack, 2));
        EXPECT_TRUE(near(image, x, 267, kBlack, 2));
        EXPECT_TRUE(near(image, x, 290, kBlack, 2));
        EXPECT_TRUE(near(image, x, 60, top(0)));
        EXPECT_TRUE(near(image, x, 240, kBottom));
    }
    EXPECT_NEAR(view()->imageRect().top(), 37.5, 1.0);
    EXPECT_NEAR(view()->imageRect().height(), 225, 1.0);
    // Without the aspect kept the frame fills the view.
    view()->setHonourAspectRatio(false);
    // No tick is needed: the frame already shown is drawn again in the new shape. Rows 10 and 290
    // were black bars before.
    const QImage filled = settle();
    EXPECT_TRUE(near(filled, 200, 10, top(0)));
    EXPECT_TRUE(near(filled, 200, 290, kBottom));
}

TEST_F(MoviePreviewViewTest, ThePostedEffectStackIsAppliedAndOnlyADictionaryReplacesIt) {
    controller().setMovie(openMovie("plain.mov", {}), Time{0, 600, 0});
    QImage image = showAt(1.0);
    const int y = 300 * 1 / 4;
    ASSERT_TRUE(near(image, 200, y, top(0)));
    const Value posted = invertStack();
    postStack({{kVideoPreviewFilterStackKey, posted}});
    // The new stack is applied to the frame already held, so settle is enough and no tick follows.
    image = settle();
    saveScreenshot(image, "preview-inverted");
    EXPECT_TRUE(near(image, 200, y, {255 - top(0).r, 255 - top(0).g, 255 - top(0).b}));
    EXPECT_TRUE(near(image, 200, 225, {255 - kBottom.r, 255 - kBottom.g, 255 - kBottom.b}));
    // The stack the view holds is the one posted, unchanged.
    ASSERT_TRUE(view()->effectStack());
    EXPECT_EQ(*view()->effectStack(), posted);
    // Something that is no stack leaves it as it is.
    postStack({{kVideoPreviewFilterStackKey, Value("not a stack")}});
    image = settle();
    EXPECT_TRUE(near(image, 200, y, {255 - top(0).r, 255 - top(0).g, 255 - top(0).b}));
    // No stack at all clears it.
    postStack({});
    image = settle();
    EXPECT_EQ(view()->effectStack(), nullptr);
    EXPECT_TRUE(near(image, 200, y, top(0)));
}

TEST_F(MoviePreviewViewTest, ASeekShowsTheFrameAtExactlyThatTime) {
    auto movie = openMovie("frames.mov", {});
    const std::int32_t scale = movie->timeScale();
    controller().setMovie(movie, Time{0, scale, 0});
    showAt(1.0);
    struct Case {
        std::int64_t value;
        int frame;
    };
    // Frame n begins at n / 25 s and lasts until the next begins. At a scale of 600 frame 7 starts
    // at 168, so 168 shows 7 and 167 still shows 6; 73, one unit into frame 3, shows 3.
    for (const Case c : {Case{scale * 7 / 25, 7}, Case{scale * 7 / 25 - 1, 6}, Case{scale * 20 / 25, 20},
                         Case{scale * 3 / 25 + 1, 3}}) {
        controller().setCurrentTime(Time{c.value, scale, 0});
        const QImage image = showAt(1.0);
        EXPECT_TRUE(near(image, 200, 60, top(c.frame))) << "time " << c.value << "/" << scale;
    }
    // The steps start from the last case, just inside frame 3: one step on gives 4, then two steps
    // back give 2.
    controller().advanceFrame(1);
    EXPECT_TRUE(near(showAt(1.0), 200, 60, top(4)));
    controller().advanceFrame(-1);
    controller().advanceFrame(-1);
    EXPECT_TRUE(near(showAt(1.0), 200, 60, top(2)));
}

TEST_F(MoviePreviewViewTest, PlaybackFollowsTheManualDisplayLink) {
    controller().setMovie(openMovie("play.mov", {}), Time{0, 600, 0});
    showAt(50.0);
    int positions = 0;
    // The observer holds a reference to the local counter, so it has to be removed before the test
    // returns.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        MVCMoviePositionChanged, [&](const platform::Notification& n) {
            if (n.userInfo.count(kMVCCurrentTimeKey)) ++positions;
        });
    controller().playOrPause();
    EXPECT_TRUE(controller().isPlaying());
    // The tick at 50.0 is repeated now that the movie plays, so that time counts from there: 0.4 s
    // later is 0.4 x 25 = frame 10, 0.8 s later frame 20.
    showAt(50.0);
    EXPECT_TRUE(near(showAt(50.4), 200, 60, top(10)));
    EXPECT_TRUE(near(showAt(50.8), 200, 60, top(20)));
    EXPECT_GE(positions, 2);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// --- The effect stack's image inputs ------------------------------------------------------------

class EffectImageInputTest : public ::testing::Test {
protected:
    Value stackWithImage(const std::string& path) {
        Value::Dictionary attributes{{"inputBackgroundImage", Value(platform::URL::fileURL(path))}};
        Value::Array stack{Value(Value::Dictionary{{"effect", Value("CIMultiplyCompositing")},
                                                   {"attributes", Value(std::move(attributes))}})};
        return Value(Value::Dictionary{{"stack", Value(std::move(stack))}});
    }
    platform::imaging::ImageRef frame() {
        auto buffer = std::make_shared<platform::imaging::PixelBuffer>(platform::imaging::PixelFormat::ARGB32, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Rows are found by bytesPerRow, which may be more than 8 x 4 bytes. Each pixel
                // has its alpha first and then three equal colour bytes, an opaque light grey.
                std::uint8_t* p = buffer->planeData() + y * buffer->bytesPerRow() + 4 * x;
                p[0] = 255, p[1] = 200, p[2] = 200, p[3] = 200;
            }
        return platform::imaging::CIImage::imageWithPixelBuffer(buffer);
    }
    std::string writeImage(const std::string& name, int size, QColor colour) {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(colour);
        const std::string path = folder_.file(name);
        image.save(QString::fromStdString(path), "PNG");
        return path;
    }
    fixtures::TemporaryFolder folder_;
};

TEST_F(EffectImageInputTest, ImagesAreLoadedOncePerPathAndThePostedStackIsNeverChanged) {
    pellux_test::application();
    const std::string path = writeImage("black.png", 8, Qt::black);
    const Value stack = stackWithImage(path);
    const Value before = stack;
    EffectStackRenderer renderer;
    const auto input = frame();
    const auto first = renderer.apply(input, stack);
    const auto second = renderer.apply(input, stack);
    // An image other than the input shows that the effect took part; with its input refused, the
    // renderer would hand the same image back.
    EXPECT_NE(first, input);
    EXPECT_EQ(stack, before);
    // Two passes over one path leave one entry, so the second pass used the image loaded by the
    // first.
    EXPECT_EQ(renderer.cachedImageCount(), 1u);
    platform::imaging::CIContext context({1, 0, {}});
    platform::imaging::PixelBuffer out(platform::imaging::PixelFormat::ARGB32, 8, 8);
    context.render(*second, out, platform::Rect(0, 0, 8, 8));
    // The mask drops the alpha; 200 times 0 is 0 in each colour channel.
    EXPECT_EQ(out.argbAt(4, 4) & 0xFFFFFF, 0u);  // multiplied by black
}

TEST_F(EffectImageInputTest, OnlyLocalRegularFilesWithinTheLimitsAreRead) {
    pellux_test::application();
    const std::string big = writeImage("big.png", 64, Qt::red);
    const std::string folder = folder_.path();
    const std::string link = folder_.file("link.png");
    // The target is a small picture that loads by its own path further down, so only the link can
    // be the reason for the refusal.
    std::filesystem::create_symlink(writeImage("small.png", 8, Qt::black), link);
    platform::imaging::ImageFileLimits limits;
    // The limit lies between the two sizes used: 64 is refused, 8 is accepted.
    limits.maximumDimension = 32;
    EffectStackRenderer renderer(limits);
    EXPECT_EQ(renderer.imageForURL(platform::URL::fileURL(big)), nullptr);  // too large a picture
    EXPECT_EQ(renderer.imageForURL(platform::URL::fileURL(folder)), nullptr);
    // This device delivers bytes without end, so an attempt to read all of it would not return.
    EXPECT_EQ(renderer.imageForURL(platform::URL::fileURL("/dev/zero")), nullptr);
    EXPECT_EQ(renderer.imageForURL(platform::URL::fileURL(link)), nullptr);
    EXPECT_EQ(renderer.imageForURL(platform::URL{"", "http://127.0.0.1/x.png"}), nullptr);
    EXPECT_NE(renderer.imageForURL(platform::URL::fileURL(folder_.file("small.png"))), nullptr);
    // The limits are passed when a renderer is made, so a second one is needed. The PNG signature
    // and header alone take more than 10 bytes.
    limits.maximumFileBytes = 10;
    EffectStackRenderer strict(limits);
    EXPECT_EQ(strict.imageForURL(platform::URL::fileURL(folder_.file("small.png"))), nullptr);
    // A refused input leaves its effect out: the frame is drawn as it is.
    const auto input = frame();
    EXPECT_EQ(renderer.apply(input, stackWithImage(big)), input);
}

}  // namespace
