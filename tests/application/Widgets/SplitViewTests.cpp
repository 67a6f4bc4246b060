// Split views and drag handles, driven by mouse input on real widgets: the gaps while dragging
// and at layout, the divider's image or light-grey line, the pane handle and the corner grip,
// and the saved divider read back by a second process under a locale that writes decimal commas.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "../../support/QtTestSupport.h"
#include "Widgets/DragHandles.h"
#include "Widgets/SaneSplitView.h"
#include "foundation/UserDefaults.h"

namespace {

constexpr const char* kChildDefaultsVariable = "PELLUX_SPLIT_RESTORE_DEFAULTS";
constexpr const char* kSplitKey = "mainSplit";

// Two panes above each other (Qt's vertical orientation is the platform's horizontal split).
struct TwoPanes {
    explicit TwoPanes(Qt::Orientation orientation, QSize size) : split(orientation) {
        split.addWidget(new QWidget);  // owned by the split view
        split.addWidget(new QWidget);
        split.resize(size);
        split.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&split));
    }
    // Drags the divider by `delta` along the split with the mouse.
    void dragDivider(int delta) {
        QSplitterHandle* handle = split.handle(1);
        const QPoint middle = handle->rect().center();
        const QPoint by = split.orientation() == Qt::Horizontal ? QPoint(delta, 0) : QPoint(0, delta);
        QTest::mousePress(handle, Qt::LeftButton, {}, middle);
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(handle, middle + by * step / 4);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + by);
    }
    SaneSplitView split;
};

}  // namespace

TEST(SplitViewTests, MinGapHoldsWhileDraggingAndAtLayout) {
    pellux_test::application();
    TwoPanes panes(Qt::Vertical, QSize(300, 800));
    panes.split.setMinGap(380);
    panes.split.setSizes({500, 293});
    panes.dragDivider(-300);
    EXPECT_EQ(panes.split.dividerPosition(), 380);
    EXPECT_EQ(panes.split.sizes().front(), 380);
    panes.split.setSizes({100, 693});
    panes.split.resize(300, 600);
    QTest::qWait(0);
    EXPECT_GE(panes.split.sizes().front(), 380);
}

TEST(SplitViewTests, MaxGapStopsTheDividerAtExtentLessTheGap) {
    pellux_test::application();
    TwoPanes panes(Qt::Horizontal, QSize(1000, 200));
    panes.split.setMaxGap(170);
    panes.split.setSizes({600, 393});
    panes.dragDivider(350);
    EXPECT_EQ(panes.split.dividerPosition(), 830);
    EXPECT_EQ(panes.split.constrainedDividerPosition(990), 830);
    EXPECT_EQ(panes.split.constrainedDividerPosition(10), 10);
}

TEST(SplitViewTests, DividerIsTheImageOrALightGreyLine) {
    pellux_test::application();
    TwoPanes across(Qt::Horizontal, QSize(300, 100));
    TwoPanes above(Qt::Vertical, QSize(100, 300));
    // The thickness comes from the image: the side-by-side image's width, the other's height.
    EXPECT_EQ(across.split.dividerThickness(), 7.0);
    EXPECT_EQ(above.split.dividerThickness(), 7.0);
    const QImage image = above.split.handle(1)->grab().toImage();
    pellux_test::saveArtifact(image, "SplitDividerImage");
    EXPECT_GT(pellux_test::greyAt(image, 5, 0), 230);                   // the image's light top line
    EXPECT_LT(pellux_test::greyAt(image, 5, image.height() - 1), 130);  // and its dark bottom line

    above.split.setOverriddenDividerThickness(1.0);
    EXPECT_EQ(above.split.handleWidth(), 1);
    const QImage line = above.split.handle(1)->grab().toImage();
    EXPECT_EQ(line.pixelColor(50, 0), QColor(Qt::lightGray));
}

TEST(SplitViewTests, PaneHandleResizesTheOuterSecondPaneWithinTheSplitViewsGaps) {
    pellux_test::application();
    // outer split: [top pane | bottom pane]; the bottom pane holds an inner split view that holds
    // the pane handle with its grip.
    SaneSplitView outer(Qt::Vertical);
    outer.addWidget(new QWidget);
    auto* inner = new SaneSplitView(Qt::Vertical);
    outer.addWidget(inner);
    auto* handleView = new HorizSplitView;
    inner->addWidget(handleView);
    inner->addWidget(new QWidget);
    auto* grip = new QWidget(handleView);
    grip->setObjectName("grip");
    grip->setGeometry(0, 0, 40, 10);
    handleView->setGrabControl(grip);
    outer.resize(300, 607);
    outer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
    outer.setMinGap(100);
    outer.setMaxGap(150);
    outer.setSizes({400, 200});
    QTest::qWait(0);
    ASSERT_EQ(HorizSplitView::findSuperSplitView(HorizSplitView::findSuperSplitView(handleView)), &outer);
    ASSERT_EQ(outer.sizes().back(), 200);

    const auto dragGrip = [&](int dy) {
        const QPoint at = grip->mapTo(handleView, QPoint(5, 5));
        // One move per drag: the handle travels with its pane, and QTest places later events
        // relative to where the widget has gone, unlike a real pointer.
        QTest::mousePress(handleView, Qt::LeftButton, {}, at);
        QTest::mouseMove(handleView, at + QPoint(0, dy));
        QTest::mouseRelease(handleView, Qt::LeftButton, {}, at + QPoint(0, dy));
    };
    dragGrip(-50);  // up: the bottom pane grows
    EXPECT_EQ(outer.sizes().back(), 250);
    dragGrip(300);  // down: no lower than maxGap, the last pane's least extent
    EXPECT_EQ(outer.sizes().back(), 150);
    dragGrip(-1000);  // up: the first pane keeps minGap
    EXPECT_EQ(outer.sizes().front(), 100);
    EXPECT_EQ(outer.sizes().back(), 600 - 100);

    // A press beside the grip is not a drag.
    const auto before = outer.sizes();
    QTest::mousePress(handleView, Qt::LeftButton, {}, QPoint(200, 5));
    QTest::mouseMove(handleView, QPoint(200, 80));
    QTest::mouseRelease(handleView, Qt::LeftButton, {}, QPoint(200, 80));
    EXPECT_EQ(outer.sizes(), before);
}

TEST(SplitViewTests, CornerGripNeverMakesItsViewsSmallerThanEighty) {
    pellux_test::application();
    QWidget grand;
    grand.resize(400, 300);
    auto* super = new QWidget(&grand);
    super->setGeometry(0, 0, 300, 200);
    auto* source = new TarvSourceView(super);
    source->setGeometry(0, 0, 300, 200);
    grand.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grand));
    EXPECT_EQ(source->gripRect(), QRect(283, 177, 17, 23));
    const QPoint grip = source->gripRect().center();
    QTest::mousePress(source, Qt::LeftButton, {}, grip);
    QTest::mouseMove(source, grip + QPoint(40, 30));
    EXPECT_EQ(super->width(), 340);
    EXPECT_EQ(grand.height(), 330);
    QTest::mouseMove(source, grip + QPoint(-1000, -1000));
    QTest::mouseRelease(source, Qt::LeftButton, {}, grip + QPoint(-1000, -1000));
    EXPECT_EQ(super->width(), TarvSourceView::kLeastExtent);
    EXPECT_EQ(grand.height(), TarvSourceView::kLeastExtent);
}

TEST(SplitViewTests, FramesTextIsThePlatformsFormAndRefusesPartialText) {
    QRectF first, second;
    EXPECT_EQ(splitFramesText(QRectF(0, 0, 300, 250.5), QRectF(0, 257.25, 300, 343)),
              "0.000000 0.000000 300.000000 250.500000 0.000000 257.250000 300.000000 343.000000");
    ASSERT_TRUE(readSplitFramesText("1 2 3 4 5 6 7 8", first, second));
    EXPECT_EQ(second, QRectF(5, 6, 7, 8));
    for (const char* bad : {"", "1 2 3 4 5 6 7", "1,5 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 nan", "a b c d e f g h"}) {
        EXPECT_FALSE(readSplitFramesText(bad, first, second)) << bad;
    }
}

// The second process of the test below (disabled, so that only that test runs it): restores the
// divider from the defaults file the first process wrote.
TEST(SplitViewTests, DISABLED_RestoresTheDividerInThisProcess) {
    const char* path = std::getenv(kChildDefaultsVariable);
    ASSERT_NE(path, nullptr) << "run by SavedDividerIsRestoredInASecondProcess";
    std::setlocale(LC_ALL, "");
    pellux_test::application();
    platform::UserDefaults defaults(path);
    TwoPanes panes(Qt::Vertical, QSize(300, 600));
    ASSERT_TRUE(restoreDefault(panes.split, kSplitKey, defaults));
    QTest::qWait(0);
    EXPECT_EQ(panes.split.sizes().front(), 250);
    EXPECT_EQ(panes.split.dividerPosition(), 250);
}

TEST(SplitViewTests, SavedDividerIsRestoredInASecondProcess) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A locale whose "%f" writes a decimal comma, made for the test.
    const QString locales = folder.filePath("locales");
    QDir().mkpath(locales);
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    const bool haveLocale = localedef.waitForFinished(60000) && localedef.exitCode() == 0;
    if (haveLocale) {
        qputenv("LOCPATH", locales.toLocal8Bit());
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 2.5);
        ASSERT_STREQ(text, "2,5");  // the locale is in force
    }

    pellux_test::application();
    const std::string path = folder.filePath("defaults.plist").toStdString();
    {
        platform::UserDefaults defaults(path);
        TwoPanes panes(Qt::Vertical, QSize(300, 600));
        panes.split.setDividerPosition(250);
        ASSERT_EQ(panes.split.sizes().front(), 250);
        saveDefault(panes.split, kSplitKey, defaults);
        EXPECT_EQ(defaults.stringForKey(kSplitKey).find(','), std::string::npos);
        defaults.synchronize();
    }
    std::setlocale(LC_ALL, "C");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildDefaultsVariable, QString::fromStdString(path));
    if (haveLocale) {
        environment.insert("LOCPATH", locales);
        environment.insert("LC_ALL", "de_DE.UTF-8");
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=SplitViewTests.DISABLED_RestoresTheDividerInThisProcess"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}
