#pragma once
// The main window's movie preview: the movie view with its controller, as one widget. The area
// owns the controller and frees it before the view, so the display link and the render thread
// are stopped before the view they draw into goes away.
//
// Threads: main thread.

#include <QWidget>
#include <memory>

#include "Movie/CommonGLView.h"
#include "Movie/MoviePreviewController.h"

class CommonGLViewWithTexture;

class MoviePreviewArea : public QWidget {
    Q_OBJECT
public:
    explicit MoviePreviewArea(QWidget* parent = nullptr, MoviePreviewController::Dependencies dependencies =
                                                             MoviePreviewController::Dependencies{});
    ~MoviePreviewArea() override;

    MoviePreviewController& controller() const { return *controller_; }
    // The controller while the area holds one (it frees it first when it goes).
    MoviePreviewController* controllerIfAny() const noexcept { return controller_.get(); }
    CommonGLViewWithTexture* movieView() const { return view_; }

private:
    // Without OpenGL the view is kept apart from the window (a movie view there would break
    // the window's drawing) and a notice takes its place.
    std::unique_ptr<CommonGLViewWithTexture> detachedView_;
    CommonGLViewWithTexture* view_;  // child widget, or detachedView_
    std::unique_ptr<MoviePreviewController> controller_;
};

// The preview area the main window's builder puts above the transport strip.
MoviePreviewArea* makeMoviePreview(QWidget* parent);
