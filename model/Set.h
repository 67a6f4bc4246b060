#pragma once
// A named group of presets that nothing in the application uses; kept so the model is whole.
//
// Threads: main thread, like its context.

#include <memory>
#include <string>

#include "store/ManagedObject.h"

class Set : public platform::store::ManagedObject {
public:
    std::string name() const;
    void setName(const std::string& name) { setValueForKey(name, "name"); }
    void addMembersObject(const Ref& member) { addToMany("members", member); }
    void removeMembersObject(const Ref& member) { removeFromMany("members", member); }
};
