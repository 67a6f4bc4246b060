#pragma once
// Undo and redo stacks of action groups. By default a registration made outside any open group
// opens one that closes by itself when the current event-loop turn ends (a function performed
// on the registering thread's run loop), so everything one user event changes is undone at
// once. Undoing runs a group's actions newest first; what they register meanwhile becomes the
// redo group, and redoing does the reverse.
//
// Threads: owned by one thread (the main thread for the store's undo manager), and the run loop
// of that thread closes its automatic groups.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::store {

class UndoManager {
public:
    using Action = std::function<void()>;
    enum class Grouping { ByEventLoopTurn, Manual };

    explicit UndoManager(Grouping grouping = Grouping::ByEventLoopTurn);
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Adds to the open group (opening one first with ByEventLoopTurn; with Manual and no open
    // group the action is dropped). While undoing the action goes to the redo group; a plain
    // registration clears the redo stack.
    void registerUndo(Action action);

    void beginUndoGrouping();
    // Raises NSInternalInconsistencyException without an open group.
    void endUndoGrouping();
    int groupingLevel() const;

    // Both close an automatic group that is still open first.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }

    // Names the open group, or the newest closed one when none is open.
    void setActionName(std::string name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    // Nesting count: registration is off while above zero.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disabled_ == 0; }

    void removeAllActions();
    // 0: unlimited. The oldest groups go first.
    void setLevelsOfUndo(std::size_t levels);

private:
    struct Group {
        std::vector<Action> actions;
        std::string name;
    };
    struct TurnToken;

    void openAutomaticGroup();
    void closeAutomaticGroup();
    void closeGroup();
    void trim(std::vector<Group>& stack) const;
    void replay(std::vector<Group>& from, bool undoing);

    const Grouping grouping_;
    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    std::vector<Group> open_;  // nested open groups, innermost last
    bool automaticOpen_ = false;
    bool undoing_ = false;
    bool redoing_ = false;
    int disabled_ = 0;
    std::size_t levels_ = 0;
    std::shared_ptr<TurnToken> turn_;  // lets the end-of-turn function find a live manager
};

}  // namespace platform::store
