#pragma once
// The editor of one input of the selected effect. Which editor class and which editor view
// ("nib") an input gets follows from its attribute dictionary (`classForMetaData`,
// `nibNameForClassAndType`); each editor view is built by code under its nib's name. The value
// is read from and written to the owner (the properties controller) under the input key.
//
// Number inputs whose type is neither scalar, distance nor angle get an editor too: booleans a
// check box, counts and integers a spin box, times and untyped numbers a slider.
//
// Threads: the main thread only.

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "foundation/KeyValueObserving.h"
#include "foundation/Value.h"

// What an editor needs of its owner: values by input key, and the bracket of a continuous
// change (a slider drag) that the owner records as one undo step.
class EffectParameterOwner : public platform::KeyValueObservable {
public:
    virtual void beginContinuousChange() = 0;
    virtual void endContinuousChange() = 0;
};

class EffectParameter : public platform::KeyValueObservable {
public:
    static constexpr const char* kClassName = "EffectParameter";

    // The editor class for an input ("EffectParameterSlider", "EffectParameter",
    // "EffectParameterImage", "EffectParameterPosition"), or empty when none edits it.
    static std::string classForMetaData(const platform::Value::Dictionary& metadata);
    static std::string nibNameForClassAndType(const platform::Value::Dictionary& metadata);
    // The editor of the input with its view built. Raises "EffectProperties" "Unable to load nib
    // file" when the input has no editor view.
    static std::unique_ptr<EffectParameter> make(EffectParameterOwner& owner, const std::string& name,
                                                 const platform::Value::Dictionary& metadata);

    EffectParameter(EffectParameterOwner& owner, std::string name, platform::Value::Dictionary metadata);
    ~EffectParameter() override;
    EffectParameter(const EffectParameter&) = delete;
    EffectParameter& operator=(const EffectParameter&) = delete;

    const std::string& name() const { return name_; }
    const platform::Value::Dictionary& metadata() const { return metadata_; }
    platform::Value value() const;
    // Announces the input key on this editor around the owner's write.
    void setValue(const platform::Value& value);
    platform::Value minValue() const;
    platform::Value maxValue() const;
    QWidget* view() const { return paramView; }
    // Detaches the control from this editor (before the owner lets it go).
    virtual void prepareForDealloc();
    // Shows the owner's current value in the control.
    virtual void refresh();

    platform::Value valueForKey(std::string_view key) const override;
    void setValueForKey(const platform::Value& value, std::string_view key) override;

    // Outlets of the editor view.
    QPointer<QLabel> label;
    QPointer<QWidget> boundObject;
    QPointer<QWidget> paramView;

protected:
    // Builds the editor view named `nib`; false when this class has no view of that name.
    virtual bool loadNib(const std::string& nib);
    // After the view is built: the caption.
    virtual void awakeFromNib();
    // A view with its caption above `control`, `height` points high.
    QWidget* makeEditorView(QWidget* control, int height);
    EffectParameterOwner& owner() const { return owner_; }
    double number(const char* attributeKey, double fallback) const;
    std::string attribute(const char* key) const;

private:
    EffectParameterOwner& owner_;  // not owned: the owner outlives its editors
    std::string name_;
    platform::Value::Dictionary metadata_;
};

// The colour control of the colour editor: a swatch that opens the colour dialog when clicked.
class ColorWell : public QWidget {
public:
    explicit ColorWell(QWidget* parent = nullptr);
    const QColor& color() const { return color_; }
    // Shows the colour; with `notify` the change is reported as the user's.
    void setColor(const QColor& color, bool notify);
    void setColorChanged(std::function<void(const QColor&)> changed) { changed_ = std::move(changed); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor color_;
    std::function<void(const QColor&)> changed_;
};
