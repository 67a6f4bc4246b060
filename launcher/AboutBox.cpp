/*
 * Builds the window by hand from bundle resources when it is first shown, then reuses the same
 * widget, since closing a Qt window without the delete-on-close attribute only hides it. The frame
 * makes a round trip through the user defaults: AboutWindow writes it on moves and on closing, and
 * windowDidLoad reads it back once, before the first show. The label and text browser belong to
 * the window through Qt's parent links, so the controller's plain pointers to them are valid only
 * while window_ lives.
 */
#include "AboutBox.h"

#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <cstdio>

#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"

namespace {
// The frame as "x y width height".
class AboutWindow final : public QWidget {
public:
    AboutWindow() : QWidget(nullptr, Qt::Dialog) {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        saveFrame();
    }
    // geometry() leaves out the title bar and borders, and setGeometry in windowDidLoad takes the
    // same kind of rectangle, so what is written here can be read back without correcting for the
    // decoration.
    void saveFrame() {
        const QRect frame = geometry();
        platform::UserDefaults::standardUserDefaults().setObject(
            platform::Value(platform::format("%d %d %d %d", frame.x(), frame.y(), frame.width(), frame.height())),
            AboutBoxWindowController::kFrameAutosaveName);
    }
};
// A resize alone does not save, so a new size is recorded here unless a later move has already
// done it.
void AboutWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    QWidget::closeEvent(event);
}
}  // namespace

AboutBoxWindowController::AboutBoxWindowController() = default;
AboutBoxWindowController::~AboutBoxWindowController() = default;

void AboutBoxWindowController::showWindow() {
    if (!window_) windowDidLoad();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AboutBoxWindowController::close() {
    if (window_) window_->close();
}

void AboutBoxWindowController::windowDidLoad() {
    auto window = std::make_unique<AboutWindow>();
    window->setObjectName(QStringLiteral("AboutBox"));
    window->setWindowTitle(QStringLiteral("About Pellux"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 20, 24, 16);
    auto* icon = new QLabel(window.get());
    const auto& bundle = platform::Bundle::mainBundle();
    const std::string iconPath = bundle.pathForResource("Pellux", "svg");
    if (!iconPath.empty()) icon->setPixmap(QIcon(QString::fromStdString(iconPath)).pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* name = new QLabel(QStringLiteral("Pellux"), window.get());
    QFont font = name->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    name->setFont(font);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    const platform::Value version = bundle.objectForInfoDictionaryKey("CFBundleVersion");
    const std::string format = bundle.localizedString("VersionString", "Version %@");
    versionText_ = new QLabel(
        QString::fromStdString(platform::format(format, version.isString() ? version.stringValue() : std::string("?"))),
        window.get());
    versionText_->setObjectName(QStringLiteral("versionText"));
    versionText_->setAlignment(Qt::AlignCenter);
    versionText_->setTextFormat(Qt::PlainText);
    layout->addWidget(versionText_);
    localizationsText_ = new QTextBrowser(window.get());
    localizationsText_->setObjectName(QStringLiteral("localizationsText"));
    localizationsText_->setOpenExternalLinks(true);
    localizationsText_->setFrameShape(QFrame::NoFrame);
    localizationsText_->viewport()->setAutoFillBackground(false);
    localizationsText_->setStyleSheet(QStringLiteral("background: transparent; a { color: blue; }"));
    const std::string credits = bundle.pathForResource("localizations", "html");
    // With no path, or a file that does not open, the text area stays empty and the box still
    // appears.
    if (QFile file(QString::fromStdString(credits)); !credits.empty() && file.open(QIODevice::ReadOnly)) {
        localizationsText_->setHtml(QString::fromUtf8(file.readAll()));
    }
    localizationsText_->setMinimumSize(320, 110);
    layout->addWidget(localizationsText_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), window.get());
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, window.get(), [this] { this->close(); });
    buttons->addWidget(close);
    layout->addLayout(buttons);
    window->resize(380, 360);
    int x = 0, y = 0, w = 0, h = 0;
    const std::string frame = platform::UserDefaults::standardUserDefaults().stringForKey(kFrameAutosaveName);
    // All four numbers must parse and both sizes must be positive: "100 80 380 360" is applied,
    // while an empty string makes sscanf return EOF and "100 80 0 0" fails the size test, so both
    // keep the default 380 by 360.
    if (std::sscanf(frame.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4 && w > 0 && h > 0) {
        window->setGeometry(x, y, w, h);
    }
    // Stored last, so that showWindow and close never meet a half-built window.
    window_ = std::move(window);
}
