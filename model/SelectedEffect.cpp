/*
 * Implements one effect in a preset's stack. The identifier names a CIFilter, which is made on
 * demand and cached; its input values are stored as a keyed archive in effectValues. Setting the
 * identifier drops the cached filter, fills in default values if none are stored and refreshes the
 * display name. Setting enabled or order through their setters announces a new filter stack for
 * the owning preset. A copy form passes checkEffectForm before its state is applied, after which
 * the preset is looked up by URI and the effect is deleted if none is found.
 */
#include "SelectedEffect.h"

#include "CompressionPreset.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "ModelSchema.h"
#include "foundation/Exception.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "imaging/CIColor.h"
#include "imaging/CIFilter.h"
#include "imaging/CIVector.h"
#include "store/ManagedObjectContext.h"

using platform::Exception;
using platform::Value;
using platform::imaging::CIFilter;

namespace {
// Limits for decoding effectValues: 8u << 20 is 8,388,608 bytes and 1u << 16 is 65,536 objects.
const platform::ArchiveLimits kEffectValueLimits{
    .maximumBytes = 8u << 20, .maximumDepth = 16, .maximumObjects = 1u << 16};
}

SelectedEffect::SelectedEffect(ModelServicesRef services) : services_(std::move(services)) {}

SelectedEffect::~SelectedEffect() {
    // Only awakeFromInsert registers this observer, so a fetched effect has nothing to remove.
    if (presetObserver_) removeObserver(presetObserver_);
}

const std::vector<std::string>& SelectedEffect::effectValueClasses() {
    // Passed to the unarchiver on every read of effectValues. The list is static, so the returned
    // reference stays valid.
    static const std::vector<std::string> classes = {platform::imaging::CIVector::kClassName,
                                                     platform::imaging::CIColor::kClassName,
                                                     platform::ArchivedColor::kClassName};
    return classes;
}

void SelectedEffect::awakeFromInsert() {
    setPrimitiveValue("alpha", 1.0);
    setPrimitiveValue("compositionIdentifier", kDefaultCompositionIdentifier);
    // The preset is set after insertion, from either end of the pair; the order follows it.
    std::weak_ptr<ManagedObject> weak = weak_from_this();
    // The callback holds a weak reference because the effect itself keeps the observer; a strong
    // one could keep the effect alive through its own callback.
    presetObserver_ = addObserver("preset", [weak](const platform::KeyValueChange&) {
        if (const auto self = std::dynamic_pointer_cast<SelectedEffect>(weak.lock())) self->takeOrderFromPreset();
    });
    setUp();
}

void SelectedEffect::awakeFromFetch() {
    setUp();
}

void SelectedEffect::setUp() {
    // An effect without an identifier has no filter, so this stores nothing and effectValues stays
    // null. setIdentifier then tries again once a filter can be made.
    if (primitiveValue("effectValues").isNull()) setupDefaultAttributes();
    getLocalizedName();
}

// Places an effect without an order after its siblings: orders 0, 1 and 4 give 5, and no ordered
// sibling gives 0. An order already present is kept, so moving to another preset does not renumber
// the effect. Without an owner nothing is written, and the next change of preset tries again.
void SelectedEffect::takeOrderFromPreset() {
    if (!primitiveValue("order").isNull()) return;
    const auto owner = preset();
    if (!owner) return;
    int next = 0;
    bool any = false;
    for (const auto& effect : owner->effects()) {
        if (effect.get() == this || effect->primitiveValue("order").isNull()) continue;
        // The flag lets the first ordered sibling set the value outright: a single sibling at -3
        // gives -2, where a plain maximum with the initial 0 would give 0.
        next = any ? std::max(next, *effect->order() + 1) : *effect->order() + 1;
        any = true;
    }
    setPrimitiveValue("order", next);
}

// --- Accessors ----------------------------------------------------------------------------

std::string SelectedEffect::identifier() const {
    const Value& value = primitiveValue("identifier");
    return value.isString() ? value.stringValue() : std::string();
}

void SelectedEffect::setIdentifier(const std::string& identifier) {
    changeValueForKey("identifier", [&] {
        setPrimitiveValue("identifier", identifier);
        // The cached filter must go first, or the defaults and the display name below would come
        // from the filter of the previous identifier.
        filter_.reset();
        if (primitiveValue("effectValues").isNull()) setupDefaultAttributes();
        getLocalizedName();
    });
}

bool SelectedEffect::enabled() const {
    return primitiveValue("enabled").boolValue();
}

void SelectedEffect::setEnabled(bool enabled) {
    // The base setter is named explicitly because this class's override sends "enabled" back here,
    // which would recurse without end. The value is stored before the stack is advertised, so
    // listeners can read the new state.
    ManagedObject::setValueForKey(enabled, "enabled");
    advertiseStack();
}

std::optional<int> SelectedEffect::order() const {
    const Value& value = primitiveValue("order");
    // Null means not placed yet and is kept apart from 0, a valid position; takeOrderFromPreset
    // relies on the difference.
    if (value.isNull()) return std::nullopt;
    return value.intValue();
}

void SelectedEffect::setOrder(int order) {
    ManagedObject::setValueForKey(order, "order");
    advertiseStack();
}

std::optional<double> SelectedEffect::alpha() const {
    const Value& value = primitiveValue("alpha");
    if (value.isNull()) return std::nullopt;
    return value.doubleValue();
}

std::string SelectedEffect::compositionIdentifier() const {
    const Value& value = primitiveValue("compositionIdentifier");
    return value.isString() ? value.stringValue() : std::string();
}

std::shared_ptr<CompressionPreset> SelectedEffect::preset() const {
    return toOneAs<CompressionPreset>("preset");
}

void SelectedEffect::setPreset(const std::shared_ptr<CompressionPreset>& preset) {
    setToOne("preset", preset);
}

std::shared_ptr<CIFilter> SelectedEffect::composition() const {
    const std::string name = compositionIdentifier();
    // Looked up on each call, unlike filter(), which keeps its result.
    return name.empty() ? nullptr : CIFilter::filterWithName(name);
}

void SelectedEffect::setComposition(const CIFilter& filter) {
    ManagedObject::setValueForKey(filterIdentifier(filter), "compositionIdentifier");
}

void SelectedEffect::advertiseStack() const {
    const auto owner = preset();
    CIFilterFactory::advertiseNewFilterStackFor(owner.get());
}

Value SelectedEffect::valueForKey(std::string_view key) const {
    if (key == "name" || key == "localizedName") return localizedName_;
    if (key == "effectAttributes") return effectAttributes();
    return ManagedObject::valueForKey(key);
}

void SelectedEffect::setValueForKey(const Value& value, std::string_view key) {
    // Raises before the setter runs, so a value of the wrong type changes nothing.
    const auto typed = [&](bool ok) {
        if (!ok)
            Exception::raise(platform::kInvalidArgumentException, "SelectedEffect.%@: wrong type", std::string(key));
    };
    // Key-based writes go through the typed setters, so they also reset the filter or advertise
    // the stack as a direct call does.
    if (key == "identifier" && !value.isNull()) {
        typed(value.isString());
        return setIdentifier(value.stringValue());
    }
    if (key == "enabled" && !value.isNull()) {
        typed(value.isNumber());
        return setEnabled(value.boolValue());
    }
    if (key == "order" && !value.isNull()) {
        typed(value.isNumber());
        return setOrder(value.intValue());
    }
    if (key == "effectAttributes") {
        typed(value.isDictionary() || value.isNull());
        // Null becomes an archived empty dictionary, not a null effectValues, so setUp will not
        // fill the defaults in again.
        return setEffectAttributes(value.isNull() ? Value::Dictionary{} : value.dictionaryValue());
    }
    if (key == "name" || key == "localizedName") return;
    ManagedObject::setValueForKey(value, key);
}

// --- Input values ---------------------------------------------------------------------------

Value::Dictionary SelectedEffect::effectAttributes() const {
    // Decodes the archive on every call. A missing archive quietly gives an empty dictionary; one
    // that raises or holds another type gives the same but is logged, so one damaged effect does
    // not stop its caller.
    const Value& archive = primitiveValue("effectValues");
    if (!archive.isData()) return {};
    try {
        const Value root = platform::KeyedUnarchiver::unarchiveRootObject(archive.dataValue(), effectValueClasses(),
                                                                          kEffectValueLimits);
        if (root.isDictionary()) return root.dictionaryValue();
        log("The values of %@ are not a dictionary", identifier());
    } catch (const Exception& e) {
        log("The values of %@ cannot be read: %@", identifier(), e.reason());
    }
    return {};
}

void SelectedEffect::setEffectAttributes(const Value::Dictionary& attributes) {
    // The archive is stored under effectValues, so the change is wrapped under effectAttributes as
    // well for observers of the derived key.
    changeValueForKey("effectAttributes", [&] {
        ManagedObject::setValueForKey(platform::KeyedArchiver::archivedDataWithRootObject(attributes), "effectValues");
    });
}

Value SelectedEffect::effectValue(std::string_view key) const {
    const auto attributes = effectAttributes();
    const auto found = attributes.find(key);
    return found == attributes.end() ? Value() : found->second;
}

void SelectedEffect::setEffectValue(const Value& value, const std::string& key) {
    // Decodes the whole dictionary, changes one entry and archives it all again. To change several
    // values, one call to setEffectAttributes avoids repeating that work.
    auto attributes = effectAttributes();
    attributes[key] = value;
    setEffectAttributes(attributes);
}

// Made on first use and kept until the identifier changes. A name that yields no filter is not
// remembered, so the next call looks it up again. The filter carries its default inputs, not the
// values stored in effectValues.
std::shared_ptr<CIFilter> SelectedEffect::filter() const {
    if (!filter_) {
        const std::string name = identifier();
        if (name.empty()) return nullptr;
        filter_ = CIFilter::filterWithName(name);
        // setupDefaultAttributes reads the inputs of this filter as the defaults to store, so they
        // must be set here first.
        if (filter_) filter_->setDefaults();
    }
    return filter_;
}

Value::Dictionary SelectedEffect::effectMetadata() const {
    const auto made = filter();
    return made ? made->attributes() : Value::Dictionary{};
}

void SelectedEffect::getLocalizedName() {
    const auto made = filter();
    localizedName_ = made ? filterDisplayName(*made) : std::string();
}

void SelectedEffect::setupDefaultAttributes() {
    if (!primitiveValue("effectValues").isNull()) return;
    const auto made = filter();
    if (!made) return;
    Value::Dictionary values;
    for (const auto& key : made->inputKeys()) {
        Value value = made->valueForKey(key);
        // Inputs without a default are left out, so effectValue returns null for them.
        if (!value.isNull()) values[key] = std::move(value);
    }
    setEffectAttributes(values);
}

// Permits every deletion and leaves the error argument untouched.
bool SelectedEffect::validateForDelete(std::optional<platform::Error>*) const {
    log("Validating for delete");
    return true;
}

std::string SelectedEffect::description() const {
    const auto position = order();
    return platform::format("%@ (enabled:%d, order:%@)", localizedName_, enabled() ? 1 : 0,
                            position ? std::to_string(*position) : std::string("(null)"));
}

// --- Copy form -----------------------------------------------------------------------------

Value::Dictionary SelectedEffect::dictionaryRepresentation() const {
    Value::Dictionary form{{kCopyFormStateKey, defaultDictionaryRepresentation(*this)}};
    const auto owner = preset();
    // The preset travels as the URI of its object ID, not as a nested form, so applying the form
    // links to that same preset.
    form[kCopyFormPresetObjectIDKey] = owner ? Value(platform::URL{"", owner->uriRepresentation()}) : Value();
    return form;
}

void SelectedEffect::setValuesUsingDictionaryRepresentation(const Value::Dictionary& form) {
    // The check finishes before anything is applied, so a form it rejects leaves the effect
    // unchanged. The effect must already be in a context, and it may be deleted from it by this
    // call if the form's preset cannot be found.
    applyCheckedForm(checkEffectForm(managedObjectContext()->model(), form));
}

void SelectedEffect::setValuesUsingDictionaryRepresentationWithoutPreset(const Value::Dictionary& form) {
    // Applies only the state and ignores presetObjectID, leaving the link to the preset to the
    // caller.
    applyCheckedState(*this, checkEffectForm(managedObjectContext()->model(), form).state);
}

bool SelectedEffect::applyCheckedForm(const CheckedEffectForm& form) {
    applyCheckedState(*this, form.state);
    auto* context = managedObjectContext();
    // Reads back the part of the URL where dictionaryRepresentation put the URI.
    const std::string uri = form.presetObjectID.isURL() ? form.presetObjectID.urlValue().relative : std::string();
    const auto id = context->objectIDForURI(uri);
    if (!id) {
        logMessage(kLoggingDebug, "Create a new effect but it's invalid because the store cannot be found (%@)", uri);
        context->deleteObject(shared_from_this());
        return false;
    }
    // The cast also turns an object of another class into null, so a URI naming something other
    // than a preset is handled as not found.
    const auto owner = std::dynamic_pointer_cast<CompressionPreset>(context->objectWithID(*id));
    if (!owner) {
        logMessage(kLoggingDebug,
                   "Create a new effect but it's invalid because it is not related to a preset - because preset %@ "
                   "couldn't be found",
                   uri);
        context->deleteObject(shared_from_this());
        return false;
    }
    // Linking comes after the state, because it triggers the preset observer: an order taken from
    // the form is kept, and a missing one is chosen after the preset's other effects.
    setPreset(owner);
    return true;
}
