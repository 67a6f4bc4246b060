#include "Movie/MoviePreviewArea.h"

#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QVBoxLayout>

#include "Movie/CommonGLView.h"

namespace {
// Whether this platform gives OpenGL contexts at all (the offscreen platform may not); a movie
// view in a window without them would break the window's drawing.
bool openGLAvailable() {
    static const bool available = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}
}  // namespace

MoviePreviewArea::MoviePreviewArea(QWidget* parent, MoviePreviewController::Dependencies dependencies)
    : QWidget(parent) {
    setObjectName(QStringLiteral("previewScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(110, 110, 110));
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (openGLAvailable()) {
        view_ = new CommonGLViewWithTexture(this);
        layout->addWidget(view_);
    } else {
        // The controller still has a view to talk to; it is never shown.
        detachedView_ = std::make_unique<CommonGLViewWithTexture>();
        view_ = detachedView_.get();
        auto* notice = new QLabel(QStringLiteral("The movie preview needs OpenGL"), this);
        notice->setAlignment(Qt::AlignCenter);
        layout->addWidget(notice);
    }
    view_->setObjectName(QStringLiteral("movieView"));
    setMinimumSize(320, 180);
    controller_ = std::make_unique<MoviePreviewController>(view_, std::move(dependencies));
}

MoviePreviewArea::~MoviePreviewArea() {
    controller_.reset();
}

MoviePreviewArea* makeMoviePreview(QWidget* parent) {
    return new MoviePreviewArea(parent);  // owned by the parent widget
}
