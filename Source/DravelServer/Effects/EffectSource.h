#pragma once
// What the effect stack needs of a preset: its selected effects. The model's preset implements
// this; the engine and the preview see only this interface.

#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

// One selected effect of a preset.
struct EffectDescription {
    std::string identifier;             // the filter's name, such as "CIGaussianBlur"
    std::optional<double> alpha;        // the effect's strength; absent reads as 1.0
    std::string compositionIdentifier;  // the compositing filter's name; empty for none
    bool enabled = true;
    long order = 0;
    platform::Value::Dictionary effectAttributes;  // input values by input key
};

class EffectSource {
public:
    virtual ~EffectSource() = default;
    // The preset's effects in no particular order (`effectsAsSet`).
    virtual std::vector<EffectDescription> effectsAsSet() const = 0;
};
