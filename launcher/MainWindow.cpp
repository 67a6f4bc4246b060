#include "MainWindow.h"

#include <QApplication>
#include <QKeyEvent>

#include "AboutBox.h"
#include "ui/GlobalKeyHandling.h"

namespace {
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}
}  // namespace

MainWindow::MainWindow(QWidget* parent) : PolishedWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Pellux"));
    // Key events go to the focused widget first in Qt; the filter sees them before it does.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    if (qApp) qApp->removeEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    // Each key event reaches the filter once per receiver up the parent chain; offer it once.
    if (widget != QApplication::focusWidget() && QApplication::focusWidget() &&
        QApplication::focusWidget()->window() == this) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (isModifierKey(key.key())) return platform::ui::handleFlagsChanged(key);
    if (type != QEvent::KeyPress) return false;
    if (platform::ui::isTextEntry(QApplication::focusWidget())) return false;
    return platform::ui::handleKeyEvent(key);
}

void MainWindow::showAboutBox() {
    if (!aboutController_) aboutController_ = std::make_unique<AboutBoxWindowController>();
    aboutController_->showWindow();
}
