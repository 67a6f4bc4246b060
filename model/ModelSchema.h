#pragma once
// The description of the application's object graph: the entities, their stored attributes and
// their relationships, each pair naming its other end. Entity names equal class names.
//
// Each entity's class is bound separately through `ModelClasses`: a module that implements a
// model class binds a factory for its entity before the model is built, so classes written in
// different files (and libraries) meet in one model. An entity without a bound class is made as
// a plain ManagedObject.
//
// Threads: built once on the main thread at start; the finished model is read-only.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "store/Model.h"

inline constexpr const char* kCompressionPresetEntity = "CompressionPreset";
inline constexpr const char* kFolderEntity = "Folder";
inline constexpr const char* kSelectedEffectEntity = "SelectedEffect";
inline constexpr const char* kVideoRecordingEntity = "VideoRecording";
inline constexpr const char* kCompressionJobEntity = "CompressionJob";
inline constexpr const char* kLogEntryEntity = "LogEntry";
inline constexpr const char* kSetEntity = "Set";

// Entity name -> the factory of its class.
class ModelClasses {
public:
    using Factory = platform::store::EntityDescription::Factory;

    // Binds (or rebinds) the class of `entity`.
    void bind(std::string entity, Factory factory);
    template <class T>
    void bind(std::string entity) {
        bind(std::move(entity), [] { return std::make_shared<T>(); });
    }
    bool isBound(std::string_view entity) const { return factories_.find(entity) != factories_.end(); }
    // The bound factory, or an empty one.
    Factory factoryFor(std::string_view entity) const;

private:
    std::map<std::string, Factory, std::less<>> factories_;
};

// The finished model with the given classes bound.
std::shared_ptr<platform::store::ManagedObjectModel> makePelluxModel(const ModelClasses& classes);
