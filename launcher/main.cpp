// Pellux: the program the user starts. It shows the main window, loads the application module
// and hands the window to the module's delegate.

#include <QApplication>
#include <QIcon>
#include <string>
#include <vector>

#include "LauncherApplication.h"
#include "foundation/Bundle.h"
#include "ui/QtRunLoopDriver.h"

int main(int argc, char* argv[]) {
    QApplication::setApplicationName(QStringLiteral("Pellux"));
    QApplication::setOrganizationDomain(QStringLiteral("vellicor.com"));
    QApplication::setDesktopFileName(QStringLiteral("com.vellicor.Pellux"));
    QApplication application(argc, argv);
    const std::string icon = platform::Bundle::mainBundle().pathForResource("Pellux", "svg");
    if (!icon.empty()) QApplication::setWindowIcon(QIcon(QString::fromStdString(icon)));
    platform::ui::driveMainRunLoopWithQt();
    std::vector<std::string> arguments;
    const QStringList list = QApplication::arguments();
    for (qsizetype i = 1; i < list.size(); ++i) arguments.push_back(list[i].toStdString());
    int status = 0;
    {
        LauncherApplication launcher;
        status = launcher.run(arguments);
    }
    return status;
}
