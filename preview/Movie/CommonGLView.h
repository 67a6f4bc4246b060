#pragma once
// The preview's OpenGL views. `CommonGLView` follows the selected preset's effect stack (the
// notice kVideoPreviewFilterChanged), the display's colour profile and clicks; the stack is
// kept as an immutable shared value and handed to whoever renders the frames (the frame
// producer). `CommonGLViewWithTexture` draws the current texture fitted into the view
// (letterboxed, centred) and takes dropped files for its delegate.
//
// Threads: widgets of the main thread. `setTextureIn` may be called from any thread (the
// producer's render thread): the texture is stored under `textureMutex_` and the repaint is
// queued to the main thread. The effect-stack notice may be posted on any thread; the stack is
// guarded by `stackMutex_`.

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "Movie/FrameProducerWithContext.h"
#include "foundation/NotificationCenter.h"

namespace platform::imaging {
class ColorSpace;
}

// Posted when the preview is clicked; object: none (the view is a widget).
inline constexpr const char* kMoviePreviewClicked = "kMoviePreviewClicked";

// What the recordings list answers for the view; every operation has a default.
class PreviewViewDelegate {
public:
    virtual ~PreviewViewDelegate() = default;
    virtual bool applyEffectsStack() { return true; }
    // Files dropped on the view; answers whether they were taken.
    virtual bool performDragOperation(const QStringList& paths) {
        (void)paths;
        return false;
    }
};

class CommonGLView : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit CommonGLView(QWidget* parent = nullptr);
    ~CommonGLView() override;

    std::shared_ptr<const platform::Value> effectStack() const;
    // Null clears it. Tells the stack listener.
    void setEffectStack(std::shared_ptr<const platform::Value> effectStack);
    // Called (on the thread that changed it) with every new stack.
    void setEffectStackListener(std::function<void(std::shared_ptr<const platform::Value>)> listener);
    // The notice's handling: a dictionary under "stack" (or as the object) becomes the stack,
    // no stack clears it, anything else is ignored.
    void setNewFilter(const platform::Notification& notice);

    PreviewViewDelegate* delegate() const { return delegate_; }
    void setDelegate(PreviewViewDelegate* delegate) { delegate_ = delegate; }

    // The display's colour space (its ICC profile, or generic RGB), read again when the window
    // moves to another screen; the listener hears each new one.
    std::shared_ptr<const platform::imaging::ColorSpace> displayColorSpace() const { return displaySpace_; }
    void setDisplayProfileListener(std::function<void(std::shared_ptr<const platform::imaging::ColorSpace>)> listener);
    void displayProfileChanged();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    mutable std::mutex stackMutex_;
    std::shared_ptr<const platform::Value> effectStack_;
    std::function<void(std::shared_ptr<const platform::Value>)> stackListener_;
    platform::NotificationCenter::ObserverToken filterObserver_ = 0;
    PreviewViewDelegate* delegate_ = nullptr;  // not owned
    std::shared_ptr<const platform::imaging::ColorSpace> displaySpace_;
    std::function<void(std::shared_ptr<const platform::imaging::ColorSpace>)> profileListener_;
    QMetaObject::Connection screenConnection_;
};

class CommonGLViewWithTexture : public CommonGLView {
    Q_OBJECT
public:
    explicit CommonGLViewWithTexture(QWidget* parent = nullptr);
    ~CommonGLViewWithTexture() override;

    std::shared_ptr<const PreviewTexture> textureIn() const;
    // Any thread; null shows the clear colour.
    void setTextureIn(std::shared_ptr<const PreviewTexture> texture);
    bool honourAspectRatio() const { return honourAspect_; }
    void setHonourAspectRatio(bool honour);
    // Where the frame was last drawn, in widget pixels, y down (for the crop overlay).
    QRectF imageRect() const;

    QSize sizeHint() const override { return {480, 270}; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    mutable std::mutex textureMutex_;
    std::shared_ptr<const PreviewTexture> textureIn_;
    // Main thread only.
    bool honourAspect_ = true;
    std::shared_ptr<const PreviewTexture> uploaded_;
    unsigned textureId_ = 0;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QRectF imageRect_;
};
