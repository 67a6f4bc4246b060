/*
 * Lets the user give an image input its picture by dropping a file, choosing one in a dialog or
 * clearing it. Drops and the dialog end in the same routine, which decodes the file first and
 * stores its URL only if that succeeds; otherwise it shows the reason and keeps the old value.
 * Refreshing goes the other way, turning the stored value into a picture for the well. The well
 * holds a plain pointer back to its editor, which deletes the view in its destructor.
 */
#include "Effects/EffectParameterImage.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include "Effects/EffectTransformers.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "ui/ValueTransformer.h"

using platform::Value;

namespace {
constexpr const char* kClassName = "EffectParameterImage";
}

EffectParameterImageView::EffectParameterImageView(QWidget* parent) : QLabel(parent) {
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setMinimumSize(96, 72);
    setText(QStringLiteral("Drop an image here"));
}

void EffectParameterImageView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag not accepted here gets no drop event. Any URL passes at this point; whether it is
    // usable is decided on the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EffectParameterImageView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Of several dropped files just the first is used.
    if (urls.isEmpty() || !imageController) return;
    const QUrl& first = urls.front();
    logLine(kClassName, "Using image %@", first.toString().toStdString());
    // Only a local file's URL is handed on; anything else is refused by the editor.
    const platform::URL url = first.isLocalFile() ? platform::URL::fileURL(first.toLocalFile().toStdString())
                                                  : platform::URL{"", first.toString().toStdString()};
    // The drop is accepted only if the image was taken, so the drag's source learns the real
    // outcome.
    if (imageController->useImageURL(url))
        event->acceptProposedAction();
    else
        event->ignore();
}

bool EffectParameterImage::loadNib(const std::string& nib) {
    if (nib != "EffectPropertyEditorNSImage") return false;
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* well = new EffectParameterImageView(body);
    well->imageController = this;
    // The size has to be fixed now: the first refresh() runs right after loading, before any
    // layout pass, and scales the picture to the well's size.
    well->setFixedSize(120, 90);
    row->addWidget(well);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), body);
    choose->setObjectName(QStringLiteral("findImage"));
    auto* clear = new QPushButton(QStringLiteral("Clear"), body);
    clear->setObjectName(QStringLiteral("clearImage"));
    status_ = new QLabel(body);
    status_->setWordWrap(true);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, QColor(150, 30, 30));
    status_->setPalette(palette);
    column->addWidget(choose);
    column->addWidget(clear);
    column->addWidget(status_, 1);
    row->addLayout(column, 1);
    makeEditorView(body, 112);
    // Replaces the body that makeEditorView stored. imageView() casts boundObject, so without this
    // line it would return null and refresh() would show nothing.
    boundObject = well;
    QObject::connect(choose, &QPushButton::clicked, choose, [this] { findImage(); });
    QObject::connect(clear, &QPushButton::clicked, clear, [this] { clearImage(); });
    return true;
}

EffectParameterImageView* EffectParameterImage::imageView() const {
    // Null before the view is built and after it has been deleted; callers check for that.
    return dynamic_cast<EffectParameterImageView*>(boundObject.data());
}

void EffectParameterImage::findImage() {
    // The panel's last folder is kept under the platform's frame name for it.
    QSettings settings;
    const QString key = QStringLiteral("drVideoFiles/folder");
    const QString file = QFileDialog::getOpenFileName(
        paramView, QStringLiteral("Choose an Image"), settings.value(key).toString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.bmp *.gif);;All Files (*)"));
    // An empty name means that the dialog was cancelled; value and remembered folder stay as they
    // are.
    if (file.isEmpty()) return;
    // Stored before the image is tried, so the folder is remembered even when the file is then
    // refused.
    settings.setValue(key, QFileInfo(file).absolutePath());
    const platform::URL url = platform::URL::fileURL(file.toStdString());
    logMessage(kClassName, kLoggingDebug, "Loading image from %@", url.absoluteString());
    useImageURL(url);
}

void EffectParameterImage::clearImage() {
    refusal_.clear();
    // An empty Value stands for no image; refresh() then finds no picture for it and puts the
    // prompt back.
    setValue(Value());
    refresh();
}

bool EffectParameterImage::useImageURL(const platform::URL& url) {
    if (!url.isFileURL()) {
        refusal_ = QStringLiteral("Only images stored on this computer can be used.");
    } else {
        try {
            // Decoding comes before setValue, so a file that cannot be read throws while the
            // stored value is still untouched.
            const auto image = editorImageFromURL(url);
            refusal_.clear();
            setValue(Value(url));
            // Shows the image just decoded instead of calling refresh(), which would send the URL
            // through the transformer again. The 120 by 90 well leaves 114 by 84 for the picture,
            // so one of 400 by 300 is scaled by 0.28 to 112 by 84.
            if (auto* view = imageView())
                view->setPixmap(QPixmap::fromImage(image->image())
                                    .scaled(view->size() - QSize(6, 6), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            if (status_) status_->clear();
            return true;
        } catch (const platform::Exception& e) {
            logMessage(kClassName, kLoggingDebug, "Refused the image %@: %@", url.absoluteString(), e.reason());
            refusal_ = QString::fromStdString(e.reason());
        }
    }
    // Reached by refusals only, since success has returned above. The well goes on showing the
    // earlier picture, matching the value that was kept.
    if (status_) status_->setText(refusal_);
    return false;
}

void EffectParameterImage::refresh() {
    auto* view = imageView();
    if (!view) return;
    const auto transformer = platform::ui::ValueTransformer::valueTransformerForName("CIImageNSImageTransform");
    const Value shown = transformer->transformedValue(value());
    // A value that does not turn into an image, such as the empty one, falls through to the
    // prompt.
    if (const auto image = shown.isObject() ? shown.objectAs<EditorImage>() : nullptr) {
        logMessage(kClassName, kLoggingDebug, "Setup the image to %@", value().description());
        view->setPixmap(QPixmap::fromImage(image->image())
                            .scaled(view->size() - QSize(6, 6), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        logMessage(kClassName, kLoggingDebug, "Got a %@ back from the transformer",
                   std::string(platform::typeName(shown.type())));
        // The order matters: a label holds either a pixmap or a text, and setting the pixmap last
        // would wipe the prompt.
        view->setPixmap(QPixmap());
        view->setText(QStringLiteral("Drop an image here"));
    }
}
