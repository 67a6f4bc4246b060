#pragma once
// A small schema shaped like the application's model, shared by the store tests and their
// helper process, and a canonical text dump of a graph for comparing two processes' views.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/ManagedObjectContext.h"

namespace storetest {

using platform::Value;
using platform::store::AttributeType;
using platform::store::ManagedObject;
using platform::store::ManagedObjectContext;
using platform::store::ManagedObjectModel;

// A class of its own for one entity, to show that loading and inserting make the entity's class
// and run its awake steps.
class Recording : public ManagedObject {
public:
    int awakenedFromFetch = 0;
    int awakenedFromInsert = 0;
    int customSetterCalls = 0;

    // The class's own setter for its job; the other end of the pair must not call it.
    void setValueForKey(const Value& value, std::string_view key) override {
        if (key == "currentJob") ++customSetterCalls;
        ManagedObject::setValueForKey(value, key);
    }

protected:
    void awakeFromInsert() override { ++awakenedFromInsert; }
    void awakeFromFetch() override {
        ++awakenedFromFetch;
        // Patching an older object: an absent flag becomes NO.
        if (primitiveValue("removeWhenDone").isNull()) setPrimitiveValue("removeWhenDone", false);
    }
};

// A derived key over a stored one, announced through the dependent-key machinery.
class Preset : public ManagedObject {
public:
    Preset() { addDependentKey("displayName", {"name"}); }
    Value valueForKey(std::string_view key) const override {
        if (key == "displayName") return "[" + primitiveValue("name").stringValue() + "]";
        return ManagedObject::valueForKey(key);
    }
};

inline std::shared_ptr<ManagedObjectModel> makeModel() {
    auto model = std::make_shared<ManagedObjectModel>();
    model->addEntity("Folder")
        .attribute("name", AttributeType::String)
        .attribute("factoryFolder", AttributeType::Boolean)
        .toMany("presets", "Preset", "inFolders");
    model->addEntity("Preset", [] { return std::make_shared<Preset>(); })
        .attribute("name", AttributeType::String)
        .attribute("resizeMode", AttributeType::Integer32, 1)
        .attribute("aspectRatio", AttributeType::Float)
        .attribute("rate", AttributeType::Double)
        .attribute("counter", AttributeType::Integer64)
        .attribute("created", AttributeType::Date)
        .attribute("settings", AttributeType::Binary)
        .attribute("factoryPreset", AttributeType::Boolean)
        .toMany("inFolders", "Folder", "presets")
        .toMany("effects", "Effect", "preset")
        .toMany("usedInJob", "Job", "using");
    model->addEntity("Effect")
        .attribute("identifier", AttributeType::String)
        .attribute("order", AttributeType::Integer32)
        .toOne("preset", "Preset", "effects");
    model->addEntity("Job")
        .attribute("progress", AttributeType::Float)
        .toOne("using", "Preset", "usedInJob")
        .toOne("forRecording", "Recording", "currentJob");
    model->addEntity("Recording", [] { return std::make_shared<Recording>(); })
        .attribute("filename", AttributeType::String)
        .attribute("removeWhenDone", AttributeType::Boolean)
        .toOne("currentJob", "Job", "forRecording")
        .toOne("lastLogEntry", "LogEntry");
    model->addEntity("LogEntry")
        .attribute("summary", AttributeType::String)
        .attribute("success", AttributeType::Boolean)
        .attribute("timestamp", AttributeType::Date)
        .toOne("recording", "Recording");
    model->finish();
    return model;
}

// Exact text of a value: reals by their bits, strings and data byte by byte.
inline std::string exactText(const Value& value) {
    char buffer[64];
    switch (value.type()) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Bool:
            return value.boolValue() ? "bool:YES" : "bool:NO";
        case Value::Type::Integer:
            return "int:" + std::to_string(value.integerValue());
        case Value::Type::Real: {
            const double d = value.doubleValue();
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            std::snprintf(buffer, sizeof buffer, "real:%016llx", static_cast<unsigned long long>(bits));
            return buffer;
        }
        case Value::Type::Date: {
            const double d = value.dateValue().secondsSinceReferenceDate;
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            std::snprintf(buffer, sizeof buffer, "date:%016llx", static_cast<unsigned long long>(bits));
            return buffer;
        }
        case Value::Type::String: {
            std::string out = "string:";
            for (const unsigned char c : value.stringValue()) {
                std::snprintf(buffer, sizeof buffer, "%02x", c);
                out += buffer;
            }
            return out;
        }
        case Value::Type::Data: {
            std::string out = "data:";
            for (const unsigned char c : value.dataValue()) {
                std::snprintf(buffer, sizeof buffer, "%02x", c);
                out += buffer;
            }
            return out;
        }
        default:
            return "other:" + value.description();
    }
}

// One line per object (identity order): URI, every attribute, every relationship end as URIs.
inline std::string dumpGraph(const ManagedObjectContext& context) {
    std::string out;
    for (const auto& entity : context.model().entities()) {
        out += entity->name() + " nextKey " + std::to_string(context.nextKey(*entity)) + "\n";
        for (const auto& object : context.allObjects(entity->name())) {
            out += object->uriRepresentation();
            for (const auto& attribute : entity->attributes()) {
                out += " " + attribute.name + "=" + exactText(object->primitiveValue(attribute.name));
            }
            for (const auto& relationship : entity->relationships()) {
                std::vector<std::string> uris;
                if (relationship.toMany) {
                    for (const auto& member : object->toMany(relationship.name))
                        uris.push_back(member->uriRepresentation());
                } else if (const auto target = object->toOne(relationship.name)) {
                    uris.push_back(target->uriRepresentation());
                }
                std::sort(uris.begin(), uris.end());
                out += " " + relationship.name + "=[";
                for (size_t i = 0; i < uris.size(); ++i) out += (i ? "," : "") + uris[i];
                out += "]";
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace storetest
