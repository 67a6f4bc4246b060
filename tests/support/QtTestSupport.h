#pragma once
// Qt set-up shared by the GUI tests: one QApplication per process at the device pixel ratio a
// test asks for (remade when another ratio is asked), image comparisons by grey level, and a
// folder in the build tree where screenshots are kept for review.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace pellux_test {

struct ApplicationSlot {
    std::unique_ptr<QApplication> app;
    double ratio = 0;
};
inline ApplicationSlot& applicationSlot() {
    static ApplicationSlot slot;
    return slot;
}

// Ends the application after the last test, before exit handlers destroy Qt's own globals.
class ApplicationEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { applicationSlot().app.reset(); }
};
inline ::testing::Environment* const applicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);  // owned by GoogleTest

inline QApplication& application(double devicePixelRatio = 1.0) {
    auto& app = applicationSlot().app;
    auto& ratio = applicationSlot().ratio;
    static int argc = 1;
    static char name[] = "pellux-test";
    static char* argv[] = {name, nullptr};
    if (app && ratio == devicePixelRatio) return *app;
    app.reset();
    qputenv("QT_SCALE_FACTOR", QByteArray::number(devicePixelRatio));
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    app = std::make_unique<QApplication>(argc, argv);
    ratio = devicePixelRatio;
    return *app;
}

// <build>/test-artifacts/<name>.png; answers the path written.
inline QString saveArtifact(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/test-artifacts");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name + ".png";
    image.save(path);
    return path;
}

inline int greyAt(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

inline bool nearGrey(const QImage& image, int x, int y, int level, int tolerance = 3) {
    const QColor c = image.pixelColor(x, y);
    return c.alpha() == 255 && std::abs(c.red() - level) <= tolerance && std::abs(c.green() - level) <= tolerance &&
           std::abs(c.blue() - level) <= tolerance;
}

}  // namespace pellux_test
