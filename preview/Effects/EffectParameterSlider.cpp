/*
 * Keeps a slider and a text field showing one number and turns input on either into a stored
 * value. Both paths end in setShownValue, which converts degrees back where needed, stores the
 * value, then has showValue update both controls. loadNib builds the controls and fixes the shown
 * range; awakeFromNib uses both, so it has to come after. The slider moves in 1000 whole steps and
 * is coarser than the stored number, so code that moves it must keep its rounded position from
 * being stored.
 */
#include "Effects/EffectParameterSlider.h"

#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "Effects/EffectTransformers.h"
#include "imaging/FilterAttributes.h"
#include "ui/ValueTransformer.h"

using platform::Value;
namespace img = platform::imaging;

EffectSlider::EffectSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void EffectSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) pressed_(true);
    QSlider::mousePressEvent(event);
}

// The end is reported after Qt's handling, so a value change made by the release still falls
// inside the drag.
void EffectSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed_) pressed_(false);
}

Value EffectParameterSlider::angleMinValue() const {
    return Value(number(img::kCIAttributeSliderMin, 0) * static_cast<double>(angleTransformDivisor));
}

Value EffectParameterSlider::angleMaxValue() const {
    return Value(number(img::kCIAttributeSliderMax, 0) * static_cast<double>(angleTransformDivisor));
}

// Null once the control is gone or when boundObject is no QSlider; refresh and showValue test for
// that.
QSlider* EffectParameterSlider::slider() const {
    return dynamic_cast<QSlider*>(boundObject.data());
}

bool EffectParameterSlider::loadNib(const std::string& nib) {
    if (nib != "EffectPropertyEditorSlider" && nib != "EffectPropertyEditorSliderAngle") return false;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* control = new EffectSlider(row);
    control->setPressed([this](bool down) {
        if (down)
            owner().beginContinuousChange();
        else
            owner().endContinuousChange();
    });
    control->setRange(0, kSteps);
    control->setSingleStep(10);
    control->setPageStep(100);
    textField = new QLineEdit(row);
    textField->setFixedWidth(64);
    textField->setAlignment(Qt::AlignRight);
    layout->addWidget(control, 1);
    layout->addWidget(textField);
    makeEditorView(row, 44);
    boundObject = control;

    // The slider's range: the input's slider bounds, else its bounds, else 0 to 1.
    const double low = number(img::kCIAttributeSliderMin, number(img::kCIAttributeMin, 0));
    double high = number(img::kCIAttributeSliderMax, number(img::kCIAttributeMax, 1));
    // An empty or reversed range becomes one unit wide, 5 to 5 turning into 5 to 6, so that
    // showValue does not divide by zero. This happens in stored units, before the degree scaling.
    if (!(high > low)) high = low + 1;
    const double scale = showsDegrees() ? static_cast<double>(angleTransformDivisor) : 1.0;
    shownMinimum_ = low * scale;
    shownMaximum_ = high * scale;

    // A press may move the knob before it counts as held (styles that jump to the pointer):
    // the change begins with the press itself.
    QObject::connect(control, &QSlider::sliderPressed, control, [this] { owner().beginContinuousChange(); });
    QObject::connect(control, &QSlider::sliderReleased, control, [this] { owner().endContinuousChange(); });
    // With a shown range of -2 to 2, position 250 gives -2 + 4 * 250 / 1000 = -1.
    QObject::connect(control, &QSlider::valueChanged, control, [this](int position) {
        setShownValue(shownMinimum_ + (shownMaximum_ - shownMinimum_) * position / kSteps);
    });
    // Text that is no number is replaced by the stored value. A number is not limited to the
    // slider's range: 15 typed into a range of 0 to 10 is stored as 15, and the knob stands at its
    // end.
    QObject::connect(textField, &QLineEdit::editingFinished, textField, [this] {
        bool ok = false;
        const double typed = textField->text().toDouble(&ok);
        if (ok)
            setShownValue(typed);
        else
            refresh();
    });
    return true;
}

void EffectParameterSlider::awakeFromNib() {
    EffectParameter::awakeFromNib();
    // Small ranges show two decimals; larger ones whole numbers where the value is whole.
    auto* validator = new QDoubleValidator(textField);  // owned by the text field
    validator->setNotation(QDoubleValidator::StandardNotation);
    // showValue makes the same test for its text; the two have to agree, or it would write more
    // decimals than the validator accepts.
    if (number(img::kCIAttributeSliderMax, shownMaximum_) <= 10.0) validator->setDecimals(2);
    textField->setValidator(validator);
    refresh();
}

double EffectParameterSlider::toShown(const Value& stored) const {
    if (!showsDegrees()) return stored.isNumber() ? stored.doubleValue() : shownMinimum_;
    const Value shown =
        platform::ui::ValueTransformer::valueTransformerForName("AngleTransform")->transformedValue(stored);
    return shown.isNumber() ? shown.doubleValue() : shownMinimum_;
}

double EffectParameterSlider::shownValue() const {
    return toShown(value());
}

void EffectParameterSlider::setShownValue(double shown) {
    Value stored(shown);
    if (showsDegrees())
        stored = platform::ui::ValueTransformer::valueTransformerForName("AngleTransform")
                     ->reverseTransformedValue(Value(shown));
    setValue(stored);
    showValue(shown);
}

void EffectParameterSlider::showValue(double shown) {
    if (textField) {
        const bool twoDecimals = number(img::kCIAttributeSliderMax, shownMaximum_) <= 10.0;
        textField->setText(twoDecimals ? QString::number(shown, 'f', 2) : QString::number(shown, 'g', 6));
    }
    if (QSlider* control = slider()) {
        if (control->isSliderDown()) return;  // the user holds the knob
        // Without the block, setValue would emit valueChanged and store the rounded position:
        // 0.1234 in a range of 0 to 1 lands on step 123 and would come back as 0.123.
        const QSignalBlocker quiet(control);
        const double fraction = (shown - shownMinimum_) / (shownMaximum_ - shownMinimum_);
        control->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
    }
}

void EffectParameterSlider::refresh() {
    if (slider()) showValue(shownValue());
}

void EffectParameterSlider::prepareForDealloc() {
    EffectParameter::prepareForDealloc();
    // The field could still emit editingFinished later, and its handler uses this object.
    if (textField) textField->disconnect();
}
