#include "Preferences/GenericPreferencesPaneController.h"

#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "ui/WindowBuilder.h"

GenericPreferencesPaneController::GenericPreferencesPaneController() = default;
GenericPreferencesPaneController::~GenericPreferencesPaneController() = default;

namespace {
std::string stringIn(const platform::Value::Dictionary& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->second.isString() ? it->second.stringValue() : std::string();
}
}  // namespace

void GenericPreferencesPaneController::initWithNib(const std::string& nibName, const platform::Value::Dictionary& info,
                                                   void* controller, std::shared_ptr<const platform::Bundle> bundle) {
    nibName_ = nibName;
    paneName_ = bundle ? bundle->localizedString("paneName", "", "InfoPlist") : std::string();
    iconPath_ = stringIn(info, "iconPath");
    toolTip_ = stringIn(info, "toolTip");
    const auto order = info.find("order");
    order_ = order == info.end() ? platform::Value() : order->second;
    allowsHorizontalResizing_ = stringIn(info, "allowsHorizontalResizing") == "YES";
    allowsVerticalResizing_ = stringIn(info, "allowsVerticalResizing") == "YES";
    controller_ = controller;
    bundle_ = std::move(bundle);
    if (nibName_.empty() || paneName_.empty() || iconPath_.empty() || toolTip_.empty()) {
        platform::Exception::raise(platform::kInternalInconsistencyException,
                                   "Dictionary does not contain a nibName, paneName, iconPath, or toolTip entry.");
    }
}

QWidget* GenericPreferencesPaneController::paneView() {
    if (!viewTried_) {
        viewTried_ = true;
        try {
            loaded_ = platform::ui::loadWindow(nibName_);
            prefsView_ = loaded_->outlet<QWidget>("prefsView");
        } catch (const platform::Exception&) {
            prefsView_ = nullptr;  // a failed load answers no view
        }
    }
    return prefsView_.data();
}

QIcon GenericPreferencesPaneController::paneIcon() {
    if (!iconLoaded_ && bundle_) {
        iconLoaded_ = true;
        std::string path = bundle_->pathForResource(iconPath_, "svg");
        if (path.empty()) path = bundle_->pathForResource(iconPath_, "png");
        if (path.empty()) path = bundle_->pathForResource(iconPath_, "");
        if (!path.empty()) paneIcon_ = QIcon(QString::fromStdString(path));
    }
    return paneIcon_;
}
