#pragma once
// The preferences window: a toolbar with one item per pane and the shown pane's view below.
// Panes are pane modules (folders "<Name>.<extension>", extension "preferencePane" by default)
// found in one search folder, which the caller derives from the executable's own location; no
// path from the defaults or the environment is ever searched.
//
// A pane module that fails to load is reported on standard error and skipped: the panes that
// load still make up the window. Panes whose orders are equal all stay, in the order they were
// loaded (by folder name).
//
// Threads: the main thread only.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Preferences/GenericPreferencesPaneController.h"

class QStackedWidget;
class QToolBar;
class QActionGroup;

class GenericPreferencesController {
public:
    GenericPreferencesController(std::string panesSearchPath, std::string bundleExtension, void* controller);
    ~GenericPreferencesController();
    GenericPreferencesController(const GenericPreferencesController&) = delete;
    GenericPreferencesController& operator=(const GenericPreferencesController&) = delete;

    // Loads one pane module; raises NSInternalInconsistencyException with the failure's text.
    void activatePane(const std::string& bundlePath, void* controller);
    // Orders the toolbar by each pane's numeric order (leading decimal digits of its text).
    void setPanesOrderAutomatically();
    void setAlwaysShowsToolbar(bool flag) { alwaysShowsToolbar_ = flag; }

    void showWindow();
    void showPreferencePane(const std::string& paneName);

    const std::vector<std::string>& paneOrder() const { return order_; }
    std::vector<std::string> toolbarSelectableItemIdentifiers() const { return order_; }
    GenericPreferencesPaneController* pane(const std::string& name) const;
    // Failures met while loading, one line each.
    const std::vector<std::string>& loadFailures() const { return failures_; }

    QWidget* window() const { return window_.get(); }
    // The identifier of the selected toolbar item.
    std::string selectedItemIdentifier() const;
    const std::string& searchPath() const { return searchPath_; }

private:
    void buildWindow();

    std::string searchPath_;
    std::string extension_;
    std::map<std::string, std::unique_ptr<GenericPreferencesPaneController>> panes_;
    std::vector<std::string> loadOrder_;
    std::vector<std::string> order_;
    std::vector<std::string> failures_;
    bool alwaysShowsToolbar_ = false;
    std::unique_ptr<QWidget> window_;
    QToolBar* toolbar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QActionGroup* group_ = nullptr;
};
