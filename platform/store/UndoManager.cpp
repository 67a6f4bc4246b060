/*
 * Collects undo actions into groups and replays them. A registration goes into the innermost group
 * of open_; closing a nested group folds it into its parent, while closing an outermost group that
 * has actions pushes it on undoStack_. undo() and redo() first close an automatic group, raise if
 * other groups are still open, then hand one stack to replay(). That swaps open_ for a fresh list,
 * so whatever the running actions register becomes a group for the other stack.
 */
#include "store/UndoManager.h"

#include <utility>

#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

namespace platform::store {

struct UndoManager::TurnToken {
    UndoManager* manager;
};

UndoManager::UndoManager(Grouping grouping)
    : grouping_(grouping), turn_(std::make_shared<TurnToken>(TurnToken{this})) {}

UndoManager::~UndoManager() {
    // The run loop may still hold an end-of-turn function, which has only a weak reference to the
    // token and also checks this pointer, so it does nothing once the manager is gone.
    turn_->manager = nullptr;
}

void UndoManager::registerUndo(Action action) {
    if (!isUndoRegistrationEnabled() || !action) return;
    if (undoing_ || redoing_) {
        // replay() collects these in the group it opened for the opposite stack.
        if (!open_.empty()) open_.back().actions.push_back(std::move(action));
        return;
    }
    if (open_.empty()) {
        if (grouping_ == Grouping::Manual) return;
        openAutomaticGroup();
    }
    open_.back().actions.push_back(std::move(action));
    // Only a plain registration gets this far. Those made during replay return above, so undoing
    // leaves the remaining redo groups in place.
    redoStack_.clear();
}

void UndoManager::openAutomaticGroup() {
    open_.emplace_back();
    automaticOpen_ = true;
    const std::weak_ptr<TurnToken> token = turn_;
    RunLoop::current().perform([token] {
        if (const auto live = token.lock(); live && live->manager) live->manager->closeAutomaticGroup();
    });
}

void UndoManager::closeAutomaticGroup() {
    // undo() or redo() may close the group before the turn ends; the scheduled function then finds
    // the flag clear and does nothing.
    if (!automaticOpen_) return;
    // Groups opened by hand inside the turn and left open are closed with it.
    while (!open_.empty()) closeGroup();
    automaticOpen_ = false;
}

void UndoManager::beginUndoGrouping() {
    open_.emplace_back();
}

void UndoManager::endUndoGrouping() {
    // At size 1 with automaticOpen_ set, the one open group is the automatic one, which only
    // closeAutomaticGroup() may close.
    if (open_.empty() || (automaticOpen_ && open_.size() == 1)) {
        Exception::raise(kInternalInconsistencyException, "endUndoGrouping without a matching beginUndoGrouping");
    }
    closeGroup();
}

int UndoManager::groupingLevel() const {
    return static_cast<int>(open_.size());
}

void UndoManager::closeGroup() {
    Group group = std::move(open_.back());
    open_.pop_back();
    // Empty groups vanish here, so an undo step has at least one action when it is pushed.
    if (group.actions.empty()) return;
    if (!open_.empty()) {
        // A nested group becomes part of its parent; its name wins when the parent has none.
        auto& parent = open_.back();
        for (auto& action : group.actions) parent.actions.push_back(std::move(action));
        if (parent.name.empty()) parent.name = std::move(group.name);
        return;
    }
    undoStack_.push_back(std::move(group));
    trim(undoStack_);
}

void UndoManager::trim(std::vector<Group>& stack) const {
    if (levels_ == 0 || stack.size() <= levels_) return;
    // The oldest groups are at the front: with levels_ 3 and 5 groups, the first 2 are erased.
    stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - levels_));
}

void UndoManager::replay(std::vector<Group>& from, bool undoing) {
    if (from.empty()) return;
    Group group = std::move(from.back());
    from.pop_back();
    // The opposite group collects what the actions register while they run.
    std::vector<Group> outer;
    // The caller's open groups are set aside and put back on both the normal and the throwing
    // path.
    outer.swap(open_);
    const bool outerAutomatic = std::exchange(automaticOpen_, false);
    open_.emplace_back();
    (undoing ? undoing_ : redoing_) = true;
    try {
        // Newest first, so each action meets the state that its registration left behind.
        for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) (*it)();
    } catch (...) {
        (undoing ? undoing_ : redoing_) = false;
        open_.swap(outer);
        automaticOpen_ = outerAutomatic;
        throw;
    }
    (undoing ? undoing_ : redoing_) = false;
    Group opposite = std::move(open_.back());
    open_.swap(outer);
    automaticOpen_ = outerAutomatic;
    // The name travels with the step, so redo shows the same name as the undo it reverses.
    opposite.name = group.name;
    if (opposite.actions.empty()) return;
    auto& target = undoing ? redoStack_ : undoStack_;
    target.push_back(std::move(opposite));
    trim(target);
}

void UndoManager::undo() {
    closeAutomaticGroup();
    if (!open_.empty()) {
        Exception::raise(kInternalInconsistencyException, "undo with %d undo groups still open", groupingLevel());
    }
    replay(undoStack_, true);
}

void UndoManager::redo() {
    closeAutomaticGroup();
    if (!open_.empty()) {
        Exception::raise(kInternalInconsistencyException, "redo with %d undo groups still open", groupingLevel());
    }
    replay(redoStack_, false);
}

bool UndoManager::canUndo() const {
    if (!undoStack_.empty()) return true;
    // Actions in open groups count too, because undo() closes an automatic group before replaying.
    for (const auto& group : open_) {
        if (!group.actions.empty()) return true;
    }
    return false;
}

bool UndoManager::canRedo() const {
    return !redoStack_.empty();
}

void UndoManager::setActionName(std::string name) {
    if (!open_.empty()) {
        open_.back().name = std::move(name);
    } else if (!undoStack_.empty()) {
        undoStack_.back().name = std::move(name);
    }
}

std::string UndoManager::undoActionName() const {
    if (!open_.empty() && !open_.back().actions.empty()) return open_.back().name;
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string UndoManager::redoActionName() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

void UndoManager::disableUndoRegistration() {
    ++disabled_;
}

void UndoManager::enableUndoRegistration() {
    if (disabled_ == 0) {
        Exception::raise(kInternalInconsistencyException, "enableUndoRegistration without a matching disable");
    }
    --disabled_;
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    // The groups themselves stay open, so pending endUndoGrouping() calls still match.
    for (auto& group : open_) group.actions.clear();
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levels_ = levels;
    trim(undoStack_);
    trim(redoStack_);
}

}  // namespace platform::store
