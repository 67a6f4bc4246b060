#include "imaging/CIFilter.h"

#include <algorithm>
#include <mutex>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "imaging/filters/BuiltinFilters.h"

namespace platform::imaging {

Value::Dictionary InputDescriptor::attributes() const {
    Value::Dictionary d;
    d[kCIAttributeClass] = attributeClass;
    if (!type.empty()) d[kCIAttributeType] = type;
    d[kCIAttributeDisplayName] = displayName;
    if (!defaultValue.isNull()) d[kCIAttributeDefault] = defaultValue;
    if (!identity.isNull()) d[kCIAttributeIdentity] = identity;
    if (minimum) d[kCIAttributeMin] = *minimum;
    if (maximum) d[kCIAttributeMax] = *maximum;
    if (sliderMinimum) d[kCIAttributeSliderMin] = *sliderMinimum;
    if (sliderMaximum) d[kCIAttributeSliderMax] = *sliderMaximum;
    return d;
}

InputDescriptor imageInput(std::string key, std::string displayName) {
    InputDescriptor input;
    input.key = std::move(key);
    input.attributeClass = kCIAttributeClassImage;
    input.displayName = std::move(displayName);
    return input;
}

InputDescriptor scalarInput(std::string key, std::string displayName, double defaultValue, double minimum,
                            double maximum, double sliderMinimum, double sliderMaximum, std::string type) {
    InputDescriptor input;
    input.key = std::move(key);
    input.attributeClass = kCIAttributeClassNumber;
    input.type = std::move(type);
    input.displayName = std::move(displayName);
    input.defaultValue = defaultValue;
    input.minimum = minimum;
    input.maximum = maximum;
    input.sliderMinimum = sliderMinimum;
    input.sliderMaximum = sliderMaximum;
    return input;
}

InputDescriptor vectorInput(std::string key, std::string displayName, std::shared_ptr<CIVector> defaultValue,
                            std::string type) {
    InputDescriptor input;
    input.key = std::move(key);
    input.attributeClass = kCIAttributeClassVector;
    input.type = std::move(type);
    input.displayName = std::move(displayName);
    input.defaultValue = Value(std::move(defaultValue));
    return input;
}

InputDescriptor colorInput(std::string key, std::string displayName, std::shared_ptr<CIColor> defaultValue) {
    InputDescriptor input;
    input.key = std::move(key);
    input.attributeClass = kCIAttributeClassColor;
    input.displayName = std::move(displayName);
    input.defaultValue = Value(std::move(defaultValue));
    return input;
}

// --- CIFilter --------------------------------------------------------------------------------

std::shared_ptr<CIFilter> CIFilter::filterWithName(std::string_view name) {
    auto descriptor = FilterRegistry::shared().descriptorFor(name);
    if (!descriptor) return nullptr;
    return std::make_shared<CIFilter>(std::move(descriptor));
}

std::vector<std::string> CIFilter::filterNamesInCategories(const std::vector<std::string>& categories) {
    std::vector<std::string> result;
    auto& registry = FilterRegistry::shared();
    for (const auto& name : registry.names()) {
        const auto descriptor = registry.descriptorFor(name);
        if (!descriptor) continue;
        const bool inAll = std::all_of(categories.begin(), categories.end(), [&](const std::string& category) {
            return std::find(descriptor->categories.begin(), descriptor->categories.end(), category) !=
                   descriptor->categories.end();
        });
        if (inAll) result.push_back(name);
    }
    return result;
}

CIFilter::CIFilter(std::shared_ptr<const FilterDescriptor> descriptor) : descriptor_(std::move(descriptor)) {
    if (!descriptor_) Exception::raise(kInvalidArgumentException, "A filter needs a descriptor");
    setDefaults();
}

std::vector<std::string> CIFilter::inputKeys() const {
    std::vector<std::string> keys;
    for (const auto& input : descriptor_->inputs) keys.push_back(input.key);
    return keys;
}

Value::Dictionary CIFilter::attributes() const {
    Value::Dictionary d;
    d[kCIAttributeFilterName] = descriptor_->name;
    d[kCIAttributeFilterDisplayName] = descriptor_->displayName;
    Value::Array categories;
    for (const auto& category : descriptor_->categories) categories.emplace_back(category);
    d[kCIAttributeFilterCategories] = std::move(categories);
    for (const auto& input : descriptor_->inputs) d[input.key] = input.attributes();
    return d;
}

void CIFilter::setDefaults() {
    values_.clear();
    for (const auto& input : descriptor_->inputs)
        if (!input.defaultValue.isNull()) values_[input.key] = input.defaultValue;
}

const InputDescriptor* CIFilter::input(std::string_view key) const {
    for (const auto& input : descriptor_->inputs)
        if (input.key == key) return &input;
    return nullptr;
}

const InputDescriptor& CIFilter::requireInput(std::string_view key) const {
    const auto* found = input(key);
    if (!found)
        Exception::raise(kUndefinedKeyException,
                         "[<%@> %@]: this class is not key value coding-compliant for the key %@.", descriptor_->name,
                         "valueForKey", std::string(key));
    return *found;
}

void CIFilter::setValueForKey(const Value& value, std::string_view key) {
    const auto& descriptor = requireInput(key);
    if (value.isNull())
        values_.erase(descriptor.key);
    else
        values_[descriptor.key] = value;
}

Value CIFilter::valueForKey(std::string_view key) const {
    if (key == kCIOutputImageKey) return Value(outputImage());
    const auto& descriptor = requireInput(key);
    const auto it = values_.find(descriptor.key);
    return it == values_.end() ? Value() : it->second;
}

ImageRef CIFilter::outputImage() const {
    return descriptor_->makeOutputImage(*this);
}

ImageRef CIFilter::imageValue(std::string_view key) const {
    return valueForKey(key).objectAs<CIImage>();
}

double CIFilter::scalarValue(std::string_view key) const {
    const Value value = valueForKey(key);
    if (value.isNumber()) return value.doubleValue();
    return requireInput(key).defaultValue.doubleValue();
}

CIVector CIFilter::vectorValue(std::string_view key) const {
    if (auto v = valueForKey(key).objectAs<CIVector>()) return *v;
    if (auto v = requireInput(key).defaultValue.objectAs<CIVector>()) return *v;
    return CIVector(0, 0, 0, 0);
}

CIColor CIFilter::colorValue(std::string_view key) const {
    if (auto c = valueForKey(key).objectAs<CIColor>()) return *c;
    if (auto c = requireInput(key).defaultValue.objectAs<CIColor>()) return *c;
    return CIColor(0, 0, 0, 1);
}

std::string CIFilter::description() const {
    return format("<CIFilter: %@>", descriptor_->name);
}

// --- FilterRegistry ---------------------------------------------------------------------------

FilterRegistry& FilterRegistry::shared() {
    static FilterRegistry registry;
    return registry;
}

void FilterRegistry::add(FilterDescriptor descriptor) {
    if (descriptor.name.empty() || !descriptor.makeOutputImage)
        Exception::raise(kInvalidArgumentException, "A filter needs a name and an output image");
    auto shared = std::make_shared<const FilterDescriptor>(std::move(descriptor));
    std::lock_guard lock(mutex_);
    filters_[shared->name] = std::move(shared);
}

std::shared_ptr<const FilterDescriptor> FilterRegistry::descriptorFor(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = filters_.find(name);
    return it == filters_.end() ? nullptr : it->second;
}

std::vector<std::string> FilterRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : filters_) names.push_back(entry.first);
    return names;
}

void registerBuiltinFilters() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerArchivableClass(CIVector::kClassName,
                                [](KeyedUnarchiver& coder) { return CIVector::initWithCoder(coder); });
        registerArchivableClass(CIColor::kClassName,
                                [](KeyedUnarchiver& coder) { return CIColor::initWithCoder(coder); });
        auto& registry = FilterRegistry::shared();
        for (const auto registerFamily : builtinFilterFamilies()) registerFamily(registry);
    });
}

}  // namespace platform::imaging
