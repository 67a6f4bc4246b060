#pragma once
// Filters made by name with the platform's conventions: a filter is a set of input values by
// key ("inputImage", "inputRadius", ...) and an "outputImage" computed lazily from them. What a
// filter is (its name, display name, categories, inputs with their attribute dictionaries and
// the function that builds its output image) is one immutable `FilterDescriptor`, registered by
// name in the `FilterRegistry`. See FILTERS.md for how to add one.
//
// A CIFilter is used by one thread at a time; descriptors and the images a filter makes are
// immutable and may be shared between threads.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"
#include "imaging/CIColor.h"
#include "imaging/CIImage.h"
#include "imaging/CIVector.h"
#include "imaging/FilterAttributes.h"

namespace platform::imaging {

class CIFilter;

// One input: its key and its attribute dictionary's entries.
struct InputDescriptor {
    std::string key;
    std::string attributeClass;  // kCIAttributeClass: "NSNumber", "CIImage", "CIVector", "CIColor", ...
    std::string type;            // kCIAttributeType, or empty for none
    std::string displayName;
    Value defaultValue;  // kCIAttributeDefault (null: none, as for images)
    Value identity;      // kCIAttributeIdentity (null: none)
    std::optional<double> minimum, maximum, sliderMinimum, sliderMaximum;

    Value::Dictionary attributes() const;
};

// Builders for the usual inputs.
InputDescriptor imageInput(std::string key = kCIInputImageKey, std::string displayName = "Image");
InputDescriptor scalarInput(std::string key, std::string displayName, double defaultValue, double minimum,
                            double maximum, double sliderMinimum, double sliderMaximum,
                            std::string type = kCIAttributeTypeScalar);
InputDescriptor vectorInput(std::string key, std::string displayName, std::shared_ptr<CIVector> defaultValue,
                            std::string type = kCIAttributeTypePosition);
InputDescriptor colorInput(std::string key, std::string displayName, std::shared_ptr<CIColor> defaultValue);

struct FilterDescriptor {
    std::string name;                     // "CIGaussianBlur"
    std::string displayName;              // "Gaussian Blur"
    std::vector<std::string> categories;  // the first decides the effects menu; add kCICategoryBuiltIn
    std::vector<InputDescriptor> inputs;  // in inputKeys order
    // Builds the output image from the filter's current values; answers nullptr when a required
    // image is missing. Called on the filter's thread; must not keep a reference to the filter.
    std::function<ImageRef(const CIFilter&)> makeOutputImage;
};

class CIFilter : public Object {
public:
    static constexpr const char* kClassName = "CIFilter";

    // A filter with every input at its default value; nullptr when no filter has that name.
    static std::shared_ptr<CIFilter> filterWithName(std::string_view name);
    // Names of the filters in every one of `categories` (all filters for an empty list), sorted.
    static std::vector<std::string> filterNamesInCategories(const std::vector<std::string>& categories);

    explicit CIFilter(std::shared_ptr<const FilterDescriptor> descriptor);

    const std::string& name() const { return descriptor_->name; }
    std::vector<std::string> inputKeys() const;
    std::vector<std::string> outputKeys() const { return {kCIOutputImageKey}; }
    // kCIAttributeFilterName, kCIAttributeFilterDisplayName, kCIAttributeFilterCategories, and
    // one dictionary per input key.
    Value::Dictionary attributes() const;
    void setDefaults();

    // Input keys only; raises NSUnknownKeyException for any other key. A null value clears the input.
    void setValueForKey(const Value& value, std::string_view key);
    // An input's value (null when unset) or, for "outputImage", the output image (null when a
    // required image is missing); raises NSUnknownKeyException for any other key.
    Value valueForKey(std::string_view key) const;
    ImageRef outputImage() const;

    // Typed readers for output builders: a value of the wrong kind reads as the input's default.
    ImageRef imageValue(std::string_view key) const;
    double scalarValue(std::string_view key) const;
    CIVector vectorValue(std::string_view key) const;
    CIColor colorValue(std::string_view key) const;

    std::string className() const override { return kClassName; }
    std::string description() const override;

private:
    const InputDescriptor* input(std::string_view key) const;
    const InputDescriptor& requireInput(std::string_view key) const;

    std::shared_ptr<const FilterDescriptor> descriptor_;
    Value::Dictionary values_;
};

// The process-wide table of filters by name. Filled by explicit registration at start
// (`registerBuiltinFilters`); read by filterWithName. Threads: any; `mutex_` guards `filters_`.
class FilterRegistry {
public:
    static FilterRegistry& shared();

    // Raises NSInvalidArgumentException for an empty name or a descriptor without an output
    // builder; registering a name again replaces the earlier filter.
    void add(FilterDescriptor descriptor);
    std::shared_ptr<const FilterDescriptor> descriptorFor(std::string_view name) const;
    std::vector<std::string> names() const;  // sorted

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const FilterDescriptor>, std::less<>> filters_;  // guarded by mutex_
};

// Registers every built-in filter family and the archivable value classes ("CIVector",
// "CIColor"). Call once at start; calling again is harmless.
void registerBuiltinFilters();

}  // namespace platform::imaging
