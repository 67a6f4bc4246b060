// The screen and controller helpers: pixel-aligned rectangles in a view, the screen under a
// point and the single selected object.
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>

#include "../../support/ObservableRecord.h"
#include "../../support/QtTestSupport.h"
#include "KVDCommonTigerUI/ScreenHelpers.h"
#include "ui/ArrayController.h"

using pellux_test::ObservableRecord;
using pellux_test::refOf;

TEST(ScreenHelpersTests, IntegralizeFloorsInTheWindowsCoordinates) {
    pellux_test::application();
    QWidget window;
    window.resize(200, 200);
    auto* view = new QWidget(&window);
    view->setGeometry(10, 20, 100, 100);
    // In the window the rectangle starts at (20.7, 19.5): floored there and mapped back.
    EXPECT_EQ(Utils::integralizeAndFloorForView(QRectF(10.7, -0.5, 99.9, 20.0), view), QRectF(10, -1, 99, 20));
    EXPECT_EQ(Utils::integralizeAndFloorForView(QRectF(10.7, -0.5, 99.9, 20.0), nullptr), QRectF(10, -1, 99, 20));
}

TEST(ScreenHelpersTests, ScreenUnderAPointOutsideEveryScreenIsThePrimaryOne) {
    pellux_test::application();
    auto* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(screenUnderPoint(QPoint(-100000, -100000)), primary);
    EXPECT_EQ(screenUnderPoint(primary->geometry().center()), primary);
}

TEST(ScreenHelpersTests, SelectedObjectIsTheFirstSelected) {
    auto first = ObservableRecord::make({{"name", "first"}});
    auto second = ObservableRecord::make({{"name", "second"}});
    platform::ui::ArrayController controller;
    controller.avoidsEmptySelection = false;
    controller.setContent({refOf(first), refOf(second)});
    EXPECT_TRUE(selectedObject(controller).isNull());
    controller.setSelectionIndexes({0, 1});
    EXPECT_EQ(selectedObject(controller), refOf(first));
}
