/*
 * Pins down the crop rectangle arithmetic: clipping against a video frame, scaling between view
 * and video coordinates, flooring, and surviving an archive round trip. Engine classes are
 * registered once for the suite, before the archive test sends its objects through the keyed
 * archiver and back. Each test builds its own crop, so no area carries over between them.
 */
#include "DravelServer/Job/Cropping.h"

#include <gtest/gtest.h>

#include "DravelServer/Job/ExportParameters.h"

using platform::Rect;

namespace {

class CroppingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEngineArchivableClasses(); }

    static std::shared_ptr<Cropping> roundTrip(const platform::Value& root) {
        const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(root);
        return platform::KeyedUnarchiver::unarchiveRootObject(bytes, {Cropping::kClassName}).objectAs<Cropping>();
    }
};

TEST_F(CroppingTest, NewAreaKeepsTheWholeVideoAndResetMeansNoCrop) {
    Cropping cropping;
    EXPECT_EQ(Rect(0, 0, 5000, 5000), cropping.cropArea());
    EXPECT_EQ(Rect(0, 0, 640, 480), cropping.croppingAreaForVideo({0, 0, 640, 480}));
    EXPECT_TRUE(cropping.isNotEmpty());
    cropping.reset();
    EXPECT_FALSE(cropping.isNotEmpty());
    EXPECT_EQ(Rect(), cropping.croppingAreaForVideo({0, 0, 640, 480}));
}

TEST_F(CroppingTest, AreaForVideoIsTheOverlap) {
    struct Case {
        Rect area, video, expected;
    };
    // In the first row x runs 600 to 700 against a width of 640, leaving 40, and y runs 400 to 500
    // against 480, leaving 80. A miss or a zero-width area must give the zero rect, not a
    // degenerate one such as {10, 10, 0, 50}.
    const Case cases[] = {
        {{600, 400, 100, 100}, {0, 0, 640, 480}, {600, 400, 40, 80}},
        {{-10, -10, 20, 30}, {0, 0, 640, 480}, {0, 0, 10, 20}},
        {{700, 0, 10, 10}, {0, 0, 640, 480}, {}},
        {{10, 10, 0, 50}, {0, 0, 640, 480}, {}},
    };
    for (const auto& c : cases) {
        Cropping cropping;
        cropping.setCropArea(c.area);
        EXPECT_EQ(c.expected, cropping.croppingAreaForVideo(c.video)) << platform::toString(c.area);
    }
}

TEST_F(CroppingTest, ScalingUsesOnlySizesAndNeverDividesByZero) {
    // Both axes scale by 200/400 = 0.5, so x 40 becomes 20; the target's origin {10, 10} is not
    // added.
    EXPECT_EQ(Rect(20, 10, 50, 25), Cropping::scale({10, 10, 200, 100}, {0, 0, 400, 200}, {40, 20, 100, 50}));
    const Rect zeroSized[][2] = {{{0, 0, 0, 100}, {0, 0, 400, 200}}, {{0, 0, 200, 100}, {0, 0, 400, 0}}, {{}, {}}};
    for (const auto& pair : zeroSized) {
        const Rect result = Cropping::scale(pair[0], pair[1], {40, 20, 100, 50});
        EXPECT_EQ(Rect(), result);
    }
}

TEST_F(CroppingTest, ViewAndVideoConversionsAreInverse) {
    const Rect view{0, 0, 320, 240};
    const Rect video{0, 0, 1280, 720};
    Cropping cropping;
    cropping.setCropArea({128, 72, 640, 360});
    const Rect inView = cropping.rectForVideoInView(view, video);
    // The axes have different factors, 1280/320 = 4 and 720/240 = 3, so mixing them up would show:
    // 128/4 = 32, 72/3 = 24.
    EXPECT_EQ(Rect(32, 24, 160, 120), inView);
    EXPECT_EQ(cropping.cropArea(), Cropping::croppedAreaFromView(view, video, inView));
}

TEST_F(CroppingTest, FloorItFloorsOriginAndSize) {
    Cropping cropping;
    cropping.setCropArea({10.7f, 20.2f, 99.9f, 50.5f});
    cropping.floorIt();
    // Width is floored by itself, 99.9 to 99, not derived from the floored right edge (110.6).
    EXPECT_EQ(Rect(10, 20, 99, 50), cropping.cropArea());
}

TEST_F(CroppingTest, ArchiveKeepsTheAreaAndAMissingKeyReadsAsNoCrop) {
    auto cropping = std::make_shared<Cropping>();
    cropping->setCropArea({1.5f, 2, 300, 200});
    EXPECT_EQ(cropping->cropArea(), roundTrip(cropping)->cropArea());

    // An archive of the class with no "cropArea" entry.
    struct Bare : platform::Archivable {
        // Borrowing the class name makes the unarchiver build a Cropping from an entry that holds
        // no fields.
        std::string className() const override { return Cropping::kClassName; }
        void encodeWithCoder(platform::KeyedArchiver&) const override {}
    };
    const auto read = roundTrip(std::make_shared<Bare>());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->isNotEmpty());
    EXPECT_EQ("area: {{0, 0}, {0, 0}}", read->description());
}

}  // namespace
