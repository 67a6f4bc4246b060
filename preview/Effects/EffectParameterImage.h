#pragma once
// The image editor of an image input: a well that shows the picture and takes a dropped file,
// with buttons to choose a file and to clear it. The stored value is the file's URL; it is
// taken only when the picture can be read through "CIImageNSImageTransform", that is a local
// regular file within the image reader's limits; anything else is refused with a message and
// the stored value stays as it was.
//
// Threads: the main thread only.

#include <QLabel>
#include <QPointer>
#include <string>

#include "Effects/EffectParameter.h"

class EffectParameterImage;

class EffectParameterImageView : public QLabel {
public:
    explicit EffectParameterImageView(QWidget* parent = nullptr);
    EffectParameterImage* imageController = nullptr;  // the editor that owns this view

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class EffectParameterImage : public EffectParameter {
public:
    using EffectParameter::EffectParameter;

    // Button actions.
    void findImage();
    void clearImage();
    // Takes the file at `url` as the input's image; false (nothing stored) when it is refused.
    bool useImageURL(const platform::URL& url);
    void refresh() override;
    EffectParameterImageView* imageView() const;
    // The message of the last refusal (empty after an accepted image).
    const QString& refusal() const { return refusal_; }

protected:
    bool loadNib(const std::string& nib) override;

private:
    QPointer<QLabel> status_;
    QString refusal_;
};
