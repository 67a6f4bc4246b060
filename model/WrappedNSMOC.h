#pragma once
// The application's object context: the store's context for the application's model, whose
// undo manager the main window uses and on which the model names its undo actions. The store's
// context class is final, so this wraps one rather than deriving from it.
//
// Threads: main thread.

#include <memory>
#include <vector>

#include "store/ManagedObjectContext.h"

class WrappedNSMOC {
public:
    explicit WrappedNSMOC(std::shared_ptr<platform::store::ManagedObjectModel> model)
        : context_(platform::store::ManagedObjectContext::create(std::move(model))) {}

    platform::store::ManagedObjectContext& context() const { return *context_; }
    const std::shared_ptr<platform::store::ManagedObjectContext>& sharedContext() const { return context_; }
    // The context's own undo manager, unchanged.
    platform::store::UndoManager* undoManager() const { return context_->undoManager(); }

private:
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

// `deleteObjects:` of NSManagedObjectContext(Additions): each object of the list, in list order
// (typed lists, such as a recording's log entries, as they are).
template <class T>
void deleteObjects(platform::store::ManagedObjectContext& context, const std::vector<std::shared_ptr<T>>& objects) {
    for (const auto& object : objects) context.deleteObject(object);
}
