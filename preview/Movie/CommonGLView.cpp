/*
 * Connects the preview widgets to the notifications, listeners and textures around them. A filter
 * notice is turned into a shared immutable stack and passed to the stack listener, while showing
 * the widget or moving its window to another screen looks up the colour space and passes it to the
 * profile listener. For pictures, a texture is stored under a lock and a repaint is queued;
 * painting uploads it only if it differs from the last one uploaded, then draws one textured quad.
 * The rectangle drawn is kept in widget coordinates for later callers.
 */
#include "Movie/CommonGLView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "DravelServer/Effects/CIFilterFactory.h"
#include "Movie/AspectFit.h"
#include "imaging/ColorSpace.h"
#include "ui/DisplayProfile.h"

namespace {
// Positions arrive already in normalised device coordinates, so this stage needs no matrix.
constexpr const char* kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 uv;
void main() {
    uv = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";
// Texels hold the bytes A, R, G, B of our ARGB frames, uploaded as RGBA: swizzled back here.
constexpr const char* kFragmentShader = R"(
varying vec2 uv;
uniform sampler2D frame;
void main() {
    vec4 t = texture2D(frame, uv);
    gl_FragColor = vec4(t.g, t.b, t.a, 1.0);
}
)";
}  // namespace

// --- CommonGLView ------------------------------------------------------------------------------

CommonGLView::CommonGLView(QWidget* parent) : QOpenGLWidget(parent) {
    // A usable colour space from the start, so a profile listener set before the view is first
    // shown still receives one.
    displaySpace_ = platform::imaging::ColorSpace::genericRGB();
    filterObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kVideoPreviewFilterChanged, [this](const platform::Notification& notice) { setNewFilter(notice); });
}

// The observer's callback captures this, so it has to be unregistered before the view is gone.
CommonGLView::~CommonGLView() {
    platform::NotificationCenter::defaultCenter().removeObserver(filterObserver_);
}

std::shared_ptr<const platform::Value> CommonGLView::effectStack() const {
    std::lock_guard lock(stackMutex_);
    return effectStack_;
}

void CommonGLView::setEffectStack(std::shared_ptr<const platform::Value> effectStack) {
    // The listener is copied under the lock but called after it is released: a listener that calls
    // effectStack() or sets another stack would otherwise lock the same non-recursive mutex twice.
    std::function<void(std::shared_ptr<const platform::Value>)> listener;
    {
        std::lock_guard lock(stackMutex_);
        effectStack_ = effectStack;
        listener = stackListener_;
    }
    if (listener) listener(std::move(effectStack));
}

void CommonGLView::setEffectStackListener(std::function<void(std::shared_ptr<const platform::Value>)> listener) {
    std::lock_guard lock(stackMutex_);
    stackListener_ = std::move(listener);
}

void CommonGLView::setNewFilter(const platform::Notification& notice) {
    const platform::Value userInfo(notice.userInfo);
    const platform::Value& stack = userInfo[kVideoPreviewFilterStackKey];
    if (stack.isDictionary()) {
        // The stack is copied out of the notice, so later readers share a value that doesn't
        // depend on the notification's lifetime.
        setEffectStack(std::make_shared<const platform::Value>(stack));
    } else if (stack.isNull()) {
        setEffectStack(nullptr);
    }
    // Anything else is no stack: the one shown stays.
}

void CommonGLView::setDisplayProfileListener(
    std::function<void(std::shared_ptr<const platform::imaging::ColorSpace>)> listener) {
    profileListener_ = std::move(listener);
    // The current space is handed over at once; without this a listener set after the view was
    // shown would hear nothing until the next profile change.
    if (profileListener_) profileListener_(displaySpace_);
}

void CommonGLView::displayProfileChanged() {
    int screenNumber = 0;
    if (const QWindow* window = windowHandle(); window && window->screen())
        screenNumber = static_cast<int>(QGuiApplication::screens().indexOf(window->screen()));
    // A window without a screen keeps index 0, and a screen missing from the list gives -1, which
    // is raised to 0, so the lookup gets no negative number.
    displaySpace_ = platform::ui::displayColorSpace(std::max(0, screenNumber));
    if (profileListener_) profileListener_(displaySpace_);
}

void CommonGLView::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    // The top-level window may have no native handle before it is shown, so the connection is made
    // here and not in the constructor. Testing the stored connection keeps repeated show events
    // from adding further ones, each of which would repeat the profile lookup.
    if (QWindow* window = this->window()->windowHandle(); window && !screenConnection_) {
        screenConnection_ = connect(window, &QWindow::screenChanged, this, [this] { displayProfileChanged(); });
    }
    displayProfileChanged();
}

void CommonGLView::mouseReleaseEvent(QMouseEvent* event) {
    QOpenGLWidget::mouseReleaseEvent(event);
    platform::NotificationCenter::defaultCenter().post(kMoviePreviewClicked);
}

// --- CommonGLViewWithTexture -------------------------------------------------------------------

CommonGLViewWithTexture::CommonGLViewWithTexture(QWidget* parent) : CommonGLView(parent) {
    setAcceptDrops(true);
    setMinimumSize(160, 90);
}

CommonGLViewWithTexture::~CommonGLViewWithTexture() {
    // GL objects can be deleted only with their context current, so the program is released here
    // too and not left to the member destructors. If initializeGL never ran, the texture id is 0
    // and there is nothing to delete.
    if (textureId_ && context()) {
        makeCurrent();
        glDeleteTextures(1, &textureId_);
        program_.reset();
        doneCurrent();
    }
}

std::shared_ptr<const PreviewTexture> CommonGLViewWithTexture::textureIn() const {
    std::lock_guard lock(textureMutex_);
    return textureIn_;
}

void CommonGLViewWithTexture::setTextureIn(std::shared_ptr<const PreviewTexture> texture) {
    {
        std::lock_guard lock(textureMutex_);
        textureIn_ = std::move(texture);
    }
    // The repaint runs on the main thread whatever thread handed the texture over.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void CommonGLViewWithTexture::setHonourAspectRatio(bool honour) {
    honourAspect_ = honour;
    update();
}

QRectF CommonGLViewWithTexture::imageRect() const {
    return imageRect_;
}

void CommonGLViewWithTexture::initializeGL() {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    // Attribute locations take effect at link time, so they are bound before link(); paintGL
    // relies on 0 for position and 1 for texCoord.
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("texCoord", 1);
    // After a failed link the null program makes paintGL stop at the cleared background.
    if (!program_->link()) program_.reset();
    glGenTextures(1, &textureId_);
    glBindTexture(GL_TEXTURE_2D, textureId_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The new GL texture has no pixels yet. Forgetting the last upload makes the next paint send
    // the current frame even if it was already uploaded to an earlier texture.
    uploaded_.reset();
}

void CommonGLViewWithTexture::paintGL() {
    // Widget sizes are in logical units but GL draws in device pixels: at ratio 2, a 400 by 300
    // widget has an 800 by 600 viewport.
    const qreal ratio = devicePixelRatioF();
    const int width = static_cast<int>(this->width() * ratio), height = static_cast<int>(this->height() * ratio);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // This local reference keeps the pixels alive through the whole paint, even if another thread
    // replaces the texture meanwhile.
    const auto texture = textureIn();
    if (!texture || !texture->pixels || !program_ || width <= 0 || height <= 0) {
        imageRect_ = {};
        return;
    }
    const platform::imaging::PixelBuffer& pixels = *texture->pixels;
    glBindTexture(GL_TEXTURE_2D, textureId_);
    // Comparing pointers is enough because uploaded_ keeps its texture alive, so a new one can't
    // reuse the address. Repaints of the same frame skip the upload.
    if (texture != uploaded_) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // GL counts the row length in pixels of 4 bytes: rows of 448 bytes give 112, even if the
        // picture is only 100 wide. It is set back to 0 afterwards because the setting would
        // affect later uploads in this context.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pixels.bytesPerRow() / 4));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width(), pixels.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.planeData());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        uploaded_ = texture;
    }
    platform::Size content = texture->displaySize;
    // Without a usable display size, the pixel dimensions determine the aspect.
    if (content.width <= 0 || content.height <= 0)
        content = {static_cast<float>(pixels.width()), static_cast<float>(pixels.height())};
    const platform::Rect bounds(0, 0, static_cast<float>(width), static_cast<float>(height));
    const platform::Rect r = honourAspect_ ? rectAdjustedToAspectRatio(bounds, content, true) : bounds;
    // y-up rectangle in pixels to normalised device coordinates.
    const float x0 = r.origin.x / static_cast<float>(width) * 2 - 1;
    const float x1 = (r.origin.x + r.size.width) / static_cast<float>(width) * 2 - 1;
    const float y0 = r.origin.y / static_cast<float>(height) * 2 - 1;
    const float y1 = (r.origin.y + r.size.height) / static_cast<float>(height) * 2 - 1;
    // Back to widget units with y flipped. In an 800 by 600 viewport, 1600 by 900 content is
    // fitted to 800 by 450 at y 75, so the quad spans -0.75 to 0.75 vertically; at ratio 2 the
    // stored rectangle is 0, 37.5, 400 by 225.
    imageRect_ = QRectF(r.origin.x / ratio, (height - r.origin.y - r.size.height) / ratio, r.size.width / ratio,
                        r.size.height / ratio);
    // Lower left, lower right, upper right, upper left; the buffer's first row is the top.
    const GLfloat vertices[] = {x0, y0, x1, y0, x1, y1, x0, y1};
    const GLfloat texCoords[] = {0, 1, 1, 1, 1, 0, 0, 0};
    program_->bind();
    program_->setUniformValue("frame", 0);
    glActiveTexture(GL_TEXTURE0);
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    // The arrays are passed by pointer without a copy, so both must stay in scope until
    // glDrawArrays has run.
    program_->setAttributeArray(0, GL_FLOAT, vertices, 2);
    program_->setAttributeArray(1, GL_FLOAT, texCoords, 2);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
}

// Only the presence of URLs is checked here; whether they are local files is decided at the drop.
void CommonGLViewWithTexture::dragEnterEvent(QDragEnterEvent* event) {
    if (delegate() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Non-local URLs are filtered out, and the delegate isn't asked when no path remains. The drop is
// accepted only if the delegate reports that it took the files.
void CommonGLViewWithTexture::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (delegate() && !paths.isEmpty() && delegate()->performDragOperation(paths))
        event->acceptProposedAction();
    else
        event->ignore();
}
