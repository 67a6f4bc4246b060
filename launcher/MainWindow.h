#pragma once
// The launcher's main window: a polished window whose key presses and modifier changes are
// offered to the process-wide key-handler registry before the window's own handling, except
// while a text entry has the keyboard focus (so names can be typed with the transport keys in
// them). It also shows the About box.
//
// Threads: the main thread only.

#include <memory>

#include "KVDCommonTigerUI/PolishedWindow.h"

class AboutBoxWindowController;

class MainWindow final : public PolishedWindow {
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void showAboutBox();
    AboutBoxWindowController* aboutController() const { return aboutController_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<AboutBoxWindowController> aboutController_;
};
