#pragma once
// The buttons of the window's bottom bar: `setupForBottomBar` gives a button the bottom bar's
// light grey look (black text with a white shadow), and `TarvBottomButton` draws the image
// named "<image>_Disabled" while it is disabled.
// Threads: the main thread only.

#include <QString>
#include <QToolButton>

class QAbstractButton;

namespace platform::ui {
class ImageCatalog;
}

void setupForBottomBar(QAbstractButton* button);

class TarvBottomButton : public QToolButton {
public:
    explicit TarvBottomButton(QWidget* parent = nullptr);
    // The resource name of the button's image; its disabled image is "<name>_Disabled".
    void setImageName(const QString& name);
    const QString& imageName() const { return imageName_; }
    QString disabledImageName() const { return imageName_ + QStringLiteral("_Disabled"); }
    // Where the images come from: the shared catalog unless set (not owned).
    void setImageCatalog(platform::ui::ImageCatalog* catalog) { catalog_ = catalog; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::ui::ImageCatalog& catalog() const;

    QString imageName_;
    platform::ui::ImageCatalog* catalog_ = nullptr;
};
