/*
 * Styles buttons for a bottom bar and paints a separate image for a disabled one. The enabled look
 * goes through the normal tool button icon, while the disabled image is looked up at each paint.
 */
#include "Widgets/BottomBarButtons.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QStylePainter>

#include "ui/ImageCatalog.h"

void setupForBottomBar(QAbstractButton* button) {
    QPalette palette = button->palette();
    const auto grey = [](double level) {
        return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
    };
    palette.setColor(QPalette::Button, grey(0.95));
    palette.setColor(QPalette::Mid, grey(0.6));
    palette.setColor(QPalette::Dark, grey(0.76));
    palette.setColor(QPalette::Midlight, grey(0.84));
    // Without a group, setColor fills every state, so the disabled grey has to come after this
    // line.
    palette.setColor(QPalette::ButtonText, Qt::black);
    // A disabled button reads as disabled.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, grey(0.62));
    button->setPalette(palette);
    auto* shadow = new QGraphicsDropShadowEffect(button);  // owned by the button
    shadow->setColor(Qt::white);
    shadow->setBlurRadius(1.0);
    shadow->setOffset(0, 1);
    // The button deletes its previous effect here, so repeated setup leaves one shadow.
    button->setGraphicsEffect(shadow);
}

TarvBottomButton::TarvBottomButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
}

// The icon is fetched now, so a catalog set later does not change it until the next call. A
// missing image clears the icon but keeps the old icon size.
void TarvBottomButton::setImageName(const QString& name) {
    imageName_ = name;
    const auto image = catalog().imageNamed(name.toStdString(), devicePixelRatioF());
    setIcon(QIcon(image));
    if (!image.isNull()) setIconSize(image.deviceIndependentSize().toSize());
    update();
}

platform::ui::ImageCatalog& TarvBottomButton::catalog() const {
    return catalog_ ? *catalog_ : platform::ui::ImageCatalog::shared();
}

// Falls back to the normal drawing when no disabled image exists.
void TarvBottomButton::paintEvent(QPaintEvent* event) {
    if (isEnabled() || imageName_.isEmpty()) return QToolButton::paintEvent(event);
    const auto image = catalog().imageNamed(disabledImageName().toStdString(), devicePixelRatioF());
    if (image.isNull()) return QToolButton::paintEvent(event);
    QPainter painter(this);
    // Source mode replaces the pixels, transparency included, instead of blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(QRectF(rect()), image, QRectF(image.rect()));
}
