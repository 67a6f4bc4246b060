#pragma once
// One interface for alerts, open and save panels, application-modal or as sheets on a window
// (window-modal, answering through a completion). Alert texts are shown as plain text, never
// rich text: they often carry outside names (file names, server messages). `QtPrompts` shows
// Qt dialogs; `ScriptedPrompts` (ScriptedPrompts.h) answers from a script in tests.
//
// Threads: the main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace platform::ui {

enum class AlertStyle { Informational, Warning, Critical };

// The answer of an alert: the first button is 1000, the second 1001, ...
inline constexpr int kAlertFirstButtonReturn = 1000;

struct AlertRequest {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // empty: one "OK" button
    AlertStyle style = AlertStyle::Warning;
};

struct OpenPanelRequest {
    std::string title;
    std::string directory;
    std::vector<std::string> allowedExtensions;  // empty: any file
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
    bool canChooseFiles = true;
};

struct SavePanelRequest {
    std::string title;
    std::string directory;
    std::string nameFieldValue;
    std::string requiredExtension;  // empty: any
};

using Paths = std::vector<std::string>;

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual int runAlert(const AlertRequest& request, QWidget* parent) = 0;
    virtual void beginAlertSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> done) = 0;
    // None when the user cancelled.
    virtual std::optional<Paths> runOpenPanel(const OpenPanelRequest& request, QWidget* parent) = 0;
    virtual void beginOpenSheet(const OpenPanelRequest& request, QWidget* window,
                                std::function<void(std::optional<Paths>)> done) = 0;
    virtual std::optional<std::string> runSavePanel(const SavePanelRequest& request, QWidget* parent) = 0;
    virtual void beginSaveSheet(const SavePanelRequest& request, QWidget* window,
                                std::function<void(std::optional<std::string>)> done) = 0;
};

class QtPrompts final : public Prompts {
public:
    int runAlert(const AlertRequest& request, QWidget* parent) override;
    void beginAlertSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> done) override;
    std::optional<Paths> runOpenPanel(const OpenPanelRequest& request, QWidget* parent) override;
    void beginOpenSheet(const OpenPanelRequest& request, QWidget* window,
                        std::function<void(std::optional<Paths>)> done) override;
    std::optional<std::string> runSavePanel(const SavePanelRequest& request, QWidget* parent) override;
    void beginSaveSheet(const SavePanelRequest& request, QWidget* window,
                        std::function<void(std::optional<std::string>)> done) override;
};

// The prompts the application's controllers use; QtPrompts until replaced (tests install a
// ScriptedPrompts). Null restores QtPrompts.
void setPrompts(std::shared_ptr<Prompts> prompts);
Prompts& prompts();

}  // namespace platform::ui
