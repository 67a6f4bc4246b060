#pragma once
// A Prompts for tests: every request is recorded, and answered from the script given in
// advance, in order; a request of a kind whose script is empty raises
// NSInternalInconsistencyException, so a test never hangs on a dialog nobody expected.
// Sheets answer at once through their completion.
//
// Threads: the main thread only.

#include <deque>

#include "ui/Prompts.h"

namespace platform::ui {

class ScriptedPrompts final : public Prompts {
public:
    void answerAlert(int response) { alerts_.push_back(response); }
    void answerOpen(std::optional<Paths> paths) { opens_.push_back(std::move(paths)); }
    void answerSave(std::optional<std::string> path) { saves_.push_back(std::move(path)); }

    const std::vector<AlertRequest>& askedAlerts() const { return askedAlerts_; }
    const std::vector<OpenPanelRequest>& askedOpens() const { return askedOpens_; }
    const std::vector<SavePanelRequest>& askedSaves() const { return askedSaves_; }
    // Which of the requests were sheets, in the order asked (alerts, opens and saves together).
    const std::vector<bool>& wereSheets() const { return sheets_; }

    int runAlert(const AlertRequest& request, QWidget* parent) override;
    void beginAlertSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> done) override;
    std::optional<Paths> runOpenPanel(const OpenPanelRequest& request, QWidget* parent) override;
    void beginOpenSheet(const OpenPanelRequest& request, QWidget* window,
                        std::function<void(std::optional<Paths>)> done) override;
    std::optional<std::string> runSavePanel(const SavePanelRequest& request, QWidget* parent) override;
    void beginSaveSheet(const SavePanelRequest& request, QWidget* window,
                        std::function<void(std::optional<std::string>)> done) override;

private:
    std::deque<int> alerts_;
    std::deque<std::optional<Paths>> opens_;
    std::deque<std::optional<std::string>> saves_;
    std::vector<AlertRequest> askedAlerts_;
    std::vector<OpenPanelRequest> askedOpens_;
    std::vector<SavePanelRequest> askedSaves_;
    std::vector<bool> sheets_;
};

}  // namespace platform::ui
