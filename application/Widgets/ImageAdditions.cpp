/*
 * Looks up images in the shared catalogue and derives new pixmaps from given ones. The drawing
 * helpers paint on a fresh transparent pixmap with the source's pixel size and device pixel ratio,
 * and leave the source unchanged.
 */
#include "Widgets/ImageAdditions.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>

#include "ui/ImageCatalog.h"

QPixmap imageForPDFInBundle(const QString& name, double devicePixelRatio) {
    return platform::ui::ImageCatalog::shared().imageNamed(name.toStdString(), "svg", devicePixelRatio);
}

QPixmap imageInOurBundle(const QString& name, const QString& type, double devicePixelRatio) {
    return platform::ui::ImageCatalog::shared().imageNamed(name.toStdString(), type.toStdString(), devicePixelRatio);
}

QPixmap imageWithAlpha(const QPixmap& image, double fraction, QPainter::CompositionMode mode) {
    QPixmap result(image.size());
    // Must match the source before the painter opens; otherwise an image of ratio 2 would cover
    // only a quarter of the result.
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(mode);
    painter.setOpacity(fraction);
    painter.drawPixmap(QPointF(0, 0), image);
    return result;
}

QPixmap shadowedVariant(const QPixmap& image, double offset, bool flipped) {
    QPixmap source = image;
    if (flipped) {
        source = QPixmap::fromImage(image.toImage().mirrored(false, true));
        source.setDevicePixelRatio(image.devicePixelRatio());
    }
    QPixmap result(image.size());
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    if (offset == 0) {
        painter.setOpacity(0.85);
        painter.drawPixmap(QPointF(0, 0), source);
        return result;
    }
    // The effect draws the shadow and the image together, as the platform's shadowed drawing does.
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(source);  // owned by the scene
    auto* shadow = new QGraphicsDropShadowEffect;  // owned by the item
    shadow->setColor(Qt::white);
    shadow->setBlurRadius(3.0);
    shadow->setOffset(0, flipped ? -offset : offset);
    item->setGraphicsEffect(shadow);
    item->setOpacity(0.85);
    scene.addItem(item);
    // Equal source and target rectangles draw the scene at its own scale; shadow beyond the
    // image's bounds is cut off.
    const QRectF logical(QPointF(0, 0), image.deviceIndependentSize());
    scene.render(&painter, logical, logical);
    return result;
}

// The target's shape alone picks the side to match, and the other side follows from the aspect. An
// image of 40 by 20 in a target of 100 by 50 at factor 0.9 gives 90 by 45. An empty size returns
// early, before the division.
QSizeF scaleKeepingAspectRatioTo(const QSizeF& size, const QSizeF& target, double factor) {
    if (size.isEmpty()) return {};
    const double aspect = size.width() / size.height();
    QSizeF fitted = target.width() > target.height() ? QSizeF(target.height() * aspect, target.height())
                                                     : QSizeF(target.width(), target.width() / aspect);
    return fitted * factor;
}
