// The display's colour profile read from the X server's root window, and a preview frame drawn
// through it. A private property name keeps other tests on the same server unaffected.
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>

#include "ColorProfiles.h"
#include "PreviewFixture.h"
#include "imaging/ColorSpace.h"
#include "imaging/DisplayColorTransform.h"
#include "ui/DisplayProfile.h"

using namespace preview_test;

namespace {

class RootProperty {
public:
    explicit RootProperty(std::string name) : name_(std::move(name)) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        connection_ = x11 ? x11->connection() : nullptr;
        if (!connection_) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name_.size()), name_.c_str()),
            nullptr);
        atom_ = reply->atom;
        std::free(reply);
    }
    ~RootProperty() {
        if (!connection_) return;
        xcb_delete_property(connection_, root_, atom_);
        xcb_flush(connection_);
    }
    bool available() const { return connection_ != nullptr; }
    void set(const platform::Value::Data& bytes) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_CARDINAL, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
        xcb_aux_sync();
    }
    const std::string& name() const { return name_; }

private:
    void xcb_aux_sync() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t atom_ = 0;
};

using DisplayProfileTest = PreviewFixture;

TEST_F(DisplayProfileTest, TheRootWindowsProfileIsReadAndAppliedToTheFrames) {
    RootProperty property("_PELLUX_TEST_ICC_PROFILE_" + std::to_string(::getpid()));
    ASSERT_TRUE(property.available()) << "the test needs the X server (xvfb-run)";
    EXPECT_TRUE(platform::ui::colorSpaceFromRootProperty(0, property.name())->isGenericRGB());
    const auto linear = fixtures::linearRGBProfile();
    property.set(linear);
    const auto space = platform::ui::colorSpaceFromRootProperty(0, property.name());
    ASSERT_FALSE(space->isGenericRGB());
    EXPECT_EQ(space->iccProfile(), linear);
    // Bytes that are no profile fall back to generic RGB.
    property.set(platform::Value::Data(200, 0x41));
    EXPECT_TRUE(platform::ui::colorSpaceFromRootProperty(0, property.name())->isGenericRGB());

    // The frame drawn through the display's transform.
    controller().setMovie(openMovie("colour.mov", {}), platform::Time{0, 600, 0});
    const auto bottom = fixtures::kBottomColour;
    ASSERT_TRUE(near(showAt(1.0), 200, 225, {bottom.r, bottom.g, bottom.b}));
    controller().frameProducer().setColorTransform(platform::imaging::DisplayColorTransform::toDisplay(*space));
    const QImage converted = settle();
    // sRGB (30, 90, 220) on a linear display with the same primaries: about (3, 26, 183).
    EXPECT_TRUE(near(converted, 200, 225, {3, 26, 183}, 10));
}

}  // namespace
