// The strip under the preview as a person uses it, on a real window at device pixel ratios 1
// and 2: a click and a drag of the knob set the recording's position, dragging a marker and
// Ctrl-dragging the stretch change its selection exactly as the geometry says, a click that does
// not move sends nothing, the keyboard transport reaches the preview through the key registry,
// a frame step never stores a selection of negative duration, and preview frames move the knob
// except while it is held.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <thread>

#include "../../support/QtTestSupport.h"
#include "../PreviewTestSupport.h"
#include "Controls/LCDMoviePosition.h"
#include "Controls/PresetSummary.h"
#include "Controls/PreviewControls.h"
#include "Controls/ScrubberSlider.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/GlobalKeyHandling.h"

namespace {

using platform::Time;
using platform::TimeRange;

// Builds one mouse event and delivers it synchronously, so a test can check the result on the next
// line. `button` is the one that caused the event and `buttons` those held after it: a move during
// a drag passes NoButton and LeftButton, a release passes LeftButton and NoButton.
void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Plays a whole left-button drag: press, a move to the midpoint, a move to the end and a release
// there. The modifiers go with each of the four events, so a Ctrl-drag stays one until the button
// is up. Points are passed unrounded, so callers can compute the expected result from the same
// `to.x()`.
void drag(QWidget* widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
    const QPointF middle = (from + to) / 2;
    send(widget, QEvent::MouseMove, middle, Qt::NoButton, Qt::LeftButton, modifiers);
    send(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
    send(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Hands the key straight to the registry's entry point instead of to a widget, so keyboard focus
// plays no part. The result says whether the key was handled, which is not the same as whether it
// had an effect.
bool key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    return platform::ui::handleKeyEvent(event);
}

// Puts the real strip over a fake transport and a real recording, so tests can drive the widgets
// and then read the outcome from the model or from the transport's counters. The parameter is the
// device pixel ratio.
class ScrubberWindow : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        pellux_test::application(GetParam());
        model = std::make_unique<preview_test::ModelFixture>();
        ASSERT_TRUE(model->recording);
        duration = *model->recording->length();
        // The scale must divide by 25 for a frame to be a whole number of units. With a scale of
        // 600 a frame is 24 units and the 4 s movie 2400; otherwise the exact comparisons in the
        // frame step test would be off by a remainder.
        ASSERT_EQ(duration.scale % 25, 0);
        frame = duration.scale / 25;
        transport = std::make_unique<preview_test::FakeTransport>(duration, frame);
        strip.reset(makePreviewControls(nullptr));
        // The strip is given a bare pointer, so the transport has to outlive it.
        strip->setTransport(transport.get());
        strip->setSelectedRecordings({model->recording});
        strip->setSelectedPresets({model->preset});
        strip->resize(620, 80);
        strip->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(strip.get()));
        slider = strip->scrubber();
        // Lets pending layout and paint events run, so that the metrics the tests read are those
        // of the shown strip.
        QApplication::processEvents();
    }
    // The strip goes first because it was handed the transport and the recording. `slider` points
    // into the strip and must not be used after this.
    void TearDown() override {
        strip.reset();
        transport.reset();
        model.reset();
    }
    // Turns a fraction into a time with the same truncation the strip gets from the transport, so
    // results can be compared exactly. With 2400 units, 0.25 gives 600.
    Time at(double fraction) const { return transport->movieTimeForPercentage(fraction); }
    double barY() const { return scrubber::insideBarRect(slider->metrics()).center().y(); }
    // The expected duration is converted from the difference of the fractions, not taken as the
    // difference of two converted times, because truncation can make these differ by a unit. With
    // 2400 units, 0.2504 to 0.5 gives at(0.2496) = 599, whereas 1200 - 600 is 600.
    void expectSelection(double in, double out) const {
        const TimeRange selection = model->recording->selection();
        EXPECT_EQ(selection.start, at(in)) << "start " << selection.start.value;
        EXPECT_EQ(selection.duration, at(out - in)) << "duration " << selection.duration.value;
    }

    std::unique_ptr<preview_test::ModelFixture> model;
    std::unique_ptr<preview_test::FakeTransport> transport;
    std::unique_ptr<PreviewControls> strip;
    // Borrowed from the strip in SetUp, never deleted here.
    ScrubberSlider* slider = nullptr;
    Time duration;
    std::int64_t frame = 0;
};

TEST_P(ScrubberWindow, ClickAndDragOfTheKnobSetThePosition) {
    ASSERT_TRUE(slider->isEnabled());
    const scrubber::Metrics m = slider->metrics();
    // The knob's centre travels from knob / 2 to width - knob / 2, so a fraction is scaled by
    // width - knob. The extra 0.4 puts the point off that position, and toPoint() then rounds it
    // to a whole pixel.
    const double x = m.knob / 2 + 0.3 * (m.width - m.knob) + 0.4;
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPointF(x, barY()).toPoint());
    // The position is checked against the rounded pixel that was really clicked, and therefore
    // exactly. The click can lie up to 0.9 pixel from the 0.3 point, which is why the knob's value
    // gets a tolerance.
    EXPECT_EQ(model->recording->currentPosition(), at(scrubber::fractionForX(m, std::round(x), 0)));
    EXPECT_NEAR(slider->value(), 0.3, 0.01);

    // The drag starts from where the click left the knob. Grabbing it at its centre means no grab
    // offset, hence the 0 passed to fractionForX() for the expected position.
    const QPointF from(scrubber::knobRect(m, slider->value()).center().x(), barY());
    const QPointF to(m.knob / 2 + 0.8 * (m.width - m.knob), barY());
    drag(slider, from, to);
    EXPECT_EQ(model->recording->currentPosition(), at(scrubber::fractionForX(m, to.x(), 0)));
    EXPECT_FALSE(slider->isTracking());
    preview_test::saveScreenshot(strip->grab().toImage(), QStringLiteral("preview-controls-dpr%1").arg(GetParam()));
}

TEST_P(ScrubberWindow, MarkersAndTheStretchChangeTheSelection) {
    // A selection is a start and a duration, not two ends: 0.25 with a duration of 0.5 puts the
    // out marker at 0.75.
    model->recording->setSelection({at(0.25), at(0.5)});
    EXPECT_DOUBLE_EQ(slider->inMarker(), 0.25);
    EXPECT_DOUBLE_EQ(slider->outMarker(), 0.75);
    slider->repaint();  // the stretch's rectangle is where it was last drawn
    const scrubber::Metrics m = slider->metrics();

    // The in marker, dragged to the right.
    const QPointF in = scrubber::inMarkerHitArea(m, 0.25).center();
    const QPointF inTo(m.knob / 2 + 0.4 * (m.width - m.knob) + 0.5, in.y());
    drag(slider, in, inTo);
    // The expected fraction comes from the geometry function itself, a little above 0.4 because of
    // the half pixel. The out point has to stay at 0.75, so moving the in marker shortens the
    // duration.
    const double newIn = scrubber::fractionForX(m, inTo.x(), 0);
    EXPECT_EQ(slider->selectedMarker(), ScrubberSlider::kInMarker);
    expectSelection(newIn, 0.75);
    EXPECT_DOUBLE_EQ(slider->value(), newIn);  // the knob lands on the marker

    // Ctrl-drag of the stretch keeps its width and stops at the end.
    slider->repaint();
    const QRectF stretch = slider->inOutRect();
    ASSERT_TRUE(stretch.isValid());
    const QPointF grab(stretch.center());
    // The stretch keeps the distance between the pointer and its left edge while it moves, in
    // whole pixels. For a stretch starting at 20.2 and grabbed at 50.7 the offset is 30, not 30.5;
    // an expectation without the truncation would miss by a fraction of a pixel.
    const int offset = static_cast<int>(std::trunc(grab.x() - stretch.x()));
    const QPointF grabTo(grab.x() + 40, grab.y());
    const double width = 0.75 - newIn;
    drag(slider, grab, grabTo, Qt::ControlModifier);
    const double start = scrubber::stretchStart(scrubber::fractionForX(m, grabTo.x(), offset), width);
    EXPECT_DOUBLE_EQ(slider->inMarker(), start);
    EXPECT_DOUBLE_EQ(slider->outMarker(), start + width);
    expectSelection(start, start + width);
    slider->repaint();
    const QRectF moved = slider->inOutRect();
    // The drag ends 200 pixels beyond the slider, so the stretch must stop with its out marker at
    // exactly 1. The width is then compared with a small tolerance because it is a difference of
    // two doubles.
    drag(slider, moved.center(), QPointF(m.width + 200, moved.center().y()), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(slider->outMarker(), 1.0);
    EXPECT_NEAR(slider->outMarker() - slider->inMarker(), width, 1e-12);
}

TEST_P(ScrubberWindow, AClickThatDoesNotMoveSendsNoSelection) {
    model->recording->setSelection({at(0.25), at(0.5)});
    int writes = 0;
    // Registered after the selection is set, so that the setup write is not counted.
    const auto token =
        model->recording->addObserver("selectionData", [&](const platform::KeyValueChange&) { ++writes; });
    const QPointF in = scrubber::inMarkerHitArea(slider->metrics(), 0.25).center();
    send(slider, QEvent::MouseButtonPress, in, Qt::LeftButton, Qt::LeftButton);
    send(slider, QEvent::MouseButtonRelease, in, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(slider->selectedMarker(), ScrubberSlider::kInMarker);
    EXPECT_EQ(writes, 0);
    // The observer captures the local `writes` by reference, and the recording lives on until
    // TearDown, so it has to be removed before the test returns.
    model->recording->removeObserver(token);
}

TEST_P(ScrubberWindow, KeyboardTransportAndFrameSteps) {
    // Plain keys go to the preview.
    EXPECT_TRUE(key(Qt::Key_Space));
    EXPECT_TRUE(key(Qt::Key_J));
    EXPECT_TRUE(key(Qt::Key_K));
    EXPECT_TRUE(key(Qt::Key_L));
    EXPECT_TRUE(key(Qt::Key_Left, Qt::ControlModifier));
    EXPECT_TRUE(key(Qt::Key_Right, Qt::AltModifier));
    EXPECT_TRUE(key(Qt::Key_Up, Qt::AltModifier));
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_FALSE(key(Qt::Key_Return, Qt::ControlModifier));  // toggles play, yet stays unhandled
    EXPECT_FALSE(key(Qt::Key_Return));
    EXPECT_FALSE(key(Qt::Key_Q));
    // Two calls: one from Space and one from Ctrl+Return. Plain Return adds none.
    EXPECT_EQ(transport->playOrPauseCalls, 2);
    EXPECT_EQ(transport->decreaseCalls, 1);
    EXPECT_EQ(transport->stopRateCalls, 1);
    EXPECT_EQ(transport->increaseCalls, 1);
    EXPECT_EQ(transport->backwardsCalls, 1);
    EXPECT_EQ(transport->endCalls, 1);
    EXPECT_EQ(transport->volumeMaxCalls, 1);
    EXPECT_EQ(transport->volumeDownCalls, 1);
    // Without a selected marker an arrow steps the movie.
    EXPECT_TRUE(key(Qt::Key_Left));
    // `advanced` is a running sum, so -1 also shows that Ctrl+Left and Alt+Right above left no net
    // frame step behind.
    EXPECT_EQ(transport->advanced, -1);

    // I and O set the markers at the knob and store the selection.
    slider->setValue(0.25);
    EXPECT_TRUE(key(Qt::Key_I));
    slider->setValue(0.5);
    EXPECT_TRUE(key(Qt::Key_O));
    expectSelection(0.25, 0.5);

    // With the in marker selected, arrows move the in point frame by frame.
    const Time half{duration.value / 2, duration.scale, 0};
    // The selection is half a frame long, so a single step forward from its start overshoots the
    // out point. With a frame of 24 units it runs from 1200 to 1212.
    model->recording->setSelection({half, {frame / 2, duration.scale, 0}});
    const QPointF in = scrubber::inMarkerHitArea(slider->metrics(), slider->inMarker()).center();
    // A press and release in place selects the marker without moving it, which is what turns the
    // arrow keys from stepping the movie to stepping the in point.
    send(slider, QEvent::MouseButtonPress, in, Qt::LeftButton, Qt::LeftButton);
    send(slider, QEvent::MouseButtonRelease, in, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(slider->selectedMarker(), ScrubberSlider::kInMarker);
    EXPECT_TRUE(key(Qt::Key_Left));
    TimeRange selection = model->recording->selection();
    EXPECT_EQ(selection.start, (Time{half.value - frame, duration.scale, 0}));
    // The out point stays put while the in point steps back: from 1176 to 1212 is 36 units, one
    // frame and a half. The preview is taken along to the new in point.
    EXPECT_EQ(selection.duration, (Time{frame + frame / 2, duration.scale, 0}));
    EXPECT_EQ(transport->currentTime(), selection.start);
    // Two steps forward pass the out point: the empty range at the out point, never a negative one.
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_TRUE(key(Qt::Key_Right));
    // The first step returns to 1200. The second would reach 1224, past the out point at 1212, so
    // the start is held at 1212 and the duration becomes 0.
    selection = model->recording->selection();
    EXPECT_EQ(platform::media::compareTimes(selection.start, {half.value + frame / 2, duration.scale, 0}), 0);
    EXPECT_EQ(selection.duration.value, 0);
    EXPECT_DOUBLE_EQ(slider->inMarker(), slider->outMarker());
}

TEST_P(ScrubberWindow, PreviewFramesMoveTheKnobUnlessItIsHeld) {
    auto& center = platform::NotificationCenter::defaultCenter();
    transport->setCurrentTime({duration.value / 2, duration.scale, 0});
    // Posted on another thread, as the display link does.
    std::thread([&] { center.post(kPreviewPositionChangedNotice); }).join();
    // The notice came from another thread, so the wait keeps the event loop running until the knob
    // has moved, for at most two seconds. Comparing with exactly 0.5 works because half of an even
    // duration divides without a remainder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return slider->value() == 0.5; }, 2000));
    EXPECT_EQ(model->recording->currentPosition(), transport->currentTime());

    const scrubber::Metrics m = slider->metrics();
    const QPointF knob(scrubber::knobRect(m, 0.5).center().x(), barY());
    send(slider, QEvent::MouseButtonPress, knob, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(slider->isTracking());
    // Read after the press, so that any change the press itself makes is not mistaken for the knob
    // following the preview.
    const double held = slider->value();
    // A quarter differs clearly from the held half, so a knob that still followed the preview
    // would fail the check.
    transport->setCurrentTime({duration.value / 4, duration.scale, 0});
    center.post(kPreviewPositionChangedNotice);
    QApplication::processEvents();
    EXPECT_EQ(slider->value(), held);
    send(slider, QEvent::MouseButtonRelease, knob, Qt::LeftButton, Qt::NoButton);
}

TEST_P(ScrubberWindow, PositionDisplaySwitchesItsFormat) {
    LCDMoviePosition* position = strip->position();
    // Two seconds and one frame, 1224 units at a scale of 600. The code expected for it ends in
    // 02, the second frame of that second, while the plain format drops the frames.
    transport->setCurrentTime({duration.scale * 2 + frame, duration.scale, 0});
    const bool timeCode = position->showTimeCode();
    const QString first = position->timeCode();
    QTest::mouseClick(position, Qt::LeftButton);
    EXPECT_NE(position->showTimeCode(), timeCode);
    const QString second = position->timeCode();
    // The format shown first depends on the stored default, so the two texts are sorted by format
    // before they are compared instead of assuming an order.
    const QString hms = timeCode ? second : first;
    const QString code = timeCode ? first : second;
    EXPECT_EQ(hms, QStringLiteral("00:00:02"));
    EXPECT_EQ(code, QStringLiteral("00:00:02:02"));
    // The choice is kept at quit.
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
    EXPECT_EQ(defaults.boolForKey(LCDMoviePosition::kShowTimeCodeKey), !timeCode);
    // Switching back checks that the other value is written too, and leaves the stored choice as
    // the test found it for the tests that run after it.
    QTest::mouseClick(position, Qt::LeftButton);
    EXPECT_EQ(position->showTimeCode(), timeCode);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
    EXPECT_EQ(defaults.boolForKey(LCDMoviePosition::kShowTimeCodeKey), timeCode);
    // Without a recording the display is disabled and shows zero in its format.
    strip->setSelectedRecordings({});
    EXPECT_FALSE(position->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(position->timeCode(), timeCode ? QStringLiteral("00:00:00:00") : QStringLiteral("00:00:00"));
    EXPECT_EQ(slider->value(), 0);
}

TEST_P(ScrubberWindow, SeveralPresetsTakeTurns) {
    PresetSummary* summary = strip->summary();
    auto second = model_test::makePreset(*model->context, "Second");
    summary->setPresetSelection({model->preset, second});
    EXPECT_EQ(summary->fadeDirection(), PresetSummary::kFadingIn);
    EXPECT_TRUE(summary->timerRunning());
    EXPECT_EQ(summary->currentPresetIndex(), 0);
    // Only starts the fade out. The index moves on once the old preset has faded away, so the text
    // does not change while it is still visible.
    summary->switchPresetInfo();
    EXPECT_EQ(summary->fadeDirection(), PresetSummary::kFadingOut);
    // The fade is stepped by hand, with no event loop running in between. An alpha of exactly 0
    // with the direction already turned to fading in shows that the thirteenth step made the
    // switch and that no step of the fade in has run yet.
    for (int step = 0; step < 13; ++step) summary->modifyFadeVars();
    EXPECT_EQ(summary->currentPresetIndex(), 1);
    EXPECT_EQ(summary->currentAlpha(), 0);
    EXPECT_EQ(summary->fadeDirection(), PresetSummary::kFadingIn);
    for (int step = 0; step < 13; ++step) summary->modifyFadeVars();
    EXPECT_EQ(summary->currentAlpha(), 1);
    EXPECT_TRUE(summary->timerRunning());  // holding again
    strip->resize(1100, 80);
    QApplication::processEvents();
    summary->repaint();
    preview_test::saveScreenshot(strip->grab().toImage(),
                                 QStringLiteral("preview-controls-two-presets-dpr%1").arg(GetParam()));
    // A single preset has nothing to take turns with, so the timer stops and the alpha is full.
    // The index must return from 1 to 0, as 1 would lie outside the new list.
    summary->setPresetSelection({second});
    EXPECT_FALSE(summary->timerRunning());
    EXPECT_EQ(summary->currentAlpha(), 1);
    EXPECT_EQ(summary->currentPresetIndex(), 0);
    EXPECT_FALSE(summary->videoLine().empty());
}

TEST_P(ScrubberWindow, LCDPanelDrawsItsBezelAndGlass) {
    QWidget* panel = strip->findChild<QWidget*>(QStringLiteral("lcdPositionPanel"));
    // findChild() looks the panel up by object name and gives null if there is none, so the test
    // has to stop here before using it.
    ASSERT_NE(panel, nullptr);
    const QImage image = panel->grab().toImage();
    const double ratio = image.devicePixelRatio();
    // Hides the fixture's at() within this test. Logical points are scaled to the image's device
    // pixels and truncated, so a y of 0.2 reads the topmost row at both ratios.
    const auto at = [&](double x, double y) {
        return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    };
    // The bezel's top is dark, the glass light green-grey above its highlight line and a little
    // darker below it; the rounded corner leaves the strip's own colour.
    const QColor top = at(panel->width() / 2.0, 0.2);
    EXPECT_LT(top.red(), 110);
    const QColor upperGlass = at(4, panel->height() * 0.3);
    EXPECT_NEAR(upperGlass.red(), 210, 6);
    EXPECT_NEAR(upperGlass.green(), 215, 6);
    EXPECT_NEAR(upperGlass.blue(), 185, 6);
    const QColor lowerGlass = at(4, panel->height() * 0.62);
    EXPECT_LT(lowerGlass.blue(), upperGlass.blue());
    EXPECT_NE(at(0, 0), upperGlass);
}

// Runs each test at both ratios. The ratio is also part of the screenshot names, so the second run
// does not overwrite the pictures of the first.
INSTANTIATE_TEST_SUITE_P(Ratios, ScrubberWindow, ::testing::Values(1.0, 2.0));

}  // namespace

namespace {

// A movie of no duration and a slider with no width to slide in: nothing divides by zero, the
// knob stays at the left and the markers at 0.
TEST(ScrubberEdges, NoDurationAndNoWidth) {
    pellux_test::application(1.0);
    preview_test::ModelFixture model;
    // Only the transport reports no duration; the recording still holds the 4 s movie. Declared
    // before the strip, it is destroyed after it.
    preview_test::FakeTransport transport({0, 600, 0}, 24);
    std::unique_ptr<PreviewControls> strip(makePreviewControls(nullptr));
    strip->setTransport(&transport);
    strip->setSelectedRecordings({model.recording});
    strip->resize(400, 80);
    strip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip.get()));
    ScrubberSlider* slider = strip->scrubber();
    platform::NotificationCenter::defaultCenter().post(kPreviewPositionChangedNotice);
    QApplication::processEvents();
    // For this movie the fake's scrubberValueForCurrentTime() divides 0.0 by 0.0 and yields NaN.
    // The knob must end at 0 all the same.
    EXPECT_EQ(slider->value(), 0);
    slider->setMinimumWidth(0);
    slider->setFixedWidth(10);
    QApplication::processEvents();
    // Makes sure the case is really reached: with the slider narrower than the knob, width - knob
    // is negative and there is no travel to divide by. At a normal width the checks below would
    // prove nothing about it.
    ASSERT_LT(slider->width(), ScrubberSlider::kKnobThickness);
    send(slider, QEvent::MouseButtonPress, {5, 11}, Qt::LeftButton, Qt::LeftButton);
    send(slider, QEvent::MouseMove, {9, 11}, Qt::NoButton, Qt::LeftButton);
    send(slider, QEvent::MouseButtonRelease, {9, 11}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(std::isfinite(slider->inMarker()));
    // Nothing is compared afterwards; this drives the drawing code once with the same cramped
    // geometry.
    slider->repaint();
}

}  // namespace
