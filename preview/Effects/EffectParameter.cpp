/*
 * Picks, builds and runs the editor of one effect input. The input's attribute dictionary decides
 * both the editor class and the name of its view; the factory constructs the object, has it build
 * that view, then fills in the caption and the current value, in that order. The editor keeps no
 * copy of the value: a user's change goes from the control through the setter to the owner, and a
 * refresh carries the owner's value back to the control without reporting it as a change. The
 * swatch widget used for colour inputs is here too.
 */
#include "Effects/EffectParameter.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "Effects/EffectParameterImage.h"
#include "Effects/EffectParameterPosition.h"
#include "Effects/EffectParameterSlider.h"
#include "Effects/EffectTransformers.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/archiving/ArchivedColor.h"
#include "imaging/FilterAttributes.h"
#include "ui/ValueTransformer.h"

using platform::Value;
namespace img = platform::imaging;

namespace {
constexpr int kCaptionHeight = 16;

// A missing key gives a shared empty Value, so callers test the type instead of a pointer.
// Otherwise the reference points into the dictionary and is good only as long as that entry lives.
const Value& entry(const Value::Dictionary& metadata, const char* key) {
    static const Value none;
    const auto found = metadata.find(key);
    return found == metadata.end() ? none : found->second;
}

// A missing entry and one that is not a string both come back as an empty string, so an odd
// dictionary falls through the comparisons below instead of raising here.
std::string text(const Value::Dictionary& metadata, const char* key) {
    const Value& value = entry(metadata, key);
    return value.isString() ? value.stringValue() : std::string();
}
}  // namespace

// --- Choice of editor -----------------------------------------------------------------------

std::string EffectParameter::classForMetaData(const Value::Dictionary& metadata) {
    const std::string cls = text(metadata, img::kCIAttributeClass);
    // The type matters for numbers only; colours, images and vectors are settled by the class
    // alone.
    const std::string type = text(metadata, img::kCIAttributeType);
    if (cls == img::kCIAttributeClassNumber) {
        if (type == img::kCIAttributeTypeScalar || type == img::kCIAttributeTypeDistance ||
            type == img::kCIAttributeTypeAngle)
            return "EffectParameterSlider";
        // Booleans, counts and integers: a check box or a spin box; times and the rest: a slider.
        if (type == img::kCIAttributeTypeBoolean || type == img::kCIAttributeTypeCount ||
            type == img::kCIAttributeTypeInteger)
            return "EffectParameter";
        return "EffectParameterSlider";
    }
    if (cls == img::kCIAttributeClassColor) return "EffectParameter";
    if (cls == img::kCIAttributeClassImage) return "EffectParameterImage";
    if (cls == img::kCIAttributeClassVector) return "EffectParameterPosition";
    // An unknown class gives an empty name. make() still constructs a plain EffectParameter for
    // it, but the view name is empty for the same classes, so it raises before the editor is
    // handed out.
    return {};
}

std::string EffectParameter::nibNameForClassAndType(const Value::Dictionary& metadata) {
    // Keep this in step with classForMetaData: the name returned has to be one that the chosen
    // class's loadNib knows, or make() raises. For example, a number of type count gives the class
    // EffectParameter and the view EffectPropertyEditorSpinBox, which EffectParameter::loadNib
    // builds.
    const std::string cls = text(metadata, img::kCIAttributeClass);
    const std::string type = text(metadata, img::kCIAttributeType);
    if (cls == img::kCIAttributeClassNumber) {
        if (type == img::kCIAttributeTypeAngle) return "EffectPropertyEditorSliderAngle";
        if (type == img::kCIAttributeTypeBoolean) return "EffectPropertyEditorCheckBox";
        if (type == img::kCIAttributeTypeCount || type == img::kCIAttributeTypeInteger)
            return "EffectPropertyEditorSpinBox";
        return "EffectPropertyEditorSlider";
    }
    if (cls == img::kCIAttributeClassColor) return "EffectPropertyEditorColour";
    if (cls == img::kCIAttributeClassImage) return "EffectPropertyEditorNSImage";
    if (cls == img::kCIAttributeClassVector)
        return type == img::kCIAttributeTypeRectangle ? "EffectPropertyEditorRectangle"
                                                      : "EffectPropertyEditorPosition";
    return {};
}

std::unique_ptr<EffectParameter> EffectParameter::make(EffectParameterOwner& owner, const std::string& name,
                                                       const Value::Dictionary& metadata) {
    // Comes first because awakeFromNib() below calls refresh(), which looks transformers up by
    // name.
    registerEffectValueTransformers();
    const std::string cls = classForMetaData(metadata);
    std::unique_ptr<EffectParameter> parameter;
    if (cls == "EffectParameterSlider") {
        // The class name does not tell angles from other sliders, so the type is read again; the
        // view name makes the same split.
        if (text(metadata, img::kCIAttributeType) == img::kCIAttributeTypeAngle)
            parameter = std::make_unique<EffectParameterSliderAngle>(owner, name, metadata);
        else
            parameter = std::make_unique<EffectParameterSlider>(owner, name, metadata);
    } else if (cls == "EffectParameterImage") {
        parameter = std::make_unique<EffectParameterImage>(owner, name, metadata);
    } else if (cls == "EffectParameterPosition") {
        parameter = std::make_unique<EffectParameterPosition>(owner, name, metadata);
    } else {
        parameter = std::make_unique<EffectParameter>(owner, name, metadata);
    }
    // loadNib and awakeFromNib are virtual and so are called on the finished object; from the base
    // constructor they would reach the base versions. If the raise below happens, the unique_ptr
    // destroys the half-built editor and its view.
    const std::string nib = nibNameForClassAndType(metadata);
    if (nib.empty() || !parameter->loadNib(nib))
        platform::Exception::raise("EffectProperties", "Unable to load nib file");
    parameter->awakeFromNib();
    return parameter;
}

// --- The editor ---------------------------------------------------------------------------

EffectParameter::EffectParameter(EffectParameterOwner& owner, std::string name, Value::Dictionary metadata)
    : owner_(owner), name_(std::move(name)), metadata_(std::move(metadata)) {}

// paramView is a QPointer: it reads null once a Qt parent has deleted the view, and deleting null
// does nothing, so the view is not freed twice. Deleting it here also ends the callbacks that
// captured this editor.
EffectParameter::~EffectParameter() {
    // The view leaves the background with its editor (Qt deletes it from its parent too).
    delete paramView.data();
}

Value EffectParameter::value() const {
    return owner_.valueForKey(name_);
}

void EffectParameter::setValue(const Value& value) {
    // The owner's write runs inside the change bracket, so observers of this editor are told about
    // the key around the actual change.
    changeValueForKey(name_, [&] { owner_.setValueForKey(value, name_); });
}

// An entry that is missing or not a number gives the fallback, which lets callers nest calls to
// try several keys in turn.
double EffectParameter::number(const char* attributeKey, double fallback) const {
    const Value& value = entry(metadata_, attributeKey);
    return value.isNumber() ? value.doubleValue() : fallback;
}

std::string EffectParameter::attribute(const char* key) const {
    return text(metadata_, key);
}

Value EffectParameter::minValue() const {
    return entry(metadata_, img::kCIAttributeSliderMin);
}

Value EffectParameter::maxValue() const {
    return entry(metadata_, img::kCIAttributeSliderMax);
}

Value EffectParameter::valueForKey(std::string_view key) const {
    // "value" and the input's own name are two keys for the same thing. The name is compared
    // before the limits, so an input that happened to be called minValue would answer with its
    // value.
    if (key == "value" || key == name_) return value();
    if (key == "minValue") return minValue();
    if (key == "maxValue") return maxValue();
    return KeyValueObservable::valueForKey(key);
}

void EffectParameter::setValueForKey(const Value& value, std::string_view key) {
    if (key == "value" || key == name_) return setValue(value);
    KeyValueObservable::setValueForKey(value, key);
}

void EffectParameter::prepareForDealloc() {
    if (boundObject) boundObject->disconnect();
}

// Sets paramView and boundObject as well as returning the view. Callers that wrap the real control
// in a holder must set boundObject again afterwards, since here it becomes the holder.
QWidget* EffectParameter::makeEditorView(QWidget* control, int height) {
    auto* view = new QWidget;  // owned by this editor until the background adopts it
    view->setObjectName(QString::fromStdString(name_));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(2);
    label = new QLabel(view);
    label->setFixedHeight(kCaptionHeight);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    layout->addWidget(label);
    control->setParent(view);
    layout->addWidget(control, 1);
    // The caption (16) and the spacing (2) come out of the height: 44 leaves 26 for the control,
    // enough for the 22 high colour well.
    view->resize(420, height);
    paramView = view;
    boundObject = control;
    return view;
}

void EffectParameter::awakeFromNib() {
    if (label) label->setText(QString::fromStdString(platform::format("%@:", attribute(img::kCIAttributeDisplayName))));
    // refresh() is virtual, so a subclass shows its first value through its own version.
    refresh();
}

bool EffectParameter::loadNib(const std::string& nib) {
    if (nib == "EffectPropertyEditorColour") {
        auto* well = new ColorWell;
        well->setFixedSize(52, 22);
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(well);
        row->addStretch(1);
        makeEditorView(holder, 44);
        // Has to follow makeEditorView, which has just pointed boundObject at the holder;
        // refresh() finds the well by casting boundObject.
        boundObject = well;
        // Runs for the user's choices, not for refresh(), which sets the colour with notify off.
        // The chosen colour is turned back into the stored form by the reverse of the transformer
        // that refresh() uses.
        well->setColorChanged([this](const QColor& color) {
            const auto transformer = platform::ui::ValueTransformer::valueTransformerForName("CIColorNSColorTransform");
            setValue(transformer->reverseTransformedValue(Value(std::make_shared<platform::ArchivedColor>(
                static_cast<float>(color.redF()), static_cast<float>(color.greenF()), static_cast<float>(color.blueF()),
                static_cast<float>(color.alphaF())))));
        });
        return true;
    }
    if (nib == "EffectPropertyEditorCheckBox") {
        auto* box = new QCheckBox(QString::fromStdString(attribute(img::kCIAttributeDisplayName)));
        makeEditorView(box, 40);
        QObject::connect(box, &QCheckBox::toggled, box, [this](bool on) { setValue(Value(on)); });
        return true;
    }
    if (nib == "EffectPropertyEditorSpinBox") {
        auto* spin = new QSpinBox;
        // The slider limit is preferred, then the plain limit, then 0 and 100. Limits of 0.5 and
        // 9.2 become 0 and 10, because rounding outwards keeps the whole given range reachable.
        const double low = number(img::kCIAttributeSliderMin, number(img::kCIAttributeMin, 0));
        const double high = number(img::kCIAttributeSliderMax, number(img::kCIAttributeMax, 100));
        // Clamping before the cast keeps huge limits within int, where converting an out-of-range
        // double would be undefined.
        const auto bound = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
        spin->setRange(bound(std::floor(low)), bound(std::ceil(high)));
        spin->setMaximumWidth(120);
        makeEditorView(spin, 44);
        // Connected only after setRange, which may itself move the value: a minimum of 1 lifts the
        // initial 0 to 1, and that must not be written to the owner.
        QObject::connect(spin, &QSpinBox::valueChanged, spin, [this](int v) { setValue(Value(v)); });
        return true;
    }
    return false;
}

void EffectParameter::refresh() {
    const Value current = value();
    // The control's type selects how the value is shown. Subclasses with other controls override
    // this method.
    if (auto* well = dynamic_cast<ColorWell*>(boundObject.data())) {
        const auto transformer = platform::ui::ValueTransformer::valueTransformerForName("CIColorNSColorTransform");
        const Value shown = transformer->transformedValue(current);
        // When the transformer yields no colour, the well keeps the one it had.
        if (const auto color = shown.isObject() ? shown.objectAs<platform::ArchivedColor>() : nullptr)
            well->setColor(QColor::fromRgbF(color->red(), color->green(), color->blue(), color->alpha()), false);
    } else if (auto* box = dynamic_cast<QCheckBox*>(boundObject.data())) {
        // Without the blocker, setChecked would emit toggled and write the value just read back to
        // the owner as if the user had changed it. The spin box below needs the same.
        const QSignalBlocker quiet(box);
        box->setChecked(current.boolValue());
    } else if (auto* spin = dynamic_cast<QSpinBox*>(boundObject.data())) {
        const QSignalBlocker quiet(spin);
        // A value that is not a number shows as 0, and the box then limits it to its range. With a
        // range of 1 to 10 it displays 1, while the owner's value stays untouched.
        spin->setValue(current.isNumber() ? current.intValue() : 0);
    }
}

// --- Colour well ----------------------------------------------------------------------------

ColorWell::ColorWell(QWidget* parent) : QWidget(parent), color_(Qt::white) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to choose a colour"));
}

void ColorWell::setColor(const QColor& color, bool notify) {
    // Choosing the colour already shown neither repaints nor reports, so it causes no write to the
    // owner.
    if (color == color_) return;
    color_ = color;
    update();
    if (notify && changed_) changed_(color_);
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Half a pixel inwards, so that the outline, centred on the frame's edge, is not cut off by
    // the widget's border.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QColor(110, 110, 110));
    painter.setBrush(QColor(236, 236, 236));
    painter.drawRoundedRect(frame, 3, 3);
    painter.setPen(QColor(150, 150, 150));
    painter.setBrush(color_);
    painter.drawRect(frame.adjusted(4, 4, -4, -4));
}

void ColorWell::mouseReleaseEvent(QMouseEvent* event) {
    // The click counts on release and only inside the well, so the user can back out by dragging
    // off it first.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const QColor chosen =
        QColorDialog::getColor(color_, this, QStringLiteral("Colours"), QColorDialog::ShowAlphaChannel);
    // A cancelled dialog returns an invalid colour, which leaves the well and the stored value
    // alone.
    if (chosen.isValid()) setColor(chosen, true);
}
