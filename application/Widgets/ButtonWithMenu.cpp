/*
 * Makes a push button open its menu on press, and offers helpers that copy menus and shrink their
 * fonts. Without a menu the button behaves as usual.
 */
#include "Widgets/ButtonWithMenu.h"

#include <QFontDatabase>
#include <QMenu>
#include <QMouseEvent>

// Serves clicks from the keyboard or from code; a left press opens the menu without reaching the
// base class, so it does not open twice.
ButtonWithMenu::ButtonWithMenu(QWidget* parent) : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (menu_) showMenu();
    });
}

QPoint ButtonWithMenu::menuPoint() const {
    return mapToGlobal(QPoint(-1, height() + 2));
}

// exec blocks until the menu closes, so the pressed look and the tip are restored only afterwards.
void ButtonWithMenu::showMenu() {
    if (!menu_) return;
    const QString tip = toolTip();
    setToolTip(QString());  // the tip would cover the menu
    setDown(true);
    menu_->exec(menuPoint());
    setDown(false);
    setToolTip(tip);
}

void ButtonWithMenu::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled() && menu_) {
        event->accept();
        showMenu();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void ButtonWithMenu::mouseMoveEvent(QMouseEvent* event) {
    // Drags are ignored while the menu decides.
    if (menu_) return event->ignore();
    QPushButton::mouseMoveEvent(event);
}

// If the system's smallest font is no smaller than the general one, takes two points off the
// latter, but not below 6: 13 gives 11, 7 gives 6.
QFont smallMenuFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    const QFont menu = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.pointSizeF() >= menu.pointSizeF()) font.setPointSizeF(std::max(menu.pointSizeF() - 2, 6.0));
    return font;
}

// Copies one level only: text, data and font, not submenus or the source actions' connections.
void copyMenu(QMenu* target, const QMenu* source, const QString& title) {
    auto* copy = new QMenu(title, target);  // owned by the target menu
    for (const QAction* item : source->actions()) {
        if (item->isSeparator()) {
            copy->addSeparator();
            continue;
        }
        QAction* entry = copy->addAction(item->text());
        entry->setData(item->data());
        entry->setFont(smallMenuFont());
    }
    QAction* holder = copy->menuAction();
    holder->setFont(smallMenuFont());
    // A null position appends, which covers an empty target; otherwise the copy goes first.
    const auto existing = target->actions();
    target->insertAction(existing.isEmpty() ? nullptr : existing.front(), holder);
}

void copyTitlesToAttributesTitlesSmall(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        item->setFont(smallMenuFont());
        if (item->menu()) copyTitlesToAttributesTitlesSmall(item->menu());
    }
}
