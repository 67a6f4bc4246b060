// The Encoding page with a preset selected, on a real X display: kept as
// screenshots/preset-editor.png (unlocked) and screenshots/preset-editor-locked.png.

#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "../PresetEditorTestSupport.h"
#include "Widgets/GiganticGradientSplit.h"
#include "Widgets/PanelViews.h"

using editor_test::EditorFixture;

namespace {

QString screenshotPath(const QString& name) {
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

// Pixels of `image` inside `area` that differ clearly from the colour at its corner.
int markedPixels(const QImage& image, const QRect& area) {
    const QColor base = image.pixelColor(area.topLeft());
    int marked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) >
                120) {
                ++marked;
            }
        }
    }
    return marked;
}

// The grey level of the darkest pixel inside `area`: the ink of its text.
int darkestGrey(const QImage& image, const QRect& area) {
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
}

}  // namespace

using PresetEditorScreenshotTest = EditorFixture;

TEST_F(PresetEditorScreenshotTest, EncodingPageWithAPresetSelected) {
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen")) << "run under Xvfb";
    // The page as the main window holds it: a grey background, a title strip, the editor.
    auto page = std::make_unique<GreyBackground>();
    page->resize(560, 440);
    auto* layout = new QVBoxLayout(page.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new GiganticGradientSplit(page.get());
    strip->coloriseForTableView();
    strip->setFixedHeight(22);
    auto* title = new QLabel(QStringLiteral("Encoding"), strip);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 0, 8, 0);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    stripLayout->addWidget(title);
    layout->addWidget(strip);
    view_->setParent(page.get());
    layout->addWidget(view_, 1);

    unlock();
    const auto preset = makePreset("HD 720p", 1280, 720);
    preset->setValueForKey(true, "resize");
    preset->setValueForKey(true, "keepAspectRatio");
    preset->setValueForKey(true, "changeRatio");
    preset->setValueForKey(1.7777778f, "aspectRatio");
    controller_->setSelectedPresets({preset});
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QTest::qWait(50);

    const QImage unlocked = page->grab().toImage();
    ASSERT_TRUE(unlocked.save(screenshotPath(QStringLiteral("preset-editor"))));
    auto* width = child<QSpinBox>("newMovieSizeWidth");
    EXPECT_EQ(width->text(), QStringLiteral("1280"));
    // The lock notice moves the controls down: each image is measured where the button was then.
    auto* scale = child<QWidget>("scaleOptionsButton");
    const auto buttonArea = [&] {
        return QRect(scale->mapTo(page.get(), QPoint(6, 6)), scale->size() - QSize(12, 12));
    };
    const int unlockedInk = darkestGrey(unlocked, buttonArea());
    // The labels' column holds text, right-aligned: the "Video:" label ends where its column does.
    auto* videoLabel = view_->findChildren<QLabel*>().front();
    for (QLabel* label : view_->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Video:")) videoLabel = label;
    }
    const QRect labelArea(videoLabel->mapTo(page.get(), QPoint(0, 0)), videoLabel->size());
    EXPECT_GT(markedPixels(unlocked, labelArea), 20);
    // The width field shows its number.
    const QRect widthArea(width->mapTo(page.get(), QPoint(4, 4)), width->size() - QSize(8, 8));
    EXPECT_GT(markedPixels(unlocked, widthArea), 10);

    // Two presets of different sizes: the fields say so.
    controller_->setSelectedPresets({preset, makePreset("SD", 640, 480)});
    QTest::qWait(50);
    ASSERT_TRUE(page->grab().toImage().save(screenshotPath(QStringLiteral("preset-editor-multiple"))));
    EXPECT_EQ(width->text(), QStringLiteral("Multiple Values"));
    controller_->setSelectedPresets({preset});

    controller_->setPresetsUnlocked(false);
    QTest::qWait(50);
    const QImage locked = page->grab().toImage();
    ASSERT_TRUE(locked.save(screenshotPath(QStringLiteral("preset-editor-locked"))));
    EXPECT_NE(locked, unlocked);
    EXPECT_FALSE(width->isEnabled());
    // Locked menu buttons are drawn disabled: their title is lighter than while unlocked.
    EXPECT_GT(darkestGrey(locked, buttonArea()), unlockedInk + 40);
}
