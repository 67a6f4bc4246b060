#pragma once
// The buttons of the window's bottom bar: `setupForBottomBar` gives a button the bottom bar's
// light grey look (black text with a white shadow), and `TarvBottomButton` draws the image
// named "<image>_Disabled" while it is disabled.
// Threads: the main thread only.

#include <QString>
#include <QToolButton>

class QAbstractButton;

void setupForBottomBar(QAbstractButton* button);

class TarvBottomButton : public QToolButton {
public:
    explicit TarvBottomButton(QWidget* parent = nullptr);
    // The resource name of the button's image; its disabled image is "<name>_Disabled".
    void setImageName(const QString& name);
    const QString& imageName() const { return imageName_; }
    QString disabledImageName() const { return imageName_ + QStringLiteral("_Disabled"); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString imageName_;
};
