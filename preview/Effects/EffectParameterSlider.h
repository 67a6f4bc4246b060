#pragma once
// The slider editor of a number input (scalars, distances, times) with a text field beside
// it; `EffectParameterSliderAngle` shows angles in degrees through "AngleTransform" while the
// value stays in radians. A drag from press to release is one change for undo, and the value
// is stored (and the preview told) at every step of it.
//
// Threads: the main thread only.

#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <functional>

#include "Effects/EffectParameter.h"

// The slider of the editor: reports the left button's press and release around Qt's own
// handling, so a change that the press itself makes belongs to the drag.
class EffectSlider final : public QSlider {
public:
    explicit EffectSlider(QWidget* parent = nullptr);
    void setPressed(std::function<void(bool down)> pressed) { pressed_ = std::move(pressed); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(bool)> pressed_;
};

class EffectParameterSlider : public EffectParameter {
public:
    static constexpr int kSteps = 1000;  // slider positions between the minimum and the maximum

    using EffectParameter::EffectParameter;

    platform::Value angleMinValue() const;
    platform::Value angleMaxValue() const;
    void prepareForDealloc() override;
    void refresh() override;

    QSlider* slider() const;
    QPointer<QLineEdit> textField;
    // Shown range (degrees for the angle editor).
    double shownMinimum() const { return shownMinimum_; }
    double shownMaximum() const { return shownMaximum_; }
    // Stores a shown value (degrees for angles) as the input's value.
    void setShownValue(double shown);
    double shownValue() const;

protected:
    bool loadNib(const std::string& nib) override;
    void awakeFromNib() override;
    virtual bool showsDegrees() const { return false; }

private:
    double toShown(const platform::Value& stored) const;
    void showValue(double shown);

    double shownMinimum_ = 0;
    double shownMaximum_ = 1;
};

class EffectParameterSliderAngle : public EffectParameterSlider {
public:
    using EffectParameterSlider::EffectParameterSlider;

protected:
    bool showsDegrees() const override { return true; }
};
