#include "Preferences/GenericPreferencesController.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "Preferences/PaneModule.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"

namespace {

constexpr const char* kDefaultExtension = "preferencePane";

// Principal classes loaded so far in this process: two pane modules cannot share one name.
std::set<std::string>& loadedPrincipalClasses() {
    static std::set<std::string> names;
    return names;
}

[[noreturn]] void fail(const std::string& text) {
    throw platform::Exception(platform::kInternalInconsistencyException, text);
}

long long leadingInteger(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = value * 10 + (c - '0');
        if (value > (1LL << 50)) break;
    }
    return value;
}

std::string orderText(const platform::Value& order) {
    if (order.isString()) return order.stringValue();
    if (order.isInteger() || order.isBool()) return std::to_string(order.integerValue());
    if (order.isReal()) return std::to_string(static_cast<long long>(order.doubleValue()));
    return {};
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

GenericPreferencesController::GenericPreferencesController(std::string panesSearchPath, std::string bundleExtension,
                                                           void* controller)
    : searchPath_(std::move(panesSearchPath)), extension_(std::move(bundleExtension)) {
    if (extension_.empty()) extension_ = kDefaultExtension;
    if (searchPath_.empty()) searchPath_ = platform::Bundle::mainBundle().resourcesPath();
    const platform::Bundle folder(searchPath_);
    for (const auto& path : folder.pathsForResourcesOfType(extension_)) {
        try {
            activatePane(path, controller);
        } catch (const platform::Exception& failure) {
            // One bad module must not cost the window its other panes.
            failures_.push_back(failure.reason());
            std::fprintf(stderr, "Pellux: preference pane skipped: %s\n", failure.reason().c_str());
        }
    }
}

GenericPreferencesController::~GenericPreferencesController() = default;

void GenericPreferencesController::activatePane(const std::string& bundlePath, void* controller) {
    if (!isFolder(bundlePath)) fail(platform::format("Could not initialize bundle: %@", bundlePath));
    auto bundle = std::make_shared<const platform::Bundle>(bundlePath);
    const auto& info = bundle->infoDictionary();
    const auto principal = info.find("NSPrincipalClass");
    if (principal == info.end() || !principal->second.isString() || principal->second.stringValue().empty()) {
        fail(platform::format("Could not obtain name of Principal Class for bundle: %@", bundlePath));
    }
    const std::string className = principal->second.stringValue();
    const auto notFound = [&] {
        fail(platform::format("(GPC) Did not load bundle: %@ because its Principal Class %@ cannot be found.",
                              bundlePath, className));
    };
    if (loadedPrincipalClasses().count(className) != 0) notFound();
    // The code is "<Name>.so" inside the bundle, named after the bundle's folder.
    std::string name = platform::paths::lastPathComponent(bundlePath);
    name = name.substr(0, name.size() - extension_.size() - 1);
    const std::string codePath = bundlePath + "/" + name + ".so";
    void* handle = ::dlopen(codePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        fail(platform::format("Could not initialize bundle: %@ (%s)", bundlePath, std::string(::dlerror())));
    }
    const auto classNamed =
        reinterpret_cast<PelluxPaneClassNamedFunction>(::dlsym(handle, kPelluxPaneClassNamedSymbol));
    const PelluxPaneClass* entry = classNamed ? classNamed(className.c_str()) : nullptr;
    if (!entry || !entry->create) notFound();
    std::unique_ptr<QObject> object = entry->create();
    auto* pane = dynamic_cast<GenericPreferencesPaneController*>(object.get());
    if (!pane) {
        fail(
            platform::format("Could not load bundle %@ because it Principal Class %@ is not a subclass of "
                             "GenericPreferencesPaneController",
                             bundlePath, className));
    }
    const auto nib = info.find("NSMainNibFile");
    if (nib == info.end() || !nib->second.isString()) {
        fail(platform::format("Could not obtain name of nib for bundle: %@", bundlePath));
    }
    pane->initWithNib(nib->second.stringValue(), info, controller, bundle);
    std::unique_ptr<GenericPreferencesPaneController> owned(pane);
    static_cast<void>(object.release());  // now owned as `owned`
    loadedPrincipalClasses().insert(className);
    const std::string paneName = owned->paneName();
    if (panes_.count(paneName) == 0) {
        loadOrder_.push_back(paneName);
        order_.push_back(paneName);
    }
    panes_[paneName] = std::move(owned);
}

void GenericPreferencesController::setPanesOrderAutomatically() {
    // A stable sort by the numeric order: equal orders keep their load order, none is dropped.
    std::vector<std::string> names = loadOrder_;
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return leadingInteger(orderText(panes_.at(a)->order())) < leadingInteger(orderText(panes_.at(b)->order()));
    });
    order_ = std::move(names);
    if (window_) {
        // The pane views belong to their panes' loaded interfaces, not to the old window.
        for (const auto& [name, pane] : panes_) {
            if (QWidget* view = pane->paneView(); view && view->window() == window_.get()) view->setParent(nullptr);
        }
        window_.reset();
        buildWindow();
    }
}

GenericPreferencesPaneController* GenericPreferencesController::pane(const std::string& name) const {
    const auto it = panes_.find(name);
    return it == panes_.end() ? nullptr : it->second.get();
}

void GenericPreferencesController::buildWindow() {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("PreferencesWindow"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QToolBar(window.get());
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setMovable(false);
    toolbar_->setVisible(alwaysShowsToolbar_ || order_.size() > 1);
    layout->addWidget(toolbar_);
    stack_ = new QStackedWidget(window.get());
    layout->addWidget(stack_, 1);
    group_ = new QActionGroup(window.get());
    group_->setExclusive(true);
    for (const auto& name : order_) {
        auto* pane = panes_.at(name).get();
        auto* action = toolbar_->addAction(pane->paneIcon(), QString::fromStdString(name));
        action->setCheckable(true);
        action->setObjectName(QString::fromStdString(name));
        action->setToolTip(QString::fromStdString(pane->paneToolTip()));
        group_->addAction(action);
        QObject::connect(action, &QAction::triggered, window.get(), [this, name] { showPreferencePane(name); });
    }
    window_ = std::move(window);
}

void GenericPreferencesController::showPreferencePane(const std::string& paneName) {
    if (!window_) buildWindow();
    auto* pane = this->pane(paneName);
    if (!pane) return;
    QWidget* view = pane->paneView();
    if (view) {
        if (stack_->indexOf(view) < 0) stack_->addWidget(view);
        stack_->setCurrentWidget(view);
        window_->setMinimumSize(0, 0);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window_->adjustSize();
        const QSize size = window_->sizeHint();
        if (!pane->allowsHorizontalResizing()) window_->setFixedWidth(std::max(size.width(), 420));
        if (!pane->allowsVerticalResizing()) window_->setFixedHeight(size.height());
    }
    window_->setWindowTitle(QString::fromStdString(paneName));
    for (QAction* action : group_->actions()) {
        if (action->objectName() == QString::fromStdString(paneName)) action->setChecked(true);
    }
}

void GenericPreferencesController::showWindow() {
    const bool first = !window_;
    if (first) buildWindow();
    if (window_->windowTitle().isEmpty() && !order_.empty()) showPreferencePane(order_.front());
    if (first) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The toolbar selects the item of the pane the window shows.
    showPreferencePane(window_->windowTitle().toStdString());
}

std::string GenericPreferencesController::selectedItemIdentifier() const {
    if (!group_ || !group_->checkedAction()) return {};
    return group_->checkedAction()->objectName().toStdString();
}
