#pragma once
// One Core Image filter in a preset's effect stack: its filter name, input values (an archived
// dictionary), blend amount, compositing filter, position and on/off switch. A new effect is
// drawn fully (`alpha` 1.0) with "CISourceOverCompositing", and when it joins a preset without
// an `order` of its own it takes one more than the largest of that preset's effects, so the
// stack never meets an absent value and new effects keep their insertion order.
//
// Threads: main thread, like its context.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CopyForms.h"
#include "KVDCommonTiger/Logging.h"
#include "KVDCopyObjectState.h"
#include "ModelServices.h"
#include "foundation/Error.h"
#include "store/ManagedObject.h"

class CompressionPreset;
namespace platform::imaging {
class CIFilter;
}

inline constexpr const char* kDefaultCompositionIdentifier = "CISourceOverCompositing";

class SelectedEffect : public platform::store::ManagedObject,
                       public KVDCopyObjectState,
                       public Loggable<SelectedEffect> {
public:
    explicit SelectedEffect(ModelServicesRef services);
    ~SelectedEffect() override;

    // The classes an archived input-value dictionary may hold.
    static const std::vector<std::string>& effectValueClasses();

    platform::Value valueForKey(std::string_view key) const override;
    void setValueForKey(const platform::Value& value, std::string_view key) override;

    std::string identifier() const;
    void setIdentifier(const std::string& identifier);
    bool enabled() const;
    void setEnabled(bool enabled);
    std::optional<int> order() const;
    void setOrder(int order);
    std::optional<double> alpha() const;
    std::string compositionIdentifier() const;
    std::shared_ptr<CompressionPreset> preset() const;
    void setPreset(const std::shared_ptr<CompressionPreset>& preset);

    // The compositing filter of `compositionIdentifier` (null for none), and its setter by filter.
    std::shared_ptr<platform::imaging::CIFilter> composition() const;
    void setComposition(const platform::imaging::CIFilter& filter);

    // The unarchived `effectValues` ({} when absent or unreadable, logged), and setters.
    platform::Value::Dictionary effectAttributes() const;
    void setEffectAttributes(const platform::Value::Dictionary& attributes);
    platform::Value effectValue(std::string_view key) const;
    void setEffectValue(const platform::Value& value, const std::string& key);

    // The cached filter of `identifier` with its default inputs (null when no such filter).
    std::shared_ptr<platform::imaging::CIFilter> filter() const;
    platform::Value::Dictionary effectMetadata() const;
    const std::string& name() const { return localizedName_; }
    void getLocalizedName();
    void setupDefaultAttributes();
    bool validateForDelete(std::optional<platform::Error>* error) const;
    std::string description() const override;

    // KVDCopyObjectState.
    platform::Value::Dictionary dictionaryRepresentation() const override;
    void setValuesUsingDictionaryRepresentation(const platform::Value::Dictionary& form) override;
    void setValuesUsingDictionaryRepresentationWithoutPreset(const platform::Value::Dictionary& form);
    void pickNewName() override {}
    // A checked form pasted on its own: NO (and the effect deleted) when its preset is not
    // loaded in this context.
    bool applyCheckedForm(const CheckedEffectForm& form);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;

private:
    void setUp();
    void advertiseStack() const;
    void takeOrderFromPreset();

    ModelServicesRef services_;
    std::string localizedName_;
    mutable std::shared_ptr<platform::imaging::CIFilter> filter_;
    ObserverToken presetObserver_ = 0;
};
