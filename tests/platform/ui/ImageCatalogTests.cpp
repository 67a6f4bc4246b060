// Images by name: SVGs drawn sharp at the asked device pixel ratio, PNGs by type, and names
// that are missing or try to leave the resources folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "../../support/QtTestSupport.h"
#include "ui/ImageCatalog.h"

using namespace platform::ui;

TEST(ImageCatalogTests, FindsSvgAndPngByNameAtEachRatio) {
    pellux_test::application();
    const QString folder = QDir::tempPath() + "/pellux-image-catalog";
    QDir().mkpath(folder);
    QFile svg(folder + "/Dot.svg");
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><rect width="4" height="3" fill="#ff0000"/></svg>)");
    svg.close();
    QImage png(5, 2, QImage::Format_ARGB32);
    png.fill(Qt::blue);
    ASSERT_TRUE(png.save(folder + "/Bar.png"));

    ImageCatalog catalog(folder.toStdString());
    const QPixmap one = catalog.imageNamed("Dot", 1.0);
    const QPixmap two = catalog.imageNamed("Dot", 2.0);
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one.size(), QSize(4, 3));
    EXPECT_EQ(two.size(), QSize(8, 6));  // drawn for the device pixels, not scaled up
    EXPECT_EQ(two.deviceIndependentSize().toSize(), QSize(4, 3));
    EXPECT_EQ(two.toImage().pixelColor(7, 5), QColor(Qt::red));
    EXPECT_EQ(catalog.naturalSize("Dot"), QSize(4, 3));

    EXPECT_EQ(catalog.imageNamed("Bar", "png", 1.0).size(), QSize(5, 2));
    EXPECT_EQ(catalog.imageNamed("Bar", 1.0).size(), QSize(5, 2));  // no SVG of that name
    EXPECT_TRUE(catalog.imageNamed("Missing", 1.0).isNull());
    EXPECT_TRUE(catalog.imageNamed("../pellux-image-catalog/Dot", "svg", 1.0).isNull());
    EXPECT_TRUE(catalog.naturalSize("Missing").isEmpty());
}

TEST(ImageCatalogTests, TheFramesImagesAreResources) {
    pellux_test::application();
    for (const char* name : {"PolishedWindowCornerTL", "PolishedWindowCornerTR", "PolishedWindowCornerBL",
                             "PolishedWindowCornerBR", "PolishedWindowResizeControl"}) {
        EXPECT_FALSE(ImageCatalog::shared().imageNamed(name, 1.0).isNull()) << name;
    }
}
