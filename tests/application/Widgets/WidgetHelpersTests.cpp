// The smaller helpers of the window widgets: aspect-kept scaling, faded and shadowed images,
// copied small-font menus, the disabled bottom-bar button's image and the faint picture strip.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "../../support/QtTestSupport.h"
#include "Widgets/BottomBarButtons.h"
#include "Widgets/ButtonWithMenu.h"
#include "Widgets/GiganticGradientSplit.h"
#include "Widgets/ImageAdditions.h"
#include "ui/ImageCatalog.h"

TEST(WidgetHelpersTests, ScaleKeepingAspectRatioFitsTheShorterSide) {
    struct Case {
        QSizeF size, target;
        double factor;
        QSizeF expected;
    };
    const Case cases[] = {
        {{200, 100}, {400, 100}, 1.0, {200, 100}},  // wider target: its height rules
        {{200, 100}, {100, 400}, 1.0, {100, 50}},   // higher target: its width rules
        {{100, 100}, {300, 200}, 0.9, {180, 180}},
        {{0, 10}, {300, 200}, 1.0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scaleKeepingAspectRatioTo(c.size, c.target, c.factor), c.expected);
}

TEST(WidgetHelpersTests, FadedAndShadowedImages) {
    pellux_test::application();
    QPixmap red(10, 10);
    red.fill(Qt::red);
    const QImage faded = imageWithAlpha(red, 0.7, QPainter::CompositionMode_SourceOver).toImage();
    EXPECT_EQ(faded.size(), QSize(10, 10));
    EXPECT_NEAR(faded.pixelColor(5, 5).alphaF(), 0.7, 0.01);

    QPixmap half(10, 10);
    half.fill(Qt::transparent);
    {
        QPainter painter(&half);
        painter.fillRect(0, 0, 10, 5, Qt::blue);
    }
    const QImage flipped = shadowedVariant(half, 0, true).toImage();
    EXPECT_EQ(flipped.pixelColor(5, 8).blue(), 255);  // the top half is now at the bottom
    EXPECT_NEAR(flipped.pixelColor(5, 8).alphaF(), 0.85, 0.01);
    EXPECT_EQ(flipped.pixelColor(5, 1).alpha(), 0);
    const QImage shadowed = shadowedVariant(half, 3, false).toImage();
    EXPECT_EQ(shadowed.size(), QSize(10, 10));
    EXPECT_GT(shadowed.pixelColor(5, 6).alpha(), 0);  // the white shadow below the picture
    EXPECT_GT(shadowed.pixelColor(5, 6).red(), 200);
}

TEST(WidgetHelpersTests, CopyMenuPutsACopyOfTheSourceAtTheTop) {
    pellux_test::application();
    QMenu source;
    source.addAction("H.264")->setData(1);
    source.addSeparator();
    auto* withAction = source.addAction("Lossless");
    withAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QMenu target;
    target.addAction("Existing");
    copyMenu(&target, &source, "Presets");
    ASSERT_EQ(target.actions().size(), 2);
    QAction* holder = target.actions().front();
    EXPECT_EQ(holder->text(), "Presets");
    ASSERT_NE(holder->menu(), nullptr);
    const auto copies = holder->menu()->actions();
    ASSERT_EQ(copies.size(), 3);
    EXPECT_EQ(copies[0]->text(), "H.264");
    EXPECT_EQ(copies[0]->data(), QVariant(1));
    EXPECT_TRUE(copies[1]->isSeparator());
    EXPECT_TRUE(copies[2]->shortcut().isEmpty());  // no keys in the copy
    EXPECT_EQ(copies[2]->font(), smallMenuFont());
    copyTitlesToAttributesTitlesSmall(&target);
    EXPECT_EQ(target.actions().back()->font(), smallMenuFont());
}

TEST(WidgetHelpersTests, DisabledBottomButtonDrawsItsDisabledImage) {
    pellux_test::application();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto write = [&](const char* name, const char* colour) {
        QFile file(folder.filePath(QString(name) + ".svg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\"><rect width=\"20\" "
                              "height=\"20\" fill=\"") +
                   colour + "\"/></svg>");
    };
    write("Add", "#00ff00");
    write("Add_Disabled", "#ff00ff");
    platform::ui::ImageCatalog catalog(folder.path().toStdString());
    QWidget window;
    auto* button = new TarvBottomButton(&window);
    button->setImageCatalog(&catalog);
    button->setImageName("Add");
    button->setGeometry(0, 0, 20, 20);
    window.resize(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button->disabledImageName(), "Add_Disabled");
    button->setEnabled(false);
    const QImage disabled = button->grab().toImage();
    pellux_test::saveArtifact(disabled, "BottomButtonDisabled");
    EXPECT_EQ(disabled.pixelColor(10, 10), QColor(255, 0, 255));
    button->setEnabled(true);
    const QImage enabled = button->grab().toImage();
    EXPECT_NE(enabled.pixelColor(10, 10), QColor(255, 0, 255));
}

TEST(WidgetHelpersTests, GradientWithImageDrawsNoGradientWhileDisabled) {
    pellux_test::application();
    GradientWithImage strip;
    strip.setAttribute(Qt::WA_TranslucentBackground);
    strip.resize(100, 30);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(strip.grab().toImage().pixelColor(50, 15).alpha(), 255);
    strip.setEnabled(false);
    EXPECT_EQ(strip.grab().toImage().pixelColor(50, 15).alpha(), 0);
}
