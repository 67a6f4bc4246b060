#include "Movie/MoviePreviewArea.h"

#include <QVBoxLayout>

#include "Movie/CommonGLView.h"

MoviePreviewArea::MoviePreviewArea(QWidget* parent, MoviePreviewController::Dependencies dependencies)
    : QWidget(parent) {
    setObjectName(QStringLiteral("previewScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new CommonGLViewWithTexture(this);
    view_->setObjectName(QStringLiteral("movieView"));
    layout->addWidget(view_);
    setMinimumSize(320, 180);
    controller_ = std::make_unique<MoviePreviewController>(view_, std::move(dependencies));
}

MoviePreviewArea::~MoviePreviewArea() {
    controller_.reset();
}

MoviePreviewArea* makeMoviePreview(QWidget* parent) {
    return new MoviePreviewArea(parent);  // owned by the parent widget
}
