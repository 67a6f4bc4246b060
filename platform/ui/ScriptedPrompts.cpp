/*
 * Answers prompts from one queue per kind, shared by the modal and sheet forms of that kind. Each
 * call first records its request and whether it was a sheet, then takes the front answer, so a
 * request that raises for lack of an answer is still on record.
 */
#include "ui/ScriptedPrompts.h"

#include "foundation/Exception.h"

namespace platform::ui {

namespace {
// An empty queue and a queued empty optional differ: the first raises, the second is an answer and
// stands for a cancelled panel.
template <class T>
T next(std::deque<T>& script, const char* kind, const std::string& text) {
    if (script.empty()) Exception::raise(kInternalInconsistencyException, "Unexpected %@: %@", std::string(kind), text);
    T answer = std::move(script.front());
    script.pop_front();
    return answer;
}
}  // namespace

int ScriptedPrompts::runAlert(const AlertRequest& request, QWidget*) {
    askedAlerts_.push_back(request);
    sheets_.push_back(false);
    return next(alerts_, "alert", request.messageText);
}

void ScriptedPrompts::beginAlertSheet(const AlertRequest& request, QWidget*, std::function<void(int)> done) {
    askedAlerts_.push_back(request);
    sheets_.push_back(true);
    // The answer is taken before the completion runs, inside this call. With 1000 and 1001 queued,
    // the sheet gets 1000 and an alert asked from within its completion gets 1001.
    done(next(alerts_, "alert sheet", request.messageText));
}

std::optional<Paths> ScriptedPrompts::runOpenPanel(const OpenPanelRequest& request, QWidget*) {
    askedOpens_.push_back(request);
    sheets_.push_back(false);
    return next(opens_, "open panel", request.title);
}

void ScriptedPrompts::beginOpenSheet(const OpenPanelRequest& request, QWidget*,
                                     std::function<void(std::optional<Paths>)> done) {
    askedOpens_.push_back(request);
    sheets_.push_back(true);
    done(next(opens_, "open sheet", request.title));
}

std::optional<std::string> ScriptedPrompts::runSavePanel(const SavePanelRequest& request, QWidget*) {
    askedSaves_.push_back(request);
    sheets_.push_back(false);
    return next(saves_, "save panel", request.title);
}

void ScriptedPrompts::beginSaveSheet(const SavePanelRequest& request, QWidget*,
                                     std::function<void(std::optional<std::string>)> done) {
    askedSaves_.push_back(request);
    sheets_.push_back(true);
    done(next(saves_, "save sheet", request.title));
}

}  // namespace platform::ui
