#pragma once
// The About box: the program's icon and name, "Version %@" with the bundle version, and the
// credits text ("localizations.html") with clickable links on a transparent background. Made on
// first use and reused; its frame is kept in the defaults under "AboutCompressorProduct".
//
// Threads: the main thread only.

#include <QWidget>
#include <memory>

class QLabel;
class QTextBrowser;

class AboutBoxWindowController {
public:
    static constexpr const char* kFrameAutosaveName = "AboutCompressorProduct";

    AboutBoxWindowController();
    ~AboutBoxWindowController();

    void showWindow();
    void close();
    QWidget* window() const { return window_.get(); }
    QLabel* versionText() const { return versionText_; }
    QTextBrowser* localizationsText() const { return localizationsText_; }

private:
    void windowDidLoad();

    std::unique_ptr<QWidget> window_;
    QLabel* versionText_ = nullptr;
    QTextBrowser* localizationsText_ = nullptr;
};
