#pragma once
// The controller of one preference pane, the base of every pane module's principal class. It is
// made bare by the module's factory and set up by `initWithNib` from the pane bundle's
// information dictionary and its "InfoPlist" strings table; its view is built on first request
// from the window builder named by its interface file name (the builder connects "prefsView").
//
// Threads: the main thread only.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "foundation/Value.h"

namespace platform {
class Bundle;
}
namespace platform::ui {
class LoadedWindow;
}

class GenericPreferencesPaneController : public QObject {
public:
    GenericPreferencesPaneController();
    ~GenericPreferencesPaneController() override;

    // Raises NSInternalInconsistencyException ("Dictionary does not contain a nibName, paneName,
    // iconPath, or toolTip entry.") when one of them is missing.
    void initWithNib(const std::string& nibName, const platform::Value::Dictionary& info, void* controller,
                     std::shared_ptr<const platform::Bundle> bundle);

    void* controller() const { return controller_; }
    const std::string& paneName() const { return paneName_; }
    const std::string& nibName() const { return nibName_; }
    const platform::Value& order() const { return order_; }
    bool allowsHorizontalResizing() const { return allowsHorizontalResizing_; }
    bool allowsVerticalResizing() const { return allowsVerticalResizing_; }
    // The connected view, built on first request; null when its interface cannot be loaded.
    QWidget* paneView();
    QIcon paneIcon();
    std::string paneToolTip() const { return {}; }

private:
    void* controller_ = nullptr;  // not owned: the main window controller
    std::string nibName_;
    std::string paneName_;
    std::string iconPath_;
    std::string toolTip_;
    platform::Value order_;
    QIcon paneIcon_;
    bool iconLoaded_ = false;
    bool allowsHorizontalResizing_ = false;
    bool allowsVerticalResizing_ = false;
    bool viewTried_ = false;
    QPointer<QWidget> prefsView_;
    std::unique_ptr<platform::ui::LoadedWindow> loaded_;
    std::shared_ptr<const platform::Bundle> bundle_;
};
