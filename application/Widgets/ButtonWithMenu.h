#pragma once
// A button that pops up its menu on a press, just below its lower left corner (`menuPoint`);
// without a menu it is a plain button. `copyMenu` and `copyTitlesToAttributesTitlesSmall` are
// the small-font menu helpers of the windows' pop-up menus.
// Threads: the main thread only.

#include <QPoint>
#include <QPushButton>

class QMenu;

class ButtonWithMenu : public QPushButton {
public:
    explicit ButtonWithMenu(QWidget* parent = nullptr);
    void setPopupMenu(QMenu* menu) { menu_ = menu; }
    QMenu* popupMenu() const { return menu_; }
    // The global point where the menu opens: one point left of and two below the lower left corner.
    QPoint menuPoint() const;
    void showMenu();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QMenu* menu_ = nullptr;  // not owned
};

// The system's menu font at the label size (one step smaller than the menu font).
QFont smallMenuFont();
// Inserts at the top of `target` an item titled `title` whose submenu copies every item of
// `source` (separators as separators; other items by title and data, without actions or keys).
void copyMenu(QMenu* target, const QMenu* source, const QString& title);
// Every item's font becomes the small font, in submenus too.
void copyTitlesToAttributesTitlesSmall(QMenu* menu);
