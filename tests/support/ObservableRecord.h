/*
 * Keeps values by key and routes each setValueForKey() through changeValueForKey(), so that
 * observers hear of it, with one key that can be made to refuse writes.
 */
#pragma once
// A small observable model object for the GUI tests: any key holds a value, changes are
// announced, and "children" may hold further records (for tree controllers).

#include <map>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Value.h"

namespace pellux_test {

class ObservableRecord final : public platform::Object, public platform::KeyValueObservable {
public:
    static std::shared_ptr<ObservableRecord> make(platform::Value::Dictionary values = {}) {
        auto record = std::make_shared<ObservableRecord>();
        // Written straight to the map: nobody can be observing a record that has not been returned
        // yet.
        for (auto& [key, value] : values) record->values_[key] = value;
        return record;
    }
    std::string className() const override { return "ObservableRecord"; }
    platform::Value valueForKey(std::string_view key) const override {
        const auto it = values_.find(std::string(key));
        // An unknown key reads as an empty value instead of raising.
        return it == values_.end() ? platform::Value() : it->second;
    }
    void setValueForKey(const platform::Value& value, std::string_view key) override {
        // Raised before the change begins, so the old value stays and no observer is told.
        if (refuse_ == key) platform::Exception::raise("NSValidationException", "%@ refused", std::string(key));
        changeValueForKey(key, [&] { values_[std::string(key)] = value; });
    }
    void refuseKey(std::string key) { refuse_ = std::move(key); }

private:
    std::map<std::string, platform::Value> values_;
    std::string refuse_;
};

inline platform::Value refOf(const std::shared_ptr<ObservableRecord>& record) {
    return platform::Value(platform::ObjectRef(record));
}

}  // namespace pellux_test
