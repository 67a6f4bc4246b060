// A pane module for the loader's tests: its class name, interface name and whether its class
// derives from the pane controller come from the build.
#include <QLabel>
#include <QObject>

#include "Preferences/GenericPreferencesPaneController.h"
#include "Preferences/PaneModule.h"
#include "ui/WindowBuilder.h"

namespace {
#ifdef TEST_PANE_NOT_SUBCLASS
class TestPaneClass final : public QObject {};
#else
class TestPaneClass final : public GenericPreferencesPaneController {};
#endif
void build(platform::ui::LoadedWindow& loaded) {
    auto* view = loaded.addTopLevel(std::make_unique<QLabel>(QStringLiteral(TEST_PANE_CLASS)));
    loaded.setOutlet("prefsView", view);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const PelluxPaneClass* PelluxPaneClassNamed(const char* name) {
    static const bool registered = [] {
        platform::ui::registerWindowBuilder(TEST_PANE_NIB, build);
        return true;
    }();
    (void)registered;
    static const PelluxPaneClass entry{TEST_PANE_CLASS,
                                       [] { return std::unique_ptr<QObject>(std::make_unique<TestPaneClass>()); }};
    return std::string_view(name) == TEST_PANE_CLASS ? &entry : nullptr;
}
