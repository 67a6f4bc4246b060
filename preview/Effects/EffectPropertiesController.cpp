/*
 * Turns the selected effect's filter description into a column of editors and passes their reads
 * and writes on to the effect. editEffect drives it: it switches scroll view and effect and clears
 * the old editors, then resetAttributesView picks and sorts the input keys, addParameter makes the
 * editors and setupViews places them. A write goes through setValueForKey to the effect, and the
 * observer on "effectValues" has the editors read their values again. The background widget is
 * owned either by ownedBackground_ or by the scroll view, while background_ points at it in both
 * cases.
 */
#include "Effects/EffectPropertiesController.h"

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "CompressionPreset.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "SelectedEffect.h"
#include "Widgets/PanelViews.h"
#include "imaging/FilterAttributes.h"
#include "store/ManagedObjectContext.h"
#include "store/UndoManager.h"

using platform::Value;
namespace img = platform::imaging;

namespace {

// The empty string is static so that the returned reference stays valid; a found text lives only
// as long as the dictionary passed in.
const std::string& text(const Value::Dictionary& metadata, const char* key) {
    static const std::string none;
    const auto found = metadata.find(key);
    return found != metadata.end() && found->second.isString() ? found->second.stringValue() : none;
}

// Position in a fixed order; absent or unknown entries rank after every listed one.
std::size_t rank(const std::string& entry, const std::vector<std::string>& order) {
    // The search gives end() for an unlisted entry, so among the four classes an image ranks 0, a
    // number 3 and anything else 4.
    const auto found = std::find(order.begin(), order.end(), entry);
    return static_cast<std::size_t>(found - order.begin());
}

const std::vector<std::string>& classOrder() {
    static const std::vector<std::string> order = {img::kCIAttributeClassImage, img::kCIAttributeClassVector,
                                                   img::kCIAttributeClassColor, img::kCIAttributeClassNumber};
    return order;
}

const std::vector<std::string>& typeOrder() {
    static const std::vector<std::string> order = {img::kCIAttributeTypeDistance, img::kCIAttributeTypeAngle,
                                                   img::kCIAttributeTypeScalar};
    return order;
}

platform::store::UndoManager* undoManagerOf(const std::shared_ptr<SelectedEffect>& effect) {
    if (!effect || !effect->managedObjectContext()) return nullptr;
    return effect->managedObjectContext()->undoManager();
}

}  // namespace

EffectPropertiesController::EffectPropertiesController()
    : ownedBackground_(std::make_unique<NSOpaqueGrayRulerView>()), background_(ownedBackground_.get()) {
    ownedBackground_->setObjectName(QStringLiteral("effectPropertiesBackground"));
}

// The open undo group goes first, because closing it needs the selected effect. The editors go
// next, and clearing the effect then removes the observer that captures this object.
EffectPropertiesController::~EffectPropertiesController() {
    closeContinuousChange();
    dropEditors();
    setSelectedEffect(nullptr);
    // Take the background back from a scroll view that still shows it, so it ends with us.
    if (scrollView_ && background_ && scrollView_->widget() == background_) {
        ownedBackground_.reset(static_cast<NSOpaqueGrayRulerView*>(scrollView_->takeWidget()));
    }
}

// The same effect again keeps its metadata and observer. Editors are not rebuilt here and an open
// undo group is not closed; editEffect does both around this call.
void EffectPropertiesController::setSelectedEffect(std::shared_ptr<SelectedEffect> effect) {
    if (effect == selectedEffect_) return;
    if (selectedEffect_ && valuesObserver_) selectedEffect_->removeObserver(valuesObserver_);
    valuesObserver_ = 0;
    selectedEffect_ = std::move(effect);
    metadata_ = selectedEffect_ ? selectedEffect_->effectMetadata() : Value::Dictionary{};
    if (selectedEffect_) {
        // Values changed elsewhere (undo, paste) show at once.
        valuesObserver_ =
            selectedEffect_->addObserver("effectValues", [this](const platform::KeyValueChange&) { refreshEditors(); });
    }
}

void EffectPropertiesController::setScrollView(QScrollArea* scrollView) {
    if (scrollView == scrollView_) return;
    if (scrollView_ && background_ && scrollView_->widget() == background_) {
        ownedBackground_.reset(static_cast<NSOpaqueGrayRulerView*>(scrollView_->takeWidget()));
    }
    scrollView_ = scrollView;
    if (!scrollView_) return;
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // setupViews computes the background's size itself, so the scroll view must not stretch it.
    scrollView_->setWidgetResizable(false);
    scrollView_->verticalScrollBar()->setSingleStep(12);
}

void EffectPropertiesController::editEffect(std::shared_ptr<SelectedEffect> effect, QScrollArea* scrollView) {
    setScrollView(scrollView);
    // This has to precede the change of effect: the group is closed on the undo manager of the
    // effect selected at that moment, and would otherwise stay open on the old one.
    closeContinuousChange();
    setSelectedEffect(std::move(effect));
    setEmptyText(QString());
    resetAttributesView();
}

void EffectPropertiesController::dropEditors() {
    for (const auto& parameter : properties_) parameter->prepareForDealloc();
    properties_.clear();
}

void EffectPropertiesController::setEmptyText(const QString& textToShow) {
    dropEditors();
    NSOpaqueGrayRulerView* const background = background_.data();
    // The pointer clears itself when a scroll view that owned the background is destroyed.
    if (!background) return;
    background->setText(textToShow);
    putBackgroundIntoScrollview();
    if (scrollView_) background->resize(scrollView_->viewport()->size());
    background->update();
}

void EffectPropertiesController::putBackgroundIntoScrollview() {
    NSOpaqueGrayRulerView* const background = background_.data();
    if (!scrollView_ || !background || scrollView_->widget() == background) return;
    background->resize(scrollView_->viewport()->size());
    scrollView_->setWidget(ownedBackground_.release());  // the scroll view owns it now
    scrollView_->update();
}

bool EffectPropertiesController::isInputKey(std::string_view key) const {
    const auto found = metadata_.find(key);
    return found != metadata_.end() && found->second.isDictionary();
}

Value EffectPropertiesController::valueForKey(std::string_view key) const {
    if (selectedEffect_ && isInputKey(key)) return selectedEffect_->effectValue(key);
    return EffectParameterOwner::valueForKey(key);
}

void EffectPropertiesController::setValueForKey(const Value& value, std::string_view key) {
    if (!selectedEffect_ || !isInputKey(key)) return EffectParameterOwner::setValueForKey(value, key);
    const auto effect = selectedEffect_;  // the write may reach observers that change the selection
    changeValueForKey(key, [&] { effect->setEffectValue(value, std::string(key)); });
    // The local pointer keeps the preset alive while its raw pointer is in use. The announcement
    // comes after the write, so it is about the new value.
    const auto preset = effect->preset();
    CIFilterFactory::advertiseNewFilterStackFor(preset.get());
}

bool EffectPropertiesController::keysAccordingToClass(const Value::Dictionary& a, const Value::Dictionary& b) {
    const std::size_t classA = rank(text(a, img::kCIAttributeClass), classOrder());
    const std::size_t classB = rank(text(b, img::kCIAttributeClass), classOrder());
    // An image input (0) comes before a number (3) whatever their types. Where the ranks below are
    // equal too, the result is false both ways and the stable sort keeps the keys' order.
    if (classA != classB) return classA < classB;
    const std::string& typeA = text(a, img::kCIAttributeType);
    const std::string& typeB = text(b, img::kCIAttributeType);
    if (typeA.empty() || typeB.empty())
        return text(a, img::kCIAttributeDisplayName) < text(b, img::kCIAttributeDisplayName);
    return rank(typeA, typeOrder()) < rank(typeB, typeOrder());
}

void EffectPropertiesController::resetAttributesView() {
    putBackgroundIntoScrollview();
    dropEditors();
    currentHeight_ = 0;
    totalHeight_ = 0;
    if (!selectedEffect_) return setupViews();
    std::vector<std::string> keys;
    // Stored keys without metadata get in here; they sort behind the four known classes through an
    // empty dictionary and are skipped before addParameter.
    for (const auto& [key, value] : selectedEffect_->effectAttributes()) {
        if (key != img::kCIInputImageKey) keys.push_back(key);
    }
    // An image input has no default value, so it is absent from the stored values until one is
    // chosen; it is edited all the same, or it could never be set.
    for (const auto& [key, value] : metadata_) {
        if (key == img::kCIInputImageKey || !value.isDictionary()) continue;
        if (text(value.dictionaryValue(), img::kCIAttributeClass) == img::kCIAttributeClassImage &&
            std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    const auto metadataOf = [this](const std::string& key) {
        const auto found = metadata_.find(key);
        return found != metadata_.end() && found->second.isDictionary() ? found->second.dictionaryValue()
                                                                        : Value::Dictionary{};
    };
    // The temporaries from metadataOf live until the comparison returns, which the references that
    // text gives into them need.
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
        return keysAccordingToClass(metadataOf(a), metadataOf(b));
    });
    for (const auto& key : keys) {
        if (isInputKey(key)) addParameter(key, metadataOf(key));
    }
    setupViews();
}

// An input without an editor class, or whose editor has no view, adds nothing to properties_ or
// totalHeight_, so the background is not sized for it.
void EffectPropertiesController::addParameter(const std::string& key, const Value::Dictionary& metadata) {
    if (EffectParameter::classForMetaData(metadata).empty()) return;  // no editor for this input
    auto parameter = EffectParameter::make(*this, key, metadata);
    QWidget* view = parameter->view();
    if (!view) return;
    // Each editor takes its height + 4 and 8 points of spacing.
    totalHeight_ += view->height() + kEditorExtraHeight + kEditorSpacing;
    properties_.push_back(std::move(parameter));
}

// Needs freshly made editors, since each run adds 4 to the views' heights while totalHeight_
// counts that once. Two views 44 high give a totalHeight_ of 2 * 56 = 112 and a needed height of
// 120: they stand at 8 and 64, each 48 high, and the second ends at 112, 8 above the bottom.
void EffectPropertiesController::setupViews() {
    NSOpaqueGrayRulerView* const background = background_.data();
    if (!background) return;
    const int available = scrollView_ ? scrollView_->viewport()->height() - 2 : 0;
    const int width = scrollView_ ? scrollView_->viewport()->width() : background->width();
    // Every editor plus the bottom margin.
    const int needed = properties_.empty() ? 0 : totalHeight_ + kEditorSpacing;
    background->resize(width, std::max(needed, available));
    if (scrollView_) scrollView_->verticalScrollBar()->setValue(0);  // the top of the editors
    currentHeight_ = kEditorSpacing;  // y grows downwards here: the cursor runs from the top
    for (const auto& parameter : properties_) {
        QWidget* view = parameter->view();
        if (!view) continue;
        // setParent hides the widget and moves it to the parent's origin, so move and show have to
        // come after it.
        view->setParent(background);
        view->resize(std::min(kMaximumEditorWidth, background->width()), view->height() + kEditorExtraHeight);
        view->move(0, currentHeight_);
        view->show();
        // The height read here already includes the extra 4 of the resize above.
        currentHeight_ += view->height() + kEditorSpacing;
    }
    background->update();
}

void EffectPropertiesController::refreshEditors() {
    for (const auto& parameter : properties_) parameter->refresh();
}

void EffectPropertiesController::beginContinuousChange() {
    if (continuousChangeOpen_) return;  // the press and the slider's own signal both begin it
    // Without an undo manager the flag stays false, and the matching end does nothing.
    if (auto* undo = undoManagerOf(selectedEffect_)) {
        undo->beginUndoGrouping();
        continuousChangeOpen_ = true;
    }
}

void EffectPropertiesController::endContinuousChange() {
    closeContinuousChange();
}

void EffectPropertiesController::closeContinuousChange() {
    // The slider's own signal and the mouse release both end a drag; the flag lets only the first
    // one through. The level test below covers a group that something else has already closed.
    if (!continuousChangeOpen_) return;
    continuousChangeOpen_ = false;
    if (auto* undo = undoManagerOf(selectedEffect_); undo && undo->groupingLevel() > 0) undo->endUndoGrouping();
}
